#pragma once
// The user's corrections of a transcript and the transcript views the page
// receives: the index row, the transcript list entry and the editor's
// details, plus the export format the page chooses.

#include "domain/transcript.h"
#include "domain/video.h"
#include "json/record.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain::transcript_edit {

// Corrections keyed by positions in the transcript they were made on.
// Segment indexes count Transcript::segments from 0; word indexes count the
// words of all segments in transcript order. Speaker numbers start at 1;
// a segment speaker of 0 shows the segment with no speaker.
struct TranscriptEdits {
    std::map<std::uint32_t, std::string> speaker_names;
    std::map<std::uint64_t, std::uint32_t> segment_speakers;
    std::map<std::uint64_t, std::string> word_edits;

    bool empty() const {
        return speaker_names.empty() && segment_speakers.empty() && word_edits.empty();
    }
    bool operator==(const TranscriptEdits&) const = default;
};

// The transcript row of a video as the page sees it (written only).
struct TranscriptIndex {
    std::string language;
    std::int64_t duration_ms = 0;
    std::uint32_t segment_count = 0;
    std::uint32_t word_count = 0;
    std::optional<std::uint32_t> speaker_count;  // none until diarized
    std::string preview;
    std::int64_t offset_ms = 0;
    std::optional<std::string> edited_at;
    std::string created_at;
    std::string updated_at;

    bool operator==(const TranscriptIndex&) const = default;
};

// One entry of the transcript list (written only).
struct TranscriptSummary {
    Video video;
    JobScope origin = JobScope::Transcribe;
    std::optional<std::string> status;
    std::optional<std::string> job_id;
    std::optional<TranscriptIndex> transcript;

    bool operator==(const TranscriptSummary&) const = default;
};

// What the transcript editor loads for one video (written only).
struct TranscriptDetails {
    Video video;
    JobScope origin = JobScope::Transcribe;
    std::int64_t offset_ms = 0;
    std::optional<std::string> media_path;
    transcript::Transcript transcript;
    std::vector<std::optional<std::uint32_t>> speakers;  // one per segment
    bool diarized = false;
    TranscriptEdits edits;
    std::optional<std::string> edited_at;

    bool operator==(const TranscriptDetails&) const = default;
};

enum class ExportFormat : std::uint8_t { Txt, Srt, Vtt, Json };

}  // namespace vorlane::domain::transcript_edit

namespace vorlane::json {

template <>
struct Enum<domain::transcript_edit::ExportFormat> {
    using E = domain::transcript_edit::ExportFormat;
    static constexpr std::pair<E, std::string_view> values[] = {
        {E::Txt, "txt"}, {E::Srt, "srt"}, {E::Vtt, "vtt"}, {E::Json, "json"}};
};

// Maps keyed by numbers: JSON objects whose keys are the numbers in decimal,
// written in ascending numeric order. Reading, a key must be a decimal number
// within the key type's width; of two equal numbers in one object the later
// entry wins.
namespace number_keyed {

ReadResult<std::uint64_t> read_key(const Member& member, std::uint64_t max, std::string_view type_name);

template <class K, class V>
ReadResult<std::map<K, V>> read(const Node& node) {
    if (node.kind == Kind::Broken) return vorlane::unexpected(syntax_error(node));
    if (!node.is_object()) return vorlane::unexpected(invalid_type(node, "a map"));
    std::map<K, V> out;
    for (const Member& member : node.members) {
        auto key = read_key(member, std::numeric_limits<K>::max(), integer_name<K>());
        if (!key) return vorlane::unexpected(std::move(key).error());
        auto value = json::read<V>(member.value);
        if (!value) return vorlane::unexpected(std::move(value).error());
        out.insert_or_assign(static_cast<K>(*key), std::move(*value));
    }
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    return out;
}

template <class K, class V>
nlohmann::ordered_json write(const std::map<K, V>& values) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : values) object[std::to_string(key)] = to_json<V>(value);
    return object;
}

}  // namespace number_keyed

template <>
struct Record<domain::transcript_edit::TranscriptEdits> {
    using S = domain::transcript_edit::TranscriptEdits;
    static constexpr std::string_view name = "TranscriptEdits";
    static constexpr auto fields = std::make_tuple(
        field("speaker_names", &S::speaker_names, defaulted,
              read_with(number_keyed::read<std::uint32_t, std::string>),
              write_with(number_keyed::write<std::uint32_t, std::string>)),
        field("segment_speakers", &S::segment_speakers, defaulted,
              read_with(number_keyed::read<std::uint64_t, std::uint32_t>),
              write_with(number_keyed::write<std::uint64_t, std::uint32_t>)),
        field("word_edits", &S::word_edits, defaulted,
              read_with(number_keyed::read<std::uint64_t, std::string>),
              write_with(number_keyed::write<std::uint64_t, std::string>)));
};

template <>
struct Record<domain::transcript_edit::TranscriptIndex> {
    using S = domain::transcript_edit::TranscriptIndex;
    static constexpr std::string_view name = "TranscriptIndex";
    static constexpr auto fields = std::make_tuple(
        field("language", &S::language), field("duration_ms", &S::duration_ms),
        field("segment_count", &S::segment_count), field("word_count", &S::word_count),
        field("speaker_count", &S::speaker_count), field("preview", &S::preview),
        field("offset_ms", &S::offset_ms), field("edited_at", &S::edited_at),
        field("created_at", &S::created_at), field("updated_at", &S::updated_at));
};

template <>
struct Record<domain::transcript_edit::TranscriptSummary> {
    using S = domain::transcript_edit::TranscriptSummary;
    static constexpr std::string_view name = "TranscriptSummary";
    static constexpr auto fields = std::make_tuple(field("video", &S::video), field("origin", &S::origin),
                                                   field("status", &S::status), field("job_id", &S::job_id),
                                                   field("transcript", &S::transcript));
};

template <>
struct Record<domain::transcript_edit::TranscriptDetails> {
    using S = domain::transcript_edit::TranscriptDetails;
    static constexpr std::string_view name = "TranscriptDetails";
    static constexpr auto fields = std::make_tuple(
        field("video", &S::video), field("origin", &S::origin), field("offset_ms", &S::offset_ms),
        field("media_path", &S::media_path), field("transcript", &S::transcript),
        field("speakers", &S::speakers), field("diarized", &S::diarized), field("edits", &S::edits),
        field("edited_at", &S::edited_at));
};

}  // namespace vorlane::json
