#pragma once
// A video's word-timed transcript. Times are whole milliseconds on the
// transcript clock (0 at the start of the transcribed media).
//
// "transcript.json" holds the transcript with a leading "version" stamp; a
// file without it (or with 0) was not finished and is transcribed again.

#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain::transcript {

struct WordTimestamp {
    std::string word;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    float probability = 0;

    bool operator==(const WordTimestamp&) const = default;
};

// A stretch of speech; its words may be empty, and then consumers fall back
// to the segment's text and times.
struct Segment {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::vector<WordTimestamp> words;

    bool operator==(const Segment&) const = default;
};

struct Transcript {
    std::string language;  // "unknown" when none was detected
    std::vector<Segment> segments;

    bool operator==(const Transcript&) const = default;
};

// The completion stamp of "transcript.json"; 0 when the file has none.
struct TranscriptStamp {
    std::uint32_t version = 0;

    bool operator==(const TranscriptStamp&) const = default;
};

// The stamp written with every complete transcript file.
inline constexpr std::uint32_t kTranscriptFileVersion = 1;

// The form of "transcript.json": "version" first, then the transcript's own
// keys. Written only; readers read the file as a Transcript (which skips
// "version") or as a TranscriptStamp (which reads nothing else).
struct TranscriptFile {
    std::uint32_t version = kTranscriptFileVersion;
    Transcript transcript;
};

}  // namespace vorlane::domain::transcript

namespace vorlane::json {

template <>
struct Record<domain::transcript::WordTimestamp> {
    using S = domain::transcript::WordTimestamp;
    static constexpr std::string_view name = "WordTimestamp";
    static constexpr auto fields = std::make_tuple(field("word", &S::word), field("start_ms", &S::start_ms),
                                                   field("end_ms", &S::end_ms),
                                                   field("probability", &S::probability));
};

template <>
struct Record<domain::transcript::Segment> {
    using S = domain::transcript::Segment;
    static constexpr std::string_view name = "Segment";
    static constexpr auto fields = std::make_tuple(field("text", &S::text), field("start_ms", &S::start_ms),
                                                   field("end_ms", &S::end_ms), field("words", &S::words));
};

template <>
struct Record<domain::transcript::Transcript> {
    using S = domain::transcript::Transcript;
    static constexpr std::string_view name = "Transcript";
    static constexpr auto fields = std::make_tuple(field("language", &S::language),
                                                   field("segments", &S::segments));
};

template <>
struct Record<domain::transcript::TranscriptStamp> {
    using S = domain::transcript::TranscriptStamp;
    static constexpr std::string_view name = "TranscriptStamp";
    static constexpr auto fields = std::make_tuple(field("version", &S::version, defaulted));
};

template <>
struct Codec<domain::transcript::TranscriptFile> {
    static nlohmann::ordered_json write(const domain::transcript::TranscriptFile& file);
};

}  // namespace vorlane::json
