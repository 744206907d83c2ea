#pragma once
// Who speaks in which transcript segment, with each speaker's voice gender
// ("diarize.json"). Speakers are numbered from 1 in order of first
// appearance; 0 means no speaker.

#include "json/record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain::diarize {

enum class Gender : std::uint8_t { Male, Female, Unknown };

// The speaker of one transcript segment, with that segment's span.
struct SegmentSpeaker {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint64_t speaker = 0;  // 0: no speaker

    bool operator==(const SegmentSpeaker&) const = default;
};

struct SpeakerInfo {
    std::uint64_t speaker = 0;
    Gender gender = Gender::Unknown;

    bool operator==(const SpeakerInfo&) const = default;
};

struct DiarizationAnalysis {
    std::string video_id;
    std::string model;
    std::uint64_t speaker_count = 0;
    std::vector<SegmentSpeaker> segments;  // one per transcript segment
    std::vector<SpeakerInfo> speakers;     // empty when the gender step failed

    bool operator==(const DiarizationAnalysis&) const = default;
};

// Each transcript segment's speaker: entry i of the diarization for segment
// i, speaker 0 giving none. When the diarization is missing or does not line
// up with the transcript (a different segment count), every segment has none.
std::vector<std::optional<std::uint64_t>> segment_speakers(const DiarizationAnalysis* diarization,
                                                           std::size_t transcript_segments);

}  // namespace vorlane::domain::diarize

namespace vorlane::json {

template <>
struct Enum<domain::diarize::Gender> {
    using E = domain::diarize::Gender;
    static constexpr std::pair<E, std::string_view> values[] = {
        {E::Male, "male"}, {E::Female, "female"}, {E::Unknown, "unknown"}};
};

template <>
struct Record<domain::diarize::SegmentSpeaker> {
    using S = domain::diarize::SegmentSpeaker;
    static constexpr std::string_view name = "SegmentSpeaker";
    static constexpr auto fields = std::make_tuple(field("start_ms", &S::start_ms), field("end_ms", &S::end_ms),
                                                   field("speaker", &S::speaker));
};

template <>
struct Record<domain::diarize::SpeakerInfo> {
    using S = domain::diarize::SpeakerInfo;
    static constexpr std::string_view name = "SpeakerInfo";
    static constexpr auto fields = std::make_tuple(field("speaker", &S::speaker), field("gender", &S::gender));
};

template <>
struct Record<domain::diarize::DiarizationAnalysis> {
    using S = domain::diarize::DiarizationAnalysis;
    static constexpr std::string_view name = "DiarizationAnalysis";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &S::video_id), field("model", &S::model), field("speaker_count", &S::speaker_count),
        field("segments", &S::segments), field("speakers", &S::speakers));
};

}  // namespace vorlane::json
