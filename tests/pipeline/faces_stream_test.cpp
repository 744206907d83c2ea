// Face sampling on real ffmpeg output of a moving white square (the tiny
// detector sees a bright block as a face): frame spans, one worker against
// three, the whole proxy, early ends, and that a cancel or a model failure
// leaves no ffmpeg child behind.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "config/assets.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "pipeline/faces/arcface.h"
#include "pipeline/faces/stream.h"
#include "pipeline/faces/yunet.h"
#include "support/testkit.h"

namespace vorlane::pipeline::faces {
namespace {

namespace fs = std::filesystem;
using chunking::Span;

fs::path yunet_model() { return test::generated_fixture("face_models.py", "yunet_full.onnx", {"yunet", "full"}); }
fs::path arcface_model() { return test::generated_fixture("face_models.py", "arcface_16.onnx", {"arcface", "16"}); }

// A white 40 x 40 square crossing a black 160 x 120 picture, 24 frames a
// second (every sampled time at 8 frames a second falls on a frame).
fs::path moving_square(double seconds) {
    test::MediaSpec spec;
    spec.seconds = seconds;
    spec.audio = false;
    const std::string d = std::to_string(seconds);
    spec.video_source = "color=c=black:s=160x120:r=24:d=" + d + "[bg];color=c=white:s=40x40:r=24:d=" + d +
                        "[sq];[bg][sq]overlay=x='10+t*15':y=40:eval=frame";
    return test::make_media(spec);
}

FaceConfig small() {
    FaceConfig config;
    config.side = 160;
    return config;
}

// No child of this process is left, running or unreaped.
void expect_no_children() {
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

class FaceSampling : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");  // empty: ffmpeg from PATH
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }

    test::TempDir dir_;
};

TEST_F(FaceSampling, FrameSpansOfRanges) {
    struct Case {
        domain::TimeRange range;
        std::vector<Span> spans;
    };
    const Case cases[] = {{{0, 1000}, {{0, 8}}},
                          {{1010, 1130}, {{9, 1}}},
                          {{1001, 1120}, {}},
                          {{-500, 250}, {{0, 2}}},
                          {{2000, 1000}, {}}};
    for (const Case& c : cases)
        EXPECT_EQ(stream::frame_spans({c.range}, 8.0f), c.spans) << c.range.start_ms << ".." << c.range.end_ms;
    EXPECT_EQ(stream::frame_time_ms(9, 8.0f), 1125);
    EXPECT_EQ(stream::frame_time_ms(1, 7.0f), 143);

    // Spans that all come out empty: nothing is started, not even a model.
    auto none = stream::stream_detections("/nonexistent/model.onnx", std::nullopt, "/nonexistent/proxy.mp4", 5000,
                                          std::vector<domain::TimeRange>{{1001, 1120}}, small(), nullptr);
    ASSERT_TRUE(none) << none.error().technical_text();
    EXPECT_TRUE(none->frames.empty());
}

TEST_F(FaceSampling, OneWorkerAndThreeGiveTheSameResult) {
    const fs::path proxy = moving_square(6.0);
    const std::vector<domain::TimeRange> ranges = {{0, 2500}, {3000, 6000}};
    std::vector<Sampling> results;
    for (const char* workers : {"1", "3"}) {
        test::ScopedEnv env("VORLANE_FACES_WORKERS", workers);
        std::mutex lock;
        std::vector<double> reports;
        auto sampled = stream::stream_detections(yunet_model(), arcface_model(), proxy, 6000, ranges, small(),
                                                 [&](double f) {
                                                     std::lock_guard guard(lock);
                                                     reports.push_back(f);
                                                 });
        ASSERT_TRUE(sampled) << sampled.error().technical_text();
        ASSERT_EQ(sampled->frames.size(), 20u + 24u) << workers;
        ASSERT_EQ(reports.size(), 44u);
        EXPECT_LE(*std::max_element(reports.begin(), reports.end()), 0.99);
        results.push_back(std::move(*sampled));
    }
    const Sampling& one = results[0];
    EXPECT_EQ(one.frames, results[1].frames);
    EXPECT_EQ(one.embeddings, results[1].embeddings);

    // Times on the 125 ms grid of each range; the square is found and moves
    // right; only frames whose index is a multiple of 6 are embedded.
    EXPECT_EQ(one.frames[0].ts_ms, 0);
    EXPECT_EQ(one.frames[19].ts_ms, 2375);
    EXPECT_EQ(one.frames[20].ts_ms, 3000);
    std::size_t with_faces = 0;
    for (const SampledFrame& f : one.frames) with_faces += f.faces.empty() ? 0 : 1;
    EXPECT_GT(with_faces, 30u);
    EXPECT_LT(one.frames[2].faces.at(0).bbox.x, one.frames[40].faces.at(0).bbox.x);
    EXPECT_FALSE(one.embeddings.empty());
    for (const auto& [key, embedding] : one.embeddings) {
        EXPECT_EQ(key.ts_ms % 750, 0) << key.ts_ms;  // index 6k at 125 ms
        EXPECT_EQ(embedding.size(), 16u);
    }
    expect_no_children();
}

TEST_F(FaceSampling, WholeProxyAndEarlyEnds) {
    const fs::path proxy = moving_square(2.0);
    bool reported = false;
    auto whole = stream::stream_detections(yunet_model(), std::nullopt, proxy, 0, std::nullopt, small(),
                                           [&](double) { reported = true; });
    ASSERT_TRUE(whole) << whole.error().technical_text();
    EXPECT_EQ(whole->frames.size(), 16u);
    EXPECT_TRUE(whole->embeddings.empty());  // no embedder model given
    EXPECT_FALSE(reported);

    // A chunk longer than the video ends with the video.
    auto detector = yunet::YuNetDetector::build_with(yunet_model(), small(), 1, config::ort::GpuPolicy::Disabled);
    ASSERT_TRUE(detector);
    std::atomic<std::uint64_t> done{0};
    auto longer = stream::stream_chunk(**detector, nullptr, proxy, small(), stream::Chunk{1000, 100}, 8, 0, done,
                                       nullptr);
    ASSERT_TRUE(longer) << longer.error().technical_text();
    EXPECT_EQ(longer->frames.size(), 8u);
    EXPECT_EQ(longer->frames.front().ts_ms, 1000);

    // A file ffmpeg cannot read: its failed exit is the error.
    test::TempDir dir;
    const fs::path text = dir / "not-a-video.mp4";
    std::ofstream(text) << "plain text";
    auto broken = stream::stream_chunk(**detector, nullptr, text, small(), std::nullopt, 0, 0, done, nullptr);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("face-sampling ffmpeg exited with ")) << broken.error().text();
    expect_no_children();
}

class FailingDetector final : public FaceDetector {
public:
    Result<std::vector<Detection>> detect(std::span<const std::uint8_t>, std::uint32_t) override {
        return unexpected(Error::faces("onnxruntime: test failure"));
    }
};

TEST_F(FaceSampling, ModelFailureAndCancelLeaveNoChild) {
    const fs::path proxy = moving_square(6.0);
    FailingDetector failing;
    std::atomic<std::uint64_t> done{0};
    auto failed = stream::stream_chunk(failing, nullptr, proxy, small(), stream::Chunk{0, 48}, 0, 48, done, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "onnxruntime: test failure");
    expect_no_children();

    const std::string id = "faces-cancel-test";
    ASSERT_TRUE(config::cancel::try_begin(id));
    const config::current_run::Scope run(id);
    test::ScopedEnv env("VORLANE_FACES_WORKERS", "3");
    auto cancelled = stream::stream_detections(yunet_model(), arcface_model(), proxy, 6000,
                                               std::vector<domain::TimeRange>{{0, 6000}}, small(),
                                               [&](double) { config::cancel::request(id); });
    config::cancel::end(id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "faces stage interrupted");
    expect_no_children();
    // Leave no cancel request behind for the next test.
    ASSERT_TRUE(config::cancel::try_begin("faces-cancel-reset"));
    config::cancel::end("faces-cancel-reset");
}

}  // namespace
}  // namespace vorlane::pipeline::faces
