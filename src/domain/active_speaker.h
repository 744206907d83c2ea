#pragma once
// How strongly each face track looks like it is speaking over time
// ("active_speaker.json"), and the speaker-timeline entry the page receives.

#include "domain/clip.h"
#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain::active_speaker {

struct SpeakerScore {
    std::int64_t ts_ms = 0;
    float speaking = 0;  // larger means more likely speaking

    bool operator==(const SpeakerScore&) const = default;
};

// The scores of one face track; the ids follow the face record.
struct SpeakerTrack {
    std::uint64_t track_id = 0;
    std::uint64_t person_id = 0;
    std::vector<SpeakerScore> scores;  // ascending time
    float mean_score = 0;              // 0 without scores

    bool operator==(const SpeakerTrack&) const = default;
};

struct SpeakerAnalysis {
    std::string video_id;
    std::string model;
    float sample_fps = 0;
    std::vector<SpeakerTrack> tracks;
    std::vector<TimeRange> covered;

    bool operator==(const SpeakerAnalysis&) const = default;
};

// From start_ms on, person_id speaks (written only).
struct SpeakerTurn {
    std::int64_t start_ms = 0;
    std::uint64_t person_id = 0;

    bool operator==(const SpeakerTurn&) const = default;
};

}  // namespace vorlane::domain::active_speaker

namespace vorlane::json {

template <>
struct Record<domain::active_speaker::SpeakerScore> {
    using S = domain::active_speaker::SpeakerScore;
    static constexpr std::string_view name = "SpeakerScore";
    static constexpr auto fields = std::make_tuple(field("ts_ms", &S::ts_ms), field("speaking", &S::speaking));
};

template <>
struct Record<domain::active_speaker::SpeakerTrack> {
    using S = domain::active_speaker::SpeakerTrack;
    static constexpr std::string_view name = "SpeakerTrack";
    static constexpr auto fields = std::make_tuple(field("track_id", &S::track_id),
                                                   field("person_id", &S::person_id),
                                                   field("scores", &S::scores), field("mean_score", &S::mean_score));
};

template <>
struct Record<domain::active_speaker::SpeakerAnalysis> {
    using S = domain::active_speaker::SpeakerAnalysis;
    static constexpr std::string_view name = "SpeakerAnalysis";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &S::video_id), field("model", &S::model), field("sample_fps", &S::sample_fps),
        field("tracks", &S::tracks), field("covered", &S::covered, defaulted));
};

template <>
struct Record<domain::active_speaker::SpeakerTurn> {
    using S = domain::active_speaker::SpeakerTurn;
    static constexpr std::string_view name = "SpeakerTurn";
    static constexpr auto fields = std::make_tuple(field("start_ms", &S::start_ms),
                                                   field("person_id", &S::person_id));
};

}  // namespace vorlane::json
