#pragma once
// Faces seen in a video: detections grouped into tracks, tracks grouped into
// persons. The face stage writes the whole record to "faces.json"; person
// paths, framing and the active-speaker stage read it.

#include "domain/clip.h"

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
