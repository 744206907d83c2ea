#pragma once
// The loudness summary of a video's audio ("peaks.json", beside the envelope
// file "peaks.bin") and the waveform the page draws for a time range.

#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain::peaks {

// A stretch the loudness stage found silent.
struct SilenceSpan {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const SilenceSpan&) const = default;
};

struct PeaksSummary {
    std::string video_id;
    std::uint32_t sample_rate = 0;
    std::uint32_t hop_ms = 0;        // length of one envelope window
    std::uint64_t frame_count = 0;   // number of envelope windows
    std::int64_t duration_ms = 0;    // frame_count * hop_ms
    std::vector<SilenceSpan> silence_spans;  // ascending, not overlapping

    bool operator==(const PeaksSummary&) const = default;
};

// Peak levels (0 to 1) of a time range reduced to at most `width` values
// (written only).
struct Waveform {
    std::uint64_t width = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::vector<float> peaks;

    bool operator==(const Waveform&) const = default;
};

}  // namespace vorlane::domain::peaks

namespace vorlane::json {

template <>
struct Record<domain::peaks::SilenceSpan> {
    using S = domain::peaks::SilenceSpan;
    static constexpr std::string_view name = "SilenceSpan";
    static constexpr auto fields = std::make_tuple(field("start_ms", &S::start_ms), field("end_ms", &S::end_ms));
};

template <>
struct Record<domain::peaks::PeaksSummary> {
    using S = domain::peaks::PeaksSummary;
    static constexpr std::string_view name = "PeaksSummary";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &S::video_id), field("sample_rate", &S::sample_rate), field("hop_ms", &S::hop_ms),
        field("frame_count", &S::frame_count), field("duration_ms", &S::duration_ms),
        field("silence_spans", &S::silence_spans));
};

template <>
struct Record<domain::peaks::Waveform> {
    using S = domain::peaks::Waveform;
    static constexpr std::string_view name = "Waveform";
    static constexpr auto fields = std::make_tuple(field("width", &S::width), field("start_ms", &S::start_ms),
                                                   field("end_ms", &S::end_ms), field("peaks", &S::peaks));
};

}  // namespace vorlane::json
