// Scene cuts: the filtering rules, the threshold setting, and real ffmpeg on
// a generated video that switches colour at 2 s and 4 s.

#include <gtest/gtest.h>

#include <unistd.h>

#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/peaks.h"
#include "domain/shots.h"
#include "pipeline/shots/shots.h"
#include "pipeline/shots/stage.h"
#include "support/testkit.h"

namespace vorlane::pipeline::shots {
namespace {

constexpr const char* kVideo = "1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
using Cuts = std::vector<std::int64_t>;

// 6 s at 25 fps: red, blue, green, 2 s each.
fs::path colour_video() {
    const fs::path path = test::cache_dir() / "shots_colours.mp4";
    if (fs::exists(path)) return path;
    fs::create_directories(path.parent_path());
    // Tests run in parallel processes that may make this file at once: each
    // writes its own temporary file, and the rename is atomic.
    const fs::path part = path.string() + "." + std::to_string(::getpid()) + ".part.mp4";
    const auto result = test::run_command(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=160x120:r=25:d=2", "-f", "lavfi", "-i",
         "color=blue:s=160x120:r=25:d=2", "-f", "lavfi", "-i", "color=green:s=160x120:r=25:d=2", "-filter_complex",
         "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         part.string()});
    if (result.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
    fs::rename(part, path);
    return path;
}

void expect_near(const Cuts& got, const Cuts& want) {
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_LE(std::llabs(got[i] - want[i]), 40) << got[i];  // one frame
}

TEST(Shots, KeepCutsRules) {
    const Cuts raw{9700, 200, 1100, 900, 900};
    EXPECT_EQ(keep_cuts(raw, 0, 10'000, 500), Cuts{900});
    EXPECT_EQ(keep_cuts(raw, 0, std::nullopt, 500), (Cuts{900, 9700}));
    EXPECT_EQ(keep_cuts(raw, 0, 10'000, 0), (Cuts{200, 900, 1100, 9700}));
    EXPECT_EQ(keep_cuts({0, 10'000, 5000}, 0, 10'000, 500), Cuts{5000});  // the range's own edges are no cuts
}

TEST(Shots, ThresholdFromEnvironment) {
    const std::pair<std::optional<std::string>, float> cases[] = {
        {std::nullopt, 0.3f}, {"2", 0.9f}, {"0.01", 0.05f}, {" 0.5 ", 0.5f}, {"inf", 0.3f}, {"1e999", 0.3f},
        {"nan", 0.3f},       {"abc", 0.3f}, {"0.4x", 0.3f},
    };
    for (const auto& [value, want] : cases) {
        test::ScopedEnv env("VORLANE_SHOTS_THRESHOLD", value);
        EXPECT_EQ(ShotConfig::from_env().threshold, want) << value.value_or("(unset)");
    }
}

class ShotsCoverage : public ::testing::Test {
protected:
    void SetUp() override {
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_ / "artifacts");
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");  // empty: ffmpeg and ffprobe from PATH
    }
    void TearDown() override {
        config::artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
    }

    domain::shots::ShotAnalysis stored() {
        auto read = config::artifacts::read_json<domain::shots::ShotAnalysis>(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Shots);
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : domain::shots::ShotAnalysis{};
    }

    test::ScopedEnv threshold_{"VORLANE_SHOTS_THRESHOLD", std::nullopt};
    test::TempDir dir_{"vorlane-shots"};
};

TEST_F(ShotsCoverage, DetectsColourSwitchesWholeAndByRange) {
    const fs::path video = colour_video();
    std::vector<double> progress;
    auto whole = detect(video, {}, ShotConfig{}, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(whole) << whole.error().technical_text();
    expect_near(*whole, {2000, 4000});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);

    auto ranged = detect(video, {{0, 3000}, {3000, 3000}, {3000, 6000}}, ShotConfig{}, {});
    ASSERT_TRUE(ranged);
    expect_near(*ranged, {2000, 4000});
    auto narrow = detect(video, {{1800, 2200}}, ShotConfig{}, {});  // the cut is too close to both ends
    ASSERT_TRUE(narrow);
    EXPECT_TRUE(narrow->empty());

    auto missing = detect(dir_ / "absent.mp4", {{0, 1000}}, ShotConfig{}, {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("scene-detect ffmpeg exited with ")) << missing.error().text();
}

TEST_F(ShotsCoverage, AnalysesOnlyWhatIsMissing) {
    const fs::path video = colour_video();
    using pipeline::shots::ensure_coverage;
    ASSERT_EQ(ensure_coverage(kVideo, video, {{0, 3000}}, {}), true);
    auto first = stored();
    expect_near(first.cuts, {2000});
    EXPECT_EQ(first.covered, (std::vector<domain::TimeRange>{{0, 3000}}));

    // Only (3000, 6000) is new; a planted cut in the covered part survives,
    // which shows that part was not analysed again.
    ASSERT_TRUE(pipeline::shots::write_analysis(kVideo, {first.cuts[0], 2500}, first.covered, 0.3f));
    ASSERT_EQ(ensure_coverage(kVideo, video, {{1000, 6000}}, {}), true);
    auto second = stored();
    ASSERT_EQ(second.cuts.size(), 3u);
    EXPECT_EQ(second.cuts[1], 2500);
    EXPECT_EQ(second.covered, (std::vector<domain::TimeRange>{{0, 6000}}));

    // Everything covered: nothing is written.
    const auto before = fs::last_write_time(config::artifacts::path(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Shots));
    EXPECT_EQ(ensure_coverage(kVideo, video, {{0, 6000}}, {}), false);
    EXPECT_EQ(fs::last_write_time(config::artifacts::path(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Shots)), before);

    // Another threshold starts afresh with the ranges of this call only.
    test::ScopedEnv env("VORLANE_SHOTS_THRESHOLD", "0.2");
    ASSERT_EQ(ensure_coverage(kVideo, video, {{3000, 6000}}, {}), true);
    auto third = stored();
    EXPECT_EQ(third.threshold, 0.2f);
    expect_near(third.cuts, {4000});
    EXPECT_EQ(third.covered, (std::vector<domain::TimeRange>{{3000, 6000}}));

    auto absent = ensure_coverage(kVideo, dir_ / "absent.mp4", {{0, 1}}, {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "proxy video not found: " + (dir_ / "absent.mp4").string());
}

// A whole-file analysis (cuts, no covered ranges) at the current threshold
// is kept by a request that wants nothing.
TEST_F(ShotsCoverage, EmptyRequestKeepsWholeFileAnalysis) {
    const fs::path video = colour_video();
    ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Peaks,
                                              domain::peaks::PeaksSummary{.video_id = kVideo, .sample_rate = 48000,
                                                                          .hop_ms = 20, .frame_count = 300,
                                                                          .duration_ms = 6000, .silence_spans = {}}));
    ASSERT_TRUE(pipeline::shots::write_analysis(kVideo, {2000, 4000}, {}, 0.3f));
    EXPECT_EQ(pipeline::shots::ensure_coverage(kVideo, video, {}, {}), false);
    EXPECT_EQ(stored().cuts, (Cuts{2000, 4000}));
    EXPECT_EQ(pipeline::shots::duration_ms(kVideo, video), 6000);
}

}  // namespace
}  // namespace vorlane::pipeline::shots
