// Filmstrip thumbnails on a generated 20 s video whose colour changes every
// 2 s: the grid, reuse of existing thumbnails, and two requests at once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>

#include "config/assets.h"
#include "pipeline/filmstrip/filmstrip.h"
#include "support/testkit.h"

namespace vorlane::pipeline::filmstrip {
namespace {

// Stripes of 2 s cycling red, green, blue, the first 1.5 s long and the
// last 2.5 s, so that no whole second falls on a change: the picture at
// k seconds shows colour (k / 2) % 3.
const char* const kColours[] = {"red", "green", "blue"};

fs::path striped_video() {
    const fs::path path = test::cache_dir() / "filmstrip_stripes.mp4";
    if (fs::exists(path)) return path;
    fs::create_directories(path.parent_path());
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    std::string graph;
    for (int i = 0; i < 10; ++i) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", std::string("color=") + kColours[i % 3] + ":s=160x120:r=25:d=" + (i == 0 ? "1.5" : i == 9 ? "2.5" : "2")});
        graph += "[" + std::to_string(i) + ":v]";
    }
    graph += "concat=n=10:v=1:a=0";
    // Tests run in parallel processes that may make this file at once: each
    // writes its own temporary file, and the rename is atomic.
    const fs::path part = path.string() + "." + std::to_string(::getpid()) + ".part.mp4";
    argv.insert(argv.end(), {"-filter_complex", graph, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                             "-pix_fmt", "yuv420p", part.string()});
    const auto result = test::run_command(argv);
    if (result.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
    fs::rename(part, path);
    return path;
}

// The dominant channel of a thumbnail: 0 red, 1 green, 2 blue.
int colour_of(const std::string& jpeg) {
    const auto out = test::run_command({"ffmpeg", "-v", "error", "-i", jpeg, "-vf", "scale=1:1", "-f", "rawvideo",
                                        "-pix_fmt", "rgb24", "-"});
    if (out.exit_code != 0 || out.out.size() != 3) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(out.out.data());
    return static_cast<int>(std::max_element(p, p + 3) - p);
}

// ffmpeg is found through the asset tree, here an empty one (so: on PATH).
class Filmstrips : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(assets_.path());
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }
    test::TempDir assets_{"vorlane-assets"};
};

struct Counting {
    std::atomic<int> runs{0};
    std::vector<std::vector<std::string>> args;
    std::mutex mutex;
    Runner runner() {
        return [this](const std::vector<std::string>& a) -> Result<void> {
            ++runs;
            {
                std::lock_guard lock(mutex);
                args.push_back(a);
            }
            return run_ffmpeg(a);
        };
    }
};

TEST_F(Filmstrips, StepsAndRefusals) {
    const std::pair<std::int64_t, std::int64_t> steps[] = {{0, 1000},       {1000, 1000},      {1500, 2000},
                                                          {5000, 8000},    {2500, 4000},      {3'000'000, 1'024'000}};
    for (const auto& [interval, step] : steps) EXPECT_EQ(step_for(interval), step) << interval;

    test::TempDir dir("vorlane-filmstrip");
    Counting counting;
    auto big = ensure_with(counting.runner(), dir / "none.mp4", dir / "cache", 2500, 0, 600'000);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "filmstrip request too large: 151 frames at 4000 ms");
    auto inverted = ensure_with(counting.runner(), dir / "none.mp4", dir / "cache", 1000, 5, 4);
    ASSERT_FALSE(inverted);
    EXPECT_EQ(inverted.error().text(), "filmstrip window inverted: 5..4");
    EXPECT_EQ(counting.runs, 0);
}

TEST_F(Filmstrips, MakesMissingThumbnailsOnceWithRightPictures) {
    const fs::path video = striped_video();
    test::TempDir dir("vorlane-filmstrip");
    const fs::path cache = dir / "cache";

    Counting counting;
    auto strip = ensure_with(counting.runner(), video, cache, 1000, -5000, 10'000);
    ASSERT_TRUE(strip) << strip.error().technical_text();
    EXPECT_EQ(counting.runs, 1);  // indices 0..10 in one run
    EXPECT_EQ(strip->interval_ms, 1000);
    ASSERT_EQ(strip->frames.size(), 11u);
    for (std::size_t k = 0; k < 11; ++k) {
        EXPECT_EQ(strip->frames[k].t_ms, static_cast<std::int64_t>(k) * 1000);
        EXPECT_EQ(strip->frames[k].path, (cache / ("f_1000_" + std::to_string(k) + ".jpg")).string());
    }
    // Pictures on both sides of the colour changes (each check runs ffmpeg).
    for (std::size_t k : {1u, 2u, 5u, 10u})
        EXPECT_EQ(colour_of(strip->frames[k].path), static_cast<int>((k / 2) % 3)) << k;

    // The same request again runs nothing.
    auto again = ensure_with(counting.runner(), video, cache, 1000, 0, 10'000);
    ASSERT_TRUE(again);
    EXPECT_EQ(counting.runs, 1);
    EXPECT_EQ(again->frames, strip->frames);

    // Gaps at 3, 4 and 7 (step 2 s): two runs, (3, 4) and (7).
    auto two = ensure_with(counting.runner(), video, cache, 2000, 0, 18'000);
    ASSERT_TRUE(two);
    fs::remove(cache / "f_2000_3.jpg");
    fs::remove(cache / "f_2000_4.jpg");
    fs::remove(cache / "f_2000_7.jpg");
    const int before = counting.runs;
    auto refill = ensure_with(counting.runner(), video, cache, 2000, 0, 18'000);
    ASSERT_TRUE(refill);
    EXPECT_EQ(counting.runs, before + 2);
    EXPECT_EQ(refill->frames.size(), 10u);
    EXPECT_EQ(colour_of((cache / "f_2000_7.jpg").string()), 7 % 3);

    // Sparse steps seek once per thumbnail: 16 s at 30..60 s gives indices
    // 1..4, of which only 16 s lies inside the video.
    const int sparse_before = counting.runs;
    auto sparse = ensure_with(counting.runner(), video, cache, 10'000, 30'000, 60'000);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(counting.runs, sparse_before + 4);
    ASSERT_GE(sparse->frames.size(), 1u);
    EXPECT_EQ(sparse->frames[0].t_ms, 16'000);
    EXPECT_EQ(colour_of(sparse->frames[0].path), 8 % 3);

    // Nothing but thumbnails is left in the folder.
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_TRUE(entry.path().filename().string().starts_with("f_") &&
                    !entry.path().filename().string().ends_with(".part.jpg"))
            << entry.path();
}

// An ffmpeg run that fails after writing pictures (ended by a signal, a
// decoding error): none of them is taken into the cache, none is left, and
// the request fails with the run's error, for runs of a window and seeks
// alike. The next request makes the pictures.
TEST_F(Filmstrips, PicturesOfAFailedRunAreNeverCached) {
    const fs::path video = striped_video();
    test::TempDir dir("vorlane-filmstrip");
    const fs::path cache = dir / "cache";
    const Runner killed = [](const std::vector<std::string>& args) -> Result<void> {
        const std::string& output = args.back();
        const std::size_t at = output.find("%05d");
        for (int n = 1; n <= 3; ++n) {
            std::string file = output;
            if (at != std::string::npos) {
                char digits[8];
                std::snprintf(digits, sizeof digits, "%05d", n);
                file.replace(at, 4, digits);
            }
            std::ofstream(file) << "short";
        }
        return unexpected(Error::ffmpeg("filmstrip ffmpeg was ended by signal 9"));
    };
    for (const std::int64_t interval : {1000, 10'000}) {
        SCOPED_TRACE(interval);
        const auto strip = ensure_with(killed, video, cache, interval, 0, 20'000);
        ASSERT_FALSE(strip);
        EXPECT_EQ(strip.error().text(), "filmstrip ffmpeg was ended by signal 9");
        EXPECT_EQ(test::names_in(cache), std::vector<std::string>{});
    }
    Counting counting;
    const auto made = ensure_with(counting.runner(), video, cache, 1000, 0, 3000);
    ASSERT_TRUE(made) << made.error().technical_text();
    ASSERT_EQ(made->frames.size(), 4u);
    EXPECT_EQ(colour_of(made->frames[3].path), 1);

    // The cache is not synced: a picture a power cut left empty is made
    // again.
    fs::resize_file(made->frames[3].path, 0);
    const auto again = ensure_with(counting.runner(), video, cache, 1000, 0, 3000);
    ASSERT_TRUE(again);
    EXPECT_EQ(counting.runs, 2);
    EXPECT_EQ(colour_of(again->frames[3].path), 1);
}

// A 12 s video at 5 frames a second whose brightness grows with its frame
// number, and the brightness of each of its frames as ffmpeg reads it back.
struct Numbered {
    fs::path video;
    std::vector<int> levels;
};

// The brightness of each picture of a numbered sequence, from `first` on,
// read by one ffmpeg run.
std::vector<int> brightness_of(const std::string& pattern, std::int64_t first) {
    const auto out = test::run_command({"ffmpeg", "-v", "error", "-start_number", std::to_string(first), "-i", pattern,
                                        "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<int> levels;
    for (char c : out.out) levels.push_back(static_cast<unsigned char>(c));
    return levels;
}

Numbered numbered_video() {
    Numbered n;
    n.video = test::make_media({.seconds = 12.0, .width = 64, .height = 48, .fps = 5, .audio = false,
                                .video_source = "color=black:s=64x48:r=5:d=12,format=yuv420p,"
                                                "geq=lum='20+3*N':cb=128:cr=128"});
    const auto out = test::run_command({"ffmpeg", "-v", "error", "-i", n.video.string(), "-vf", "scale=1:1", "-f",
                                        "rawvideo", "-pix_fmt", "gray", "-"});
    for (char c : out.out) n.levels.push_back(static_cast<unsigned char>(c));
    return n;
}

// The frame whose brightness is nearest `level`.
int frame_at(const Numbered& n, int level) {
    int best = -1;
    for (std::size_t i = 0; i < n.levels.size(); ++i)
        if (best < 0 || std::abs(n.levels[i] - level) < std::abs(n.levels[static_cast<std::size_t>(best)] - level))
            best = static_cast<int>(i);
    return best;
}

// Every thumbnail shows the frame at its own time, at every step and from
// any window start, so the tiles keep their pictures when the zoom changes.
TEST_F(Filmstrips, EachThumbnailShowsTheFrameAtItsTime) {
    const Numbered n = numbered_video();
    ASSERT_EQ(n.levels.size(), 60u);
    struct Case {
        std::int64_t step, start, end;
    };
    for (const Case c : {Case{1000, 0, 11'000}, Case{1000, 3000, 7000}, Case{2000, 0, 11'000},
                         Case{4000, 0, 11'000}, Case{8000, 0, 11'000}}) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " from " + std::to_string(c.start));
        test::TempDir dir("vorlane-filmstrip");
        auto strip = ensure(n.video, dir / "cache", c.step, c.start, c.end);
        ASSERT_TRUE(strip) << strip.error().technical_text();
        ASSERT_FALSE(strip->frames.empty());
        const std::int64_t first = strip->frames.front().t_ms / c.step;
        const std::vector<int> levels =
            brightness_of((dir / "cache" / ("f_" + std::to_string(c.step) + "_%d.jpg")).string(), first);
        ASSERT_EQ(levels.size(), strip->frames.size());
        for (std::size_t k = 0; k < levels.size(); ++k)
            EXPECT_EQ(frame_at(n, levels[k]), strip->frames[k].t_ms / 200)
                << "thumbnail at " << strip->frames[k].t_ms << " ms";
    }
}

TEST_F(Filmstrips, ConcurrentRequestsForTheSameWindow) {
    const fs::path video = striped_video();
    test::TempDir dir("vorlane-filmstrip");
    const fs::path cache = dir / "cache";
    std::vector<Result<domain::Filmstrip>> results(2, unexpected(Error::internal("not run")));
    {
        std::jthread a([&] { results[0] = ensure(video, cache, 1000, 0, 19'000); });
        std::jthread b([&] { results[1] = ensure(video, cache, 1000, 0, 19'000); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().technical_text();
        ASSERT_EQ(r->frames.size(), 20u);
    }
    EXPECT_EQ(results[0]->frames, results[1]->frames);
    for (std::size_t k : {3u, 4u, 13u, 19u})
        EXPECT_EQ(colour_of(results[0]->frames[k].path), static_cast<int>((k / 2) % 3)) << k;
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_TRUE(entry.path().filename().string().starts_with("f_1000_")) << entry.path();
}

}  // namespace
}  // namespace vorlane::pipeline::filmstrip
