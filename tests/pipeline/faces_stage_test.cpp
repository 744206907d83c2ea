// The face stage's coverage of "faces.json" on generated models and a
// moving white square: only missing ranges are sampled, new tracks follow
// the stored ones, whole-video runs, what needs no work, and the readers.

#include <gtest/gtest.h>

#include <fstream>

#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/peaks.h"
#include "pipeline/faces/stage.h"
#include "support/testkit.h"

namespace vorlane::pipeline::faces {
namespace {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using domain::faces::FaceObservation;

// Has to stay a well-formed id: the fixture dereferences the result of parsing it without a check.
constexpr const char* kVideo = "5a1f3c1e-6d2b-4b7e-9a51-0c2d3e4f5a6b";

// Builds a 24 frames a second clip, so each sampled time at 8 frames a second falls on a frame.
// The square moves 15 pixels a second and jumps back to the left edge at x = 120, which is 160 -
// 40, so it never leaves the picture; in a 50 second clip that happens every 8 seconds. The comma
// in mod() is escaped because ffmpeg would otherwise read it as the end of the filter.
fs::path moving_square(double seconds) {
    test::MediaSpec spec;
    spec.seconds = seconds;
    spec.audio = false;
    const std::string d = std::to_string(seconds);
    spec.video_source = "color=c=black:s=160x120:r=24:d=" + d + "[bg];color=c=white:s=40x40:r=24:d=" + d +
                        "[sq];[bg][sq]overlay=x='mod(t*15\\,120)':y=40:eval=frame";
    return test::make_media(spec);
}

// Gives each test its own artifact and asset roots under dir_, so analyses and models stored by
// one test are not seen by another.
class FaceCoverage : public ::testing::Test {
protected:
    void SetUp() override {
        artifacts::reset_root_for_testing();
        artifacts::set_root(dir_ / "artifacts");
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");  // ffmpeg and ffprobe from PATH
        fs::create_directories(dir_ / "assets" / "models");
        // The generated models are stored under the names the stage itself looks up, so
        // ensure_coverage loads them by its normal route.
        fs::copy_file(test::generated_fixture("face_models.py", "yunet_full.onnx", {"yunet", "full"}),
                      config::assets::model(::vorlane::pipeline::faces::kDetectorModel));
        fs::copy_file(test::generated_fixture("face_models.py", "arcface_16.onnx", {"arcface", "16"}),
                      config::assets::model(::vorlane::pipeline::faces::kEmbedderModel));
    }
    // The roots are global state that outlives the fixture, so they are reset before dir_ is
    // destroyed.
    void TearDown() override {
        artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
    }

    const config::ids::VideoId& video() const { return video_; }

    // Stores the video length that the stage reads; without this call the length counts as
    // unknown, which changes what a request without ranges does. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void write_duration(std::int64_t ms) {
        ASSERT_TRUE(artifacts::write_json(video(), ArtifactKind::Peaks,
                                          domain::peaks::PeaksSummary{.video_id = kVideo, .duration_ms = ms}));
    }

    // The outer result fails on a read error and the inner one is empty when nothing is stored.
    // Either case is reported and yields an empty analysis, so the caller's checks go on without
    // dereferencing nothing.
    FaceAnalysis stored() {
        auto read = read_analysis(kVideo);
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : FaceAnalysis{};
    }

    test::TempDir dir_;
    config::ids::VideoId video_ = *config::ids::VideoId::parse(kVideo);
};

TEST_F(FaceCoverage, OnlyTheMissingPartIsSampledAndNewTracksFollowTheStoredOnes) {
    const fs::path proxy = moving_square(50.0);
    write_duration(50'000);
    // One observation per track, at 0 to 20,000 ms, all inside the stored coverage of 0 to 30,000
    // ms.
    std::vector<FaceTrack> old(5);
    for (std::size_t i = 0; i < 5; ++i) {
        old[i].id = i;
        old[i].person_id = i;
        old[i].observations = {FaceObservation{static_cast<std::int64_t>(i) * 5000, {0.1f, 0.1f, 0.2f, 0.2f}, 0.9f}};
        old[i].primary_score = 0.01f;
    }
    ASSERT_TRUE(write_analysis(kVideo, old, {{0, 30'000}}));

    // Atomic because progress may be reported from several sampling workers.
    std::atomic<int> calls{0};
    // Of the requested 20 to 50 s only 30 to 50 s is missing: 20 s at 8 frames a second is about
    // 160 samples.
    auto wrote = ensure_coverage(kVideo, proxy, {{20'000, 50'000}}, [&](double) { ++calls; });
    ASSERT_TRUE(wrote) << wrote.error().technical_text();
    EXPECT_TRUE(*wrote);
    EXPECT_GT(calls.load(), 100);  // one report per sampled frame, then 1.0

    const FaceAnalysis after = stored();
    EXPECT_EQ(after.video_id, kVideo);
    EXPECT_EQ(after.model, "YuNet-2023mar-dynamic + ArcFace-w600k_mbf");
    EXPECT_EQ(after.sample_fps, 8.0f);
    // The stored and the new range touch at 30,000 ms and are joined into one.
    EXPECT_EQ(after.covered, (std::vector<TimeRange>{{0, 50'000}}));
    ASSERT_GT(after.tracks.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(after.tracks[i].id, i);
        EXPECT_EQ(after.tracks[i].observations, old[i].observations);
    }
    // Only some sampled frames are embedded, so a single track may lack an embedding; one in total
    // shows that the embedder ran.
    std::size_t embedded = 0;
    for (std::size_t i = 5; i < after.tracks.size(); ++i) {
        const FaceTrack& t = after.tracks[i];
        EXPECT_EQ(t.id, i);
        embedded += t.embedding.empty() ? 0 : 1;
        for (const FaceObservation& o : t.observations) {
            // Ranges are half open: a sample may fall on 30,000 ms but not on 50,000 ms.
            EXPECT_GE(o.ts_ms, 30'000);
            EXPECT_LT(o.ts_ms, 50'000);
        }
    }
    EXPECT_GT(embedded, 0u);

    // The same request again: nothing to do, nothing started, no report.
    calls = 0;
    auto again = ensure_coverage(kVideo, proxy, {{20'000, 50'000}}, [&](double) { ++calls; });
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(calls.load(), 0);

    // The person paths of a range of it, for the page.
    auto paths = get_faces_range(kVideo, 30'000, 40'000);
    ASSERT_TRUE(paths) << paths.error().technical_text();
    EXPECT_FALSE(paths->empty());
}

TEST_F(FaceCoverage, WholeVideoRunsAndRequestsThatNeedNoSampling) {
    const fs::path proxy = moving_square(2.0);
    // No ranges and no known length: the whole proxy, no coverage kept.
    auto whole = ensure_coverage(kVideo, proxy, {}, nullptr);
    ASSERT_TRUE(whole) << whole.error().technical_text();
    EXPECT_TRUE(*whole);
    FaceAnalysis analysis = stored();
    EXPECT_TRUE(analysis.covered.empty());
    ASSERT_FALSE(analysis.tracks.empty());

    // Tracks without coverage count as no analysis: the ranges are analysed
    // afresh and those tracks dropped.
    ASSERT_TRUE(ensure_coverage(kVideo, proxy, {{0, 1000}}, nullptr));
    analysis = stored();
    EXPECT_EQ(analysis.covered, (std::vector<TimeRange>{{0, 1000}}));
    // Observations are in time order, so the last one bounds the track. A track kept from the
    // whole-proxy run could reach up to 1,875 ms.
    for (const FaceTrack& t : analysis.tracks) EXPECT_LT(t.observations.back().ts_ms, 1000);

    // No ranges on a video of known length: an empty analysis once, then
    // nothing.
    ASSERT_TRUE(artifacts::remove(video(), ArtifactKind::Faces));
    write_duration(2000);
    auto empty = ensure_coverage(kVideo, proxy, {}, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*empty);
    EXPECT_TRUE(stored().tracks.empty());
    EXPECT_TRUE(stored().covered.empty());
    // The stored analysis is enough even though it holds no tracks and no coverage, so false means
    // that nothing was written.
    EXPECT_FALSE(*ensure_coverage(kVideo, proxy, {}, nullptr));
}

TEST_F(FaceCoverage, FailuresLeaveTheFileAsItWas) {
    const fs::path proxy = moving_square(2.0);
    auto missing = ensure_coverage(kVideo, dir_ / "gone.mp4", {{0, 1000}}, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "proxy video not found: " + (dir_ / "gone.mp4").string());

    // Written as raw bytes, since write_json could not produce invalid JSON.
    ASSERT_TRUE(artifacts::write_bytes_at(artifacts::path(video(), ArtifactKind::Faces), "{not json"));
    auto unreadable = ensure_coverage(kVideo, proxy, {{0, 1000}}, nullptr);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().is(Error::Kind::Json));
    EXPECT_FALSE(get_faces_range(kVideo, 0, 1000));

    // The broken file has to go first, or the next call would stop at the JSON error before it
    // reaches the missing model.
    ASSERT_TRUE(artifacts::remove(video(), ArtifactKind::Faces));
    fs::remove(config::assets::model(::vorlane::pipeline::faces::kEmbedderModel));
    auto no_model = ensure_coverage(kVideo, proxy, {{0, 1000}}, nullptr);
    ASSERT_FALSE(no_model);
    EXPECT_NE(no_model.error().text().find("w600k_mbf.onnx"), std::string::npos) << no_model.error().text();
    EXPECT_FALSE(artifacts::exists(video(), ArtifactKind::Faces));

    // No stored analysis is a success with no paths, unlike the unreadable file above and the
    // malformed id below, which are errors.
    auto none = get_faces_range(kVideo, 0, 1000);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(get_faces_range("not-an-id", 0, 1000));
}

TEST_F(FaceCoverage, AspectOfTheProxy) {
    EXPECT_FLOAT_EQ(proxy_aspect(moving_square(2.0)), 160.0f / 120.0f);
    std::ofstream(dir_ / "text.mp4") << "plain text";
    // A file that cannot be probed gives the square aspect 1.0 instead of an error.
    EXPECT_EQ(proxy_aspect(dir_ / "text.mp4"), 1.0f);
}

}  // namespace
}  // namespace vorlane::pipeline::faces
