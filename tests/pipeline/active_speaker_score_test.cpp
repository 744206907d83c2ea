// Active-speaker scoring: frame times, boxes and crops; the MFCC window of a
// flush; chunks of a generated video with a recording detector (fixed
// scores, window flushes, silence, cancel and model failure leaving no
// child); and whole runs on the generated model with one and two workers.

#include <gtest/gtest.h>

#include <limits>

#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "config/assets.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "pipeline/active_speaker/score.h"
#include "support/testkit.h"

namespace vorlane::pipeline::active_speaker {
namespace {

// Remembers every call; fails from call `fail_at` on (counted from 1) when set.
class RecordingDetector final : public ActiveSpeakerDetector {
public:
    struct Call {
        std::vector<Crop> crops;
        std::vector<float> mfcc;
    };
    Result<std::vector<float>> detect(std::span<const Crop> crops, std::span<const float> mfcc) override {
        std::lock_guard lock(mutex);
        calls.push_back({{crops.begin(), crops.end()}, {mfcc.begin(), mfcc.end()}});
        if (fail_at && calls.size() >= *fail_at) return unexpected(Error::active_speaker("model broke"));
        return std::vector<float>(crops.size(), 0.75f);
    }
    std::mutex mutex;
    std::vector<Call> calls;
    std::optional<std::size_t> fail_at;
};

FaceTrack track(std::uint64_t id, std::int64_t from, std::int64_t to, FaceBox box = {0.2f, 0.2f, 0.3f, 0.3f}) {
    return FaceTrack{.id = id, .person_id = id * 10, .path = {{from, box}, {to, box}}};
}

// No child of this process is left, running or unreaped.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class AsdScoring : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");  // empty: ffmpeg from PATH
        reset_slot();
    }
    void TearDown() override {
        reset_slot();
        config::assets::reset_root_for_testing();
    }
    static void reset_slot() {
        if (auto id = config::cancel::active()) config::cancel::end(*id);
        ASSERT_TRUE(config::cancel::try_begin("asd-test"));
        config::cancel::end("asd-test");
        ASSERT_FALSE(config::should_stop());
    }
    static fs::path video() { return test::make_media({.seconds = 12.0, .width = 64, .height = 48, .audio = false}); }

    Result<ChunkResult> chunk(RecordingDetector& detector, const std::vector<FaceTrack>& tracks,
                              const speech::SpeechMask* mask, chunking::Span span, const ProgressFn& progress = {}) {
        std::atomic<std::uint64_t> counter{0};
        return score_chunk(detector, audio::Mfcc{}, mask, video(), span, tracks, AsdConfig{}, counter, span.length,
                           progress);
    }

    test::TempDir dir_;
};

TEST(AsdGeometry, FrameTimesAndBoxes) {
    EXPECT_EQ(frame_time(26, 25.0f), 1040);
    EXPECT_EQ(frame_time(49, 25.0f), 1960);
    EXPECT_EQ(frame_time(1, 30.0f), 33);
    EXPECT_EQ(frame_time(1, 16.0f), 63);  // 62.5 rounds away from zero

    const std::vector<PathPoint> path{{100, {0.0f, 0.0f, 0.2f, 0.2f}}, {200, {0.4f, 0.2f, 0.4f, 0.2f}}};
    EXPECT_EQ(box_at(path, 0), path[0].bbox);
    EXPECT_EQ(box_at(path, 300), path[1].bbox);
    EXPECT_EQ(box_at(path, 150), (FaceBox{0.2f, 0.1f, 0.3f, 0.2f}));
}

// The frames scored for ranges, and which face tracks they show: a track
// that begins at a range's end, or between two frames, is shown on none.
TEST(AsdGeometry, FramesOfRangesAndTheTracksTheyShow) {
    EXPECT_EQ(frame_spans(std::vector<chunking::Range>{{1000, 2000}, {-500, 0}, {2010, 2030}, {3001, 3041}}, 25.0f),
              (std::vector<chunking::Span>{{25, 25}, {76, 1}}));
    const FaceBox box{0.1f, 0.1f, 0.2f, 0.2f};
    const auto track = [&](std::int64_t from, std::int64_t to) {
        return FaceTrack{.id = 1, .path = {{from, box}, {to, box}}};
    };
    struct Case {
        std::int64_t from, to;
        float fps;
        bool shown;
    };
    constexpr float kNtsc = 30000.0f / 1001.0f;
    // At 25 frames a second, 1,000 to 2,000 ms are the frames 1,000 .. 1,960;
    // at 29.97, 0 to 1,000 ms are the frames 0 .. 968 (frame 29).
    const Case cases[] = {
        {2000, 3000, 25.0f, false},  {1961, 3000, 25.0f, false},  {1960, 3000, 25.0f, true},
        {0, 1000, 25.0f, true},      {0, 999, 25.0f, false},      {1001, 1039, 25.0f, false},
        {1001, 1040, 25.0f, true},   {1520, 1520, 25.0f, true},   {1500, 1500, 25.0f, false},
        {968, 5000, kNtsc, true},    {969, 5000, kNtsc, false},
    };
    for (const Case& c : cases) {
        const std::vector<chunking::Range> ranges = c.fps == 25.0f ? std::vector<chunking::Range>{{1000, 2000}}
                                                                   : std::vector<chunking::Range>{{0, 1000}};
        EXPECT_EQ(reaches(track(c.from, c.to), frame_spans(ranges, c.fps), c.fps), c.shown)
            << c.from << ".." << c.to << " at " << c.fps;
    }
    EXPECT_TRUE(reaches(FaceTrack{}, frame_spans(std::vector<chunking::Range>{{0, 40}}, 25.0f), 25.0f));
    EXPECT_FALSE(reaches(FaceTrack{}, {}, 25.0f));
}

TEST(AsdGeometry, Crops) {
    // A frame whose value is its column (0..255) over a 256 x 256 image.
    std::vector<std::uint8_t> columns(256 * 256);
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<std::uint8_t>(i % 256);

    // The whole frame (a box wider than the frame after the margin is
    // limited to its width): column c samples 256 (c + 0.5) / 112 - 0.5.
    const Crop full = crop_face(columns, 256, {0.0f, 0.0f, 1.0f, 1.0f}, 0.4f);
    ASSERT_EQ(full.size(), kCropBytes);
    EXPECT_EQ(full[0], 1);      // 0.64
    EXPECT_EQ(full[111], 254);  // 254.36
    EXPECT_EQ(full[5 * 112 + 56], 129);  // 128.64, every row alike

    // A box at the left edge: the crop reaches past it and repeats column 0.
    const Crop edge = crop_face(columns, 256, {0.0f, 0.4f, 0.1f, 0.1f}, 0.4f);
    EXPECT_EQ(edge[0], 0);
    EXPECT_EQ(edge[10], 0);
    EXPECT_GT(edge[111], 20);

    // w = 0: one pixel wide stretched over 112 columns.
    const Crop thin = crop_face(columns, 256, {0.5f, 0.5f, 0.0f, 0.1f}, 0.4f);
    for (std::size_t c = 0; c < 112; ++c) EXPECT_EQ(thin[c], thin[0]) << c;
    EXPECT_EQ(thin[0], 128);
}

TEST(AsdGeometry, CropsOfBrokenBoxesStayInsideTheFrame) {
    // A damaged faces file can hold any box: not finite, far outside, or
    // of negative size. Every crop samples only the frame's own pixels
    // (run under a sanitizer or guard page, a read outside would fault).
    std::vector<std::uint8_t> frame(64 * 64, 77);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FaceBox boxes[] = {
        {nan, nan, nan, nan},     {inf, inf, inf, inf},       {-inf, -inf, inf, inf}, {0.5f, 0.5f, nan, 0.1f},
        {1e30f, -1e30f, 0.1f, 0.1f}, {0.2f, 0.2f, -5.0f, -5.0f}, {-3.0f, 4.0f, 1e30f, 1e30f},
    };
    for (const FaceBox& box : boxes) {
        for (float margin : {0.4f, nan, inf}) {
            const Crop crop = crop_face(frame, 64, box, margin);
            ASSERT_EQ(crop.size(), kCropBytes);
            for (std::uint8_t v : crop) ASSERT_EQ(v, 77) << box.x << " " << box.y << " " << box.w << " " << box.h;
        }
    }
    // A frame shorter than its side says: an even grey crop, nothing read.
    const std::vector<std::uint8_t> short_frame(10, 0);
    EXPECT_EQ(crop_face(short_frame, 64, {0.0f, 0.0f, 1.0f, 1.0f}, 0.4f), Crop(kCropBytes, 128));
    EXPECT_EQ(crop_face({}, 0, {0.0f, 0.0f, 1.0f, 1.0f}, 0.4f), Crop(kCropBytes, 128));
}

TEST(AsdGeometry, FlushAlignsMfccWithTheFirstCrop) {
    // Frames of span 100.. hold their own index in every value.
    audio::Mfcc mfcc;
    for (std::uint64_t first : {0u, 100u}) {
        audio::MfccSpan span{{}, first};
        for (std::uint64_t f = 0; f < 20; ++f) span.features.insert(span.features.end(), 13, static_cast<float>(first + f));
        mfcc.spans.push_back(std::move(span));
    }
    RecordingDetector detector;
    ChunkResult out;
    TrackBuf buf{.crops = {Crop(kCropBytes), Crop(kCropBytes), Crop(kCropBytes), Crop(kCropBytes)},
                 .stamps = {1105, 1145, 1185, 1225}, .track_id = 7};
    ASSERT_TRUE(flush(buf, detector, mfcc, out));
    ASSERT_EQ(detector.calls.size(), 1u);
    const std::vector<float>& got = detector.calls[0].mfcc;
    ASSERT_EQ(got.size(), 16u * 13u);
    // 1,105 ms is frame 111 (rounded half up), of the span from 100; frames
    // past the span's 20 are zeros.
    for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(got[j * 13], j + 111 < 120 ? static_cast<float>(111 + j) : 0.0f) << j;
    EXPECT_TRUE(buf.crops.empty() && buf.stamps.empty());
    EXPECT_EQ(out[7].size(), 4u);
    EXPECT_EQ(out[7][3].ts_ms, 1225);
}

TEST_F(AsdScoring, LoneFaceWithoutMaskNeverRunsTheModel) {
    RecordingDetector detector;
    auto got = chunk(detector, {track(1, 0, 20'000), track(2, 100'000, 200'000)}, nullptr, {0, 50});
    ASSERT_TRUE(got) << got.error().technical_text();
    EXPECT_TRUE(detector.calls.empty());
    ASSERT_EQ(got->size(), 1u);
    ASSERT_EQ(got->at(1).size(), 50u);
    for (const SpeakerScore& s : got->at(1)) EXPECT_EQ(s.speaking, 0.5f);
    EXPECT_EQ(got->at(1).back().ts_ms, 49 * 40);
    EXPECT_TRUE(no_children());
}

TEST_F(AsdScoring, TwoFacesFlushAtTheWindowAndAtTheEnd) {
    RecordingDetector detector;
    auto got = chunk(detector, {track(1, 0, 20'000), track(2, 0, 20'000, {0.6f, 0.2f, 0.3f, 0.3f})}, nullptr, {0, 300});
    ASSERT_TRUE(got) << got.error().technical_text();
    std::vector<std::size_t> sizes;
    for (const auto& call : detector.calls) sizes.push_back(call.crops.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{250, 250, 50, 50}));
    ASSERT_EQ(got->at(1).size(), 300u);
    ASSERT_EQ(got->at(2).size(), 300u);
    EXPECT_EQ(got->at(2)[299].ts_ms, 11'960);
    // Face 1 and face 2 are different parts of the picture.
    EXPECT_NE(detector.calls[0].crops[0], detector.calls[1].crops[0]);
}

TEST_F(AsdScoring, SilenceScoresZeroAfterThePendingCrops) {
    // Speech up to 1,000 ms (a word 0 .. 800 widened by 200).
    const speech::SpeechMask mask = speech::SpeechMask::make({{0, 800}}, 200, 300);
    RecordingDetector detector;
    auto got = chunk(detector, {track(1, 0, 20'000), track(2, 0, 20'000)}, &mask, {0, 50});
    ASSERT_TRUE(got) << got.error().technical_text();
    ASSERT_EQ(detector.calls.size(), 2u);
    EXPECT_EQ(detector.calls[0].crops.size(), 26u);  // frames 0 .. 25 (0 .. 1,000 ms)
    for (std::uint64_t id : {1u, 2u}) {
        ASSERT_EQ(got->at(id).size(), 50u);
        EXPECT_EQ(got->at(id)[25].speaking, 0.75f);
        EXPECT_EQ(got->at(id)[26].speaking, 0.0f);
        EXPECT_EQ(got->at(id)[26].ts_ms, 1040);
    }
    // An empty mask (a transcript without segments): all silence.
    const speech::SpeechMask empty;
    RecordingDetector unused;
    auto silent = chunk(unused, {track(1, 0, 20'000), track(2, 0, 20'000)}, &empty, {0, 10});
    ASSERT_TRUE(silent);
    EXPECT_TRUE(unused.calls.empty());
    for (const SpeakerScore& s : silent->at(2)) EXPECT_EQ(s.speaking, 0.0f);
}

TEST_F(AsdScoring, CancelAndModelFailureLeaveNoChild) {
    ASSERT_TRUE(config::cancel::try_begin("asd-cancel"));
    const config::current_run::Scope run("asd-cancel");
    RecordingDetector detector;
    auto cancelled = chunk(detector, {track(1, 0, 20'000)}, nullptr, {0, 300}, [](double fraction) {
        if (fraction > 0.05) config::cancel::request("asd-cancel");
    });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().technical_text(), "active-speaker error: active-speaker stage interrupted");
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
    EXPECT_TRUE(no_children());
    reset_slot();

    // The model fails inside the frame loop: the child is killed and reaped.
    RecordingDetector failing;
    failing.fail_at = 1;
    auto failed = chunk(failing, {track(1, 0, 20'000), track(2, 0, 20'000)}, nullptr, {0, 300});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().technical_text(), "active-speaker error: model broke");
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
    EXPECT_TRUE(no_children());
}

TEST_F(AsdScoring, RangesCountFramesFromTheVideoStart) {
    const std::vector<FaceTrack> tracks{track(1, 0, 20'000), FaceTrack{.id = 9, .path = {{0, {}}}}};
    const DetectorFactory factory = [](std::size_t) -> Result<std::unique_ptr<ActiveSpeakerDetector>> {
        return std::unique_ptr<ActiveSpeakerDetector>(new RecordingDetector());
    };
    std::vector<double> fractions;
    auto got = analyze_with(factory, tracks, video(), audio::Mfcc{}, 12'000, std::vector<chunking::Range>{{1010, 2000}},
                            std::nullopt, AsdConfig{}, [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(got) << got.error().technical_text();
    ASSERT_EQ(got->size(), 2u);
    ASSERT_EQ((*got)[0].scores.size(), 24u);  // frames 26 .. 49
    EXPECT_EQ((*got)[0].scores.front().ts_ms, 1040);
    EXPECT_EQ((*got)[0].scores.back().ts_ms, 1960);
    EXPECT_EQ((*got)[0].mean_score, 0.5f);
    EXPECT_EQ((*got)[0].person_id, 10u);
    // A path of one point: no scores, mean 0.
    EXPECT_TRUE((*got)[1].scores.empty());
    EXPECT_EQ((*got)[1].mean_score, 0.0f);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_LE(fractions[fractions.size() - 2], 0.99);
}

TEST_F(AsdScoring, OneAndTwoWorkersAgree) {
    const fs::path model = test::generated_fixture("lr_asd_model.py", kModelFile, {"plain"});
    const fs::path proxy = test::make_media({.seconds = 12.0, .width = 64, .height = 48});
    auto mfcc = audio::Mfcc::from_proxy_ranges(proxy, {{0, 12'000}}, 12'000);
    ASSERT_TRUE(mfcc) << mfcc.error().technical_text();
    // Face 1 spans both halves of the first range (chunks 1 and 2 with two workers).
    const std::vector<FaceTrack> tracks{track(1, 0, 6'000), track(2, 1'000, 11'000, {0.5f, 0.5f, 0.4f, 0.4f})};
    const std::vector<chunking::Range> ranges{{0, 2'000}, {6'000, 8'000}};
    std::vector<SpeakerTrack> runs[2];
    for (int workers : {1, 2}) {
        test::ScopedEnv env(std::string(kWorkersEnv), std::to_string(workers));
        auto got = analyze(model, tracks, proxy, *mfcc, 12'000, ranges, std::nullopt, AsdConfig{}, {});
        ASSERT_TRUE(got) << got.error().technical_text();
        runs[workers - 1] = std::move(*got);
    }
    EXPECT_EQ(runs[0], runs[1]);
    const std::vector<SpeakerScore>& scores = runs[1][0].scores;
    ASSERT_EQ(scores.size(), 50u + 1u);  // 0 .. 1,960 and 6,000
    EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end(),
                               [](const SpeakerScore& a, const SpeakerScore& b) { return a.ts_ms < b.ts_ms; }));
    // Model frames carry crop mean plus audio mean, never the fixed values.
    EXPECT_EQ(scores[10].speaking, 0.5f);  // 400 ms: face 1 alone
    EXPECT_NE(scores[30].speaking, 0.5f);
    EXPECT_EQ(runs[1][1].scores.size(), 25u + 50u);  // 1,000 .. 1,960 and 6,000 .. 7,960
}

}  // namespace
}  // namespace vorlane::pipeline::active_speaker
