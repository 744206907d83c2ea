#pragma once
// Faces seen in a video: detections grouped into tracks, tracks grouped into
// persons. The face stage writes the whole record to "faces.json"; person
// paths, framing and the active-speaker stage read it.

#include "domain/clip.h"
#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain::faces {

// A box in fractions of the analysed frame: top-left corner and size.
struct FaceBox {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    bool operator==(const FaceBox&) const = default;
};

// One detection of a face in one analysed frame.
struct FaceObservation {
    std::int64_t ts_ms = 0;
    FaceBox bbox;
    float score = 0;

    bool operator==(const FaceObservation&) const = default;
};

// One point of a track's smoothed box path.
struct PathPoint {
    std::int64_t ts_ms = 0;
    FaceBox bbox;

    bool operator==(const PathPoint&) const = default;
};

// One face followed through consecutive analysed frames.
struct FaceTrack {
    std::uint64_t id = 0;
    std::uint64_t person_id = 0;
    std::vector<FaceObservation> observations;  // ascending time
    std::vector<PathPoint> path;                // ascending time; may be empty
    bool is_primary = false;
    float primary_score = 0;
    std::vector<float> embedding;  // may be empty

    bool operator==(const FaceTrack&) const = default;
};

// The content of "faces.json".
struct FaceAnalysis {
    std::string video_id;
    std::string model;
    float sample_fps = 0;
    std::vector<FaceTrack> tracks;
    std::vector<TimeRange> covered;  // source ranges analysed so far

    bool operator==(const FaceAnalysis&) const = default;
};

}  // namespace vorlane::domain::faces

namespace vorlane::json {

template <>
struct Record<domain::faces::FaceBox> {
    using S = domain::faces::FaceBox;
    static constexpr std::string_view name = "FaceBox";
    static constexpr auto fields =
        std::make_tuple(field("x", &S::x), field("y", &S::y), field("w", &S::w), field("h", &S::h));
};

template <>
struct Record<domain::faces::FaceObservation> {
    using S = domain::faces::FaceObservation;
    static constexpr std::string_view name = "FaceObservation";
    static constexpr auto fields =
        std::make_tuple(field("ts_ms", &S::ts_ms), field("bbox", &S::bbox), field("score", &S::score));
};

template <>
struct Record<domain::faces::PathPoint> {
    using S = domain::faces::PathPoint;
    static constexpr std::string_view name = "PathPoint";
    static constexpr auto fields = std::make_tuple(field("ts_ms", &S::ts_ms), field("bbox", &S::bbox));
};

template <>
struct Record<domain::faces::FaceTrack> {
    using S = domain::faces::FaceTrack;
    static constexpr std::string_view name = "FaceTrack";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("person_id", &S::person_id), field("observations", &S::observations),
        field("path", &S::path), field("is_primary", &S::is_primary), field("primary_score", &S::primary_score),
        field("embedding", &S::embedding, defaulted));
};

template <>
struct Record<domain::faces::FaceAnalysis> {
    using S = domain::faces::FaceAnalysis;
    static constexpr std::string_view name = "FaceAnalysis";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &S::video_id), field("model", &S::model), field("sample_fps", &S::sample_fps),
        field("tracks", &S::tracks), field("covered", &S::covered, defaulted));
};

}  // namespace vorlane::json
