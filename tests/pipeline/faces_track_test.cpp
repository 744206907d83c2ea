// Face tracks from sampled frames: linking, gaps, cuts and range starts,
// paths on the sampling grid, prominence, persons and merging with stored
// tracks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/faces/track.h"

namespace vorlane::pipeline::faces {
namespace {

using domain::faces::FaceObservation;
using domain::faces::FaceTrack;

Detection face(float x, float y = 0.4f, float size = 0.2f, float score = 0.9f) {
    return Detection{FaceBox{x, y, size, size}, score, std::nullopt};
}

// One frame every 125 ms from `first`, with the given faces per frame.
Sampling frames(const std::vector<std::vector<Detection>>& faces, std::int64_t first = 0) {
    Sampling s;
    for (std::size_t i = 0; i < faces.size(); ++i)
        s.frames.push_back({first + 125 * static_cast<std::int64_t>(i), faces[i]});
    return s;
}

std::vector<std::int64_t> times(const FaceTrack& t) {
    std::vector<std::int64_t> out;
    for (const auto& o : t.observations) out.push_back(o.ts_ms);
    return out;
}

TEST(FaceTracking, LengthGapsAndBoundaries) {
    const FaceConfig config;
    std::vector<std::vector<Detection>> six(6, {face(0.4f)});
    EXPECT_EQ(track::build_tracks(frames(six), {}, std::nullopt, config).size(), 1u);
    six.pop_back();
    EXPECT_TRUE(track::build_tracks(frames(six), {}, std::nullopt, config).empty());

    // Matched at positions 0..10, then at 26 (16 frames later): one track;
    // at 27: the track ended, and the second part is a track of its own.
    for (auto [resume, tracks] : {std::pair{26, 1u}, std::pair{27, 2u}}) {
        std::vector<std::vector<Detection>> f(static_cast<std::size_t>(resume) + 6);
        for (int i = 0; i <= 10; ++i) f[static_cast<std::size_t>(i)] = {face(0.4f)};
        for (std::size_t i = static_cast<std::size_t>(resume); i < f.size(); ++i) f[i] = {face(0.4f)};
        EXPECT_EQ(track::build_tracks(frames(f), {}, std::nullopt, config).size(), tracks) << resume;
    }

    // Frames at 0 .. 1,750 ms; a cut at 1,000 ms (between 875 and 1,000)
    // splits the face; a cut at 875 ms lies on a frame and splits nothing
    // between 875 and 1,000, but between 750 and 875.
    const std::vector<std::vector<Detection>> fifteen(15, {face(0.4f)});
    const std::int64_t at_frame[] = {1000};
    auto split = track::build_tracks(frames(fifteen), at_frame, std::nullopt, config);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(times(split[0]).back(), 875);
    EXPECT_EQ(times(split[1]).front(), 1000);
    const std::int64_t on_frame[] = {875};
    split = track::build_tracks(frames(fifteen), on_frame, std::nullopt, config);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(times(split[1]).front(), 875);

    // The start of an analysed range ends tracks like a cut; whole-video
    // runs have no range starts.
    const std::vector<domain::TimeRange> ranges = {{0, 875}, {1000, 2000}};
    EXPECT_EQ(track::build_tracks(frames(fifteen), {}, ranges, config).size(), 2u);
    EXPECT_EQ(track::build_tracks(frames(fifteen), {}, std::nullopt, config).size(), 1u);
}

TEST(FaceTracking, GreedyLinkingByOverlap) {
    FaceConfig config;
    config.min_track_dets = 1;
    // Two tracks both overlapping the one face of the next frame: the better
    // overlap takes it; the other track is not continued.
    auto s = frames({{face(0.10f), face(0.40f)}, {face(0.30f)}});
    auto tracks = track::build_tracks(s, {}, std::nullopt, config);
    ASSERT_EQ(tracks.size(), 2u);
    const FaceTrack& longer = tracks[0].observations.size() == 2 ? tracks[0] : tracks[1];
    ASSERT_EQ(longer.observations.size(), 2u);
    EXPECT_FLOAT_EQ(longer.observations[0].bbox.x, 0.40f);

    // An overlap exactly at link_iou links; just above it does not.
    const Detection a = face(0.0f), b = face(0.09f);
    config.link_iou = iou(a.bbox, b.bbox);
    EXPECT_EQ(track::build_tracks(frames({{a}, {b}}), {}, std::nullopt, config).size(), 1u);
    config.link_iou = std::nextafter(config.link_iou, 1.0f);
    EXPECT_EQ(track::build_tracks(frames({{a}, {b}}), {}, std::nullopt, config).size(), 2u);
}

TEST(FaceTracking, PathOnTheSamplingGrid) {
    const std::vector<FaceObservation> obs = {
        {0, {0.1f, 0.1f, 0.2f, 0.2f}, 1}, {125, {0.2f, 0.1f, 0.2f, 0.2f}, 1}, {500, {0.5f, 0.1f, 0.2f, 0.2f}, 1}};
    auto path = track::path_of(obs, 125, 1.0f);  // alpha 1: no smoothing
    ASSERT_EQ(path.size(), 5u);
    const std::int64_t expected_t[] = {0, 125, 250, 375, 500};
    const float expected_x[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(path[i].ts_ms, expected_t[i]);
        EXPECT_NEAR(path[i].bbox.x, expected_x[i], 1e-6f);
    }
    // Smoothing keeps the times and the ends near, and pulls the middle.
    auto smooth = track::path_of(obs, 125, 0.4f);
    ASSERT_EQ(smooth.size(), 5u);
    EXPECT_EQ(smooth[2].ts_ms, 250);
    EXPECT_GT(smooth[0].bbox.x, 0.1f);
    EXPECT_LT(smooth[4].bbox.x, 0.5f);

    // 7 frames per second: step 143 ms, and the last time added.
    EXPECT_EQ(track::path_step_ms(7.0f), 143);
    EXPECT_EQ(track::path_step_ms(8.0f), 125);
    const std::vector<FaceObservation> two = {{0, {}, 1}, {1000, {}, 1}};
    auto seven = track::path_of(two, track::path_step_ms(7.0f), 0.4f);
    ASSERT_EQ(seven.size(), 8u);
    EXPECT_EQ(seven[6].ts_ms, 858);
    EXPECT_EQ(seven[7].ts_ms, 1000);
    EXPECT_EQ(track::path_of({obs[0]}, 125, 0.4f).size(), 1u);
    for (float fps : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-30f})
        EXPECT_GE(track::path_step_ms(fps), 1) << fps;
}

TEST(FaceTracking, ProminenceAndMeanEmbedding) {
    const std::vector<FaceObservation> corner = {{0, {-0.1f, -0.1f, 0.2f, 0.2f}, 0.9f}};
    EXPECT_EQ(track::prominence(corner, 1), 0.0f);
    const std::vector<FaceObservation> centred = {{0, {0.4f, 0.4f, 0.2f, 0.2f}, 0.9f}};
    EXPECT_FLOAT_EQ(track::prominence(centred, 1), 0.9f * 1.0f * 1.0f * 0.2f);
    EXPECT_FLOAT_EQ(track::prominence(centred, 2), 0.9f * 0.5f * 0.2f);

    EmbeddingMap map;
    map[EmbKey::of(0, centred[0].bbox)] = {3, 4};
    std::vector<FaceObservation> obs = centred;
    obs.push_back({125, {0.4f, 0.4f, 0.2f, 0.2f}, 0.9f});
    map[EmbKey::of(125, obs[1].bbox)] = {std::numeric_limits<float>::quiet_NaN(), 1};  // left out
    obs.push_back({250, {0.5f, 0.4f, 0.2f, 0.2f}, 0.9f});
    map[EmbKey::of(250, obs[2].bbox)] = {3, 4, 100};  // only its first two values count
    const auto mean = track::mean_embedding(obs, map);
    ASSERT_EQ(mean.size(), 2u);
    EXPECT_FLOAT_EQ(mean[0], 0.6f);
    EXPECT_FLOAT_EQ(mean[1], 0.8f);
    EXPECT_TRUE(track::mean_embedding({{0, {0.1f, 0.4f, 0.2f, 0.2f}, 1}}, map).empty());
}

TEST(FacePersons, ClusteringPrimaryAndMerging) {
    FaceConfig config;
    config.min_track_dets = 2;
    // Two faces apart on screen with the same embedding are one person; a
    // third with another embedding is someone else.
    std::vector<std::vector<Detection>> f(3, {face(0.05f, 0.4f, 0.1f), face(0.45f, 0.4f, 0.2f), face(0.8f, 0.4f, 0.1f)});
    Sampling s = frames(f);
    for (const SampledFrame& frame : s.frames) {
        s.embeddings[EmbKey::of(frame.ts_ms, frame.faces[0].bbox)] = {1, 0};
        s.embeddings[EmbKey::of(frame.ts_ms, frame.faces[1].bbox)] = {0, 1};
        s.embeddings[EmbKey::of(frame.ts_ms, frame.faces[2].bbox)] = {1, 0};
    }
    auto tracks = track::build_tracks(s, {}, std::nullopt, config);
    ASSERT_EQ(tracks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].id, i);
    const FaceTrack* left = nullptr;
    const FaceTrack* middle = nullptr;
    const FaceTrack* right = nullptr;
    for (const FaceTrack& t : tracks) {
        const float x = t.observations[0].bbox.x;
        (x < 0.1f ? left : x < 0.5f ? middle : right) = &t;
    }
    EXPECT_EQ(left->person_id, right->person_id);
    EXPECT_NE(left->person_id, middle->person_id);
    // The centred, larger face wins over two small ones at the sides.
    EXPECT_TRUE(middle->is_primary);
    EXPECT_FALSE(left->is_primary);
    EXPECT_EQ(middle->path.size(), 3u);

    // Equal totals: the lowest label is primary. No tracks: nothing happens.
    std::vector<FaceTrack> tie(2);
    tie[0].primary_score = tie[1].primary_score = 0.5f;
    const std::uint64_t labels[] = {1, 0};
    reid::assign_primary_person(tie, labels);
    EXPECT_FALSE(tie[0].is_primary);
    EXPECT_TRUE(tie[1].is_primary);
    reid::assign_primary_person({}, {});

    // Merging: new ids continue after the largest stored id; from 0 when
    // nothing is stored. Stored prominence stays, persons are found again.
    std::vector<FaceTrack> stored(5);
    for (std::size_t i = 0; i < 5; ++i) {
        stored[i].id = i;
        stored[i].primary_score = 0.1f;
        stored[i].embedding = {1, 0};
    }
    std::vector<FaceTrack> fresh(2);
    fresh[0].id = 0;
    fresh[0].embedding = {0, 1};
    fresh[0].primary_score = 2.0f;
    fresh[1].id = 1;
    auto merged = merge_tracks(stored, fresh, 0.4f);
    ASSERT_EQ(merged.size(), 7u);
    EXPECT_EQ(merged[5].id, 5u);
    EXPECT_EQ(merged[6].id, 6u);
    EXPECT_EQ(merged[0].person_id, merged[4].person_id);
    EXPECT_NE(merged[5].person_id, merged[0].person_id);
    EXPECT_NE(merged[6].person_id, merged[0].person_id);  // no embedding: a person of its own
    EXPECT_TRUE(merged[5].is_primary);
    EXPECT_FLOAT_EQ(merged[0].primary_score, 0.1f);
    auto alone = merge_tracks({}, fresh, 0.4f);
    EXPECT_EQ(alone[0].id, 0u);
    EXPECT_EQ(alone[1].id, 1u);
}

}  // namespace
}  // namespace vorlane::pipeline::faces
