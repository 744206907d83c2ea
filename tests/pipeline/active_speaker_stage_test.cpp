// The active-speaker stage's bookkeeping on a generated 12 s proxy and the
// generated model: coverage and person updates, face tracks outside the
// scored ranges, a rebuilt face analysis, the failures, and the timeline
// command's reading.

#include <gtest/gtest.h>

#include <fstream>

#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/peaks.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/active_speaker/stage.h"
#include "support/testkit.h"

namespace vorlane::pipeline::active_speaker {
namespace {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using domain::active_speaker::SpeakerAnalysis;
using domain::faces::FaceAnalysis;
using domain::faces::FaceBox;

constexpr const char* kVideo = "4b1d2c3a-5e6f-4a7b-8c9d-0e1f2a3b4c5e";

FaceTrack face(std::uint64_t id, std::uint64_t person, std::int64_t from, std::int64_t to, float x = 0.1f) {
    const FaceBox box{x, 0.2f, 0.3f, 0.3f};
    return FaceTrack{.id = id, .person_id = person, .path = {{from, box}, {to, box}}};
}

class AsdStage : public ::testing::Test {
protected:
    void SetUp() override {
        artifacts::reset_root_for_testing();
        artifacts::set_root(dir_ / "artifacts");
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");  // ffmpeg from PATH, the model copied in
        fs::create_directories(dir_ / "assets" / "models");
        fs::copy_file(test::generated_fixture("lr_asd_model.py", ::vorlane::pipeline::active_speaker::kModelFile,
                                              {"plain"}),
                      config::assets::model(::vorlane::pipeline::active_speaker::kModelFile));
        proxy_ = test::make_media({.seconds = 12.0, .width = 64, .height = 48});
    }
    void TearDown() override {
        artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
    }

    static config::ids::VideoId video() { return *config::ids::VideoId::parse(kVideo); }
    static void write_faces(std::vector<FaceTrack> tracks) {
        ASSERT_TRUE(artifacts::write_json(video(), ArtifactKind::Faces,
                                          FaceAnalysis{kVideo, "test", 8.0f, std::move(tracks), {{0, 12'000}}}));
    }
    static void write_duration(std::int64_t ms) {
        ASSERT_TRUE(artifacts::write_json(video(), ArtifactKind::Peaks, domain::peaks::PeaksSummary{.duration_ms = ms}));
    }
    static SpeakerAnalysis stored() {
        auto read = artifacts::read_json<SpeakerAnalysis>(video(), ArtifactKind::ActiveSpeaker);
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : SpeakerAnalysis{};
    }
    static const SpeakerTrack* find(const SpeakerAnalysis& a, std::uint64_t id) {
        for (const SpeakerTrack& t : a.tracks)
            if (t.track_id == id) return &t;
        return nullptr;
    }
    Result<bool> ensure(const std::vector<Range>& ranges) {
        return ensure_coverage(kVideo, proxy_, dir_ / "missing.audio.wav", ranges, {});
    }

    test::TempDir dir_;
    fs::path proxy_;
};

TEST(AsdStageSpans, OnePairPerWordElseTheSegment) {
    domain::transcript::Transcript transcript;
    transcript.segments.push_back({.start_ms = 0, .end_ms = 900, .words = {{"a", 100, 200}, {"b", 300, 250}}});
    transcript.segments.push_back({.start_ms = 1000, .end_ms = 1500});
    EXPECT_EQ(speech_spans(transcript),
              (std::vector<::vorlane::pipeline::active_speaker::speech::MsPair>{{100, 200}, {300, 250}, {1000, 1500}}));
}

TEST_F(AsdStage, ScoresOnceAndFollowsPersons) {
    write_duration(12'000);
    write_faces({face(0, 1, 0, 12'000), face(1, 2, 0, 12'000, 0.6f)});
    auto first = ensure({{1000, 2000}});
    ASSERT_TRUE(first) << first.error().technical_text();
    EXPECT_TRUE(*first);
    SpeakerAnalysis a = stored();
    EXPECT_EQ(a.model, "LR-ASD");
    EXPECT_EQ(a.sample_fps, 25.0f);
    EXPECT_EQ(a.covered, (std::vector<Range>{{1000, 2000}}));
    ASSERT_EQ(a.tracks.size(), 2u);
    EXPECT_EQ(a.tracks[0].scores.size(), 25u);  // 1,000 .. 1,960 ms
    EXPECT_EQ(a.tracks[1].person_id, 2u);

    // The same ranges again: nothing to do.
    auto second = ensure({{1000, 2000}});
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    // The faces stage moves track 1 to another person: only the person changes.
    write_faces({face(0, 1, 0, 12'000), face(1, 5, 0, 12'000, 0.6f)});
    auto third = ensure({{1000, 2000}});
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
    const SpeakerAnalysis b = stored();
    EXPECT_EQ(b.tracks[1].person_id, 5u);
    EXPECT_EQ(b.tracks[1].scores, a.tracks[1].scores);
}

TEST_F(AsdStage, FaceTrackOutsideTheRangesIsScoredWhenItsTimeIsAsked) {
    write_duration(12'000);
    // Track 2 starts at the range's end: it touches the range, but the
    // scored frames stop at 1,960 ms.
    write_faces({face(0, 1, 0, 3'000), face(1, 2, 8'000, 10'000, 0.6f), face(2, 3, 2'000, 5'000, 0.8f)});
    ASSERT_TRUE(ensure({{1000, 2000}}));
    EXPECT_EQ(find(stored(), 1), nullptr) << "a track without any scored frame is not recorded as scored";
    EXPECT_EQ(find(stored(), 2), nullptr) << "a track touching the range only at its end is not recorded as scored";
    // Nor is it scored again by the next call for the same range: that call
    // finds nothing to do and decodes nothing (the proxy is gone).
    const fs::path proxy = proxy_;
    proxy_ = dir_ / "not-a-video.mp4";
    std::ofstream(proxy_) << "no video";
    auto again = ensure({{1000, 2000}});
    ASSERT_TRUE(again) << again.error().technical_text();
    EXPECT_FALSE(*again);
    proxy_ = proxy;

    auto later = ensure({{1000, 2000}, {8000, 9000}});
    ASSERT_TRUE(later) << later.error().technical_text();
    EXPECT_TRUE(*later);
    const SpeakerAnalysis a = stored();
    ASSERT_NE(find(a, 1), nullptr);
    EXPECT_EQ(find(a, 1)->scores.size(), 25u);  // 8,000 .. 8,960 ms
    EXPECT_EQ(find(a, 1)->scores.front().ts_ms, 8'000);
    EXPECT_EQ(find(a, 0)->scores.size(), 25u);  // kept as it was
    EXPECT_EQ(a.covered, (std::vector<Range>{{1000, 2000}, {8000, 9000}}));

    // Once its time is asked for, the edge-touching track gets its scores.
    ASSERT_TRUE(ensure({{2000, 3000}}));
    const SpeakerAnalysis b = stored();
    ASSERT_NE(find(b, 2), nullptr);
    EXPECT_EQ(find(b, 2)->scores.size(), 25u);  // 2,000 .. 2,960 ms
    EXPECT_EQ(find(b, 2)->scores.front().ts_ms, 2'000);
}

TEST_F(AsdStage, RebuiltFaceAnalysisDropsScoresOfOtherFaces) {
    write_duration(12'000);
    write_faces({face(0, 1, 0, 12'000), face(1, 2, 0, 12'000, 0.6f)});
    ASSERT_TRUE(ensure({{1000, 3000}}));
    ASSERT_EQ(stored().tracks[0].scores.size(), 50u);

    // A new face analysis numbers its tracks afresh: id 0 is now a face seen
    // only from 2,000 to 2,400 ms.
    write_faces({face(0, 7, 2'000, 2'400, 0.5f), face(1, 8, 0, 12'000, 0.1f)});
    auto again = ensure({{1000, 3000}});
    ASSERT_TRUE(again) << again.error().technical_text();
    EXPECT_TRUE(*again);
    const SpeakerAnalysis a = stored();
    ASSERT_NE(find(a, 0), nullptr);
    EXPECT_EQ(find(a, 0)->person_id, 7u);
    ASSERT_EQ(find(a, 0)->scores.size(), 11u);  // 2,000 .. 2,400 ms, its own frames only
    for (const auto& s : find(a, 0)->scores) EXPECT_TRUE(s.ts_ms >= 2'000 && s.ts_ms <= 2'400) << s.ts_ms;
    EXPECT_TRUE(is_stale(SpeakerTrack{.track_id = 0, .scores = {{1000, 0.5f}}}, std::vector{face(0, 7, 2'000, 2'400)}));
    EXPECT_FALSE(is_stale(SpeakerTrack{.track_id = 3, .scores = {{1000, 0.5f}}}, std::vector{face(0, 7, 2'000, 2'400)}));
}

TEST_F(AsdStage, FailuresAndEmptyRequests) {
    const auto text = [](const Result<bool>& r) { return r ? std::string("(success)") : r.error().technical_text(); };
    auto no_proxy = ensure_coverage(kVideo, dir_ / "none.mp4", dir_ / "none.wav", {{0, 1000}}, {});
    EXPECT_EQ(text(no_proxy), "active-speaker error: proxy video not found: " + (dir_ / "none.mp4").string());
    EXPECT_EQ(text(ensure({{0, 1000}})), "active-speaker error: no face analysis for video — run faces first");

    // No ranges and no duration: the whole proxy, which needs the speech WAV.
    write_faces({face(0, 1, 0, 12'000)});
    EXPECT_EQ(text(ensure({})), "active-speaker error: speech audio not found: " +
                                    (dir_ / "missing.audio.wav").string() + " — run extract_audio first");
    EXPECT_FALSE(artifacts::exists(video(), ArtifactKind::ActiveSpeaker));

    // No ranges, a known duration, no face tracks: an empty analysis.
    write_duration(12'000);
    write_faces({});
    auto empty = ensure({});
    ASSERT_TRUE(empty) << text(empty);
    EXPECT_TRUE(*empty);
    EXPECT_TRUE(stored().tracks.empty());
    EXPECT_TRUE(stored().covered.empty());
}

TEST_F(AsdStage, SpeakerTimeline) {
    auto none = get_speaker_timeline(kVideo, 0, 5000);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    write_faces({face(0, 3, 0, 12'000)});
    auto faces_only = get_speaker_timeline(kVideo, 0, 5000);
    ASSERT_TRUE(faces_only) << faces_only.error().technical_text();
    ASSERT_FALSE(faces_only->empty());
    EXPECT_EQ(faces_only->front().person_id, 3u);
    EXPECT_FALSE(get_speaker_timeline("not-a-uuid", 0, 1));
}

}  // namespace
}  // namespace vorlane::pipeline::active_speaker
