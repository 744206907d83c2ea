#pragma once
// From the faces of sampled frames to face tracks: overlap suppression
// within one frame, greedy linking from frame to frame (never across a shot
// cut or the start of an analysed range), box paths on the sampling grid,
// a prominence score per track, the mean identity embedding, and persons.
//
//   std::vector<FaceTrack> tracks = track::build_tracks(sampling, cuts, ranges, config);

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/clip.h"
#include "domain/faces.h"
#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces::track {

using domain::faces::FaceObservation;
using domain::faces::FaceTrack;
using domain::faces::PathPoint;

// Keeps at most k detections, highest score first (equal scores in their
// given order), dropping each whose overlap with a kept one is above
// `threshold`.
std::vector<Detection> nms(std::vector<Detection> detections, std::uint64_t k, float threshold);

// The box path of a track's observations every `step_ms` from the first to
// the last observation time (and that last time), interpolated between
// observations and smoothed forward and backward with `alpha`.
std::vector<PathPoint> path_of(const std::vector<FaceObservation>& observations, std::int64_t step_ms, float alpha);

// The path step of a sampling rate: round(1000 / fps) ms, at least 1.
std::int64_t path_step_ms(float fps);

// How prominent a track is: mean score x (observations / max_count) x mean
// centrality x sqrt(mean area).
float prominence(const std::vector<FaceObservation>& observations, std::uint64_t max_count);

// The normalised mean of the embeddings the map holds for the observations
// (by frame time and box); empty when none is found. Embeddings with a
// value that is not finite are left out.
std::vector<float> mean_embedding(const std::vector<FaceObservation>& observations, const EmbeddingMap& embeddings);

// New tracks of one sampling run, numbered from 0, with paths, prominence,
// embeddings, persons and the primary person. `ranges` are the analysed
// ranges (their starts end every track), none for a whole-video run.
std::vector<FaceTrack> build_tracks(const Sampling& sampling, std::span<const std::int64_t> cuts,
                                    const std::optional<std::vector<domain::TimeRange>>& ranges,
                                    const FaceConfig& config);

}  // namespace vorlane::pipeline::faces::track

namespace vorlane::pipeline::faces::reid {

// One person label per track from its embedding (clustered with the
// track's observation count as weight); a track without an embedding is a
// person of its own.
std::vector<std::uint64_t> cluster_identities(const std::vector<std::vector<float>>& embeddings,
                                              std::span<const domain::faces::FaceTrack> tracks, float threshold);

// Marks the tracks of the person with the greatest summed prominence as
// primary (on a tie the lowest label).
void assign_primary_person(std::span<domain::faces::FaceTrack> tracks, std::span<const std::uint64_t> labels);

}  // namespace vorlane::pipeline::faces::reid

namespace vorlane::pipeline::faces {

// Stored tracks followed by the new ones, the new ids continuing after the
// largest stored id (from 0 when nothing is stored), with persons and the
// primary person found again over all of them. Stored prominence is kept.
std::vector<domain::faces::FaceTrack> merge_tracks(std::vector<domain::faces::FaceTrack> stored,
                                                   std::vector<domain::faces::FaceTrack> fresh, float threshold);

}  // namespace vorlane::pipeline::faces
