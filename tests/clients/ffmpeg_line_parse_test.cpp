// Readers of ffmpeg's progress, scene and loudness lines.

#include "clients/ffmpeg/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::clients::ffmpeg {
namespace {

// The whole value has to be a number: blanks around it and one plus sign are accepted, while a
// minus sign, a trailing letter or a value past 64 bits gives no position. The key is matched with
// its case, and out_time_ms is not taken in its place.
TEST(FfmpegLineParse, ProgressPosition) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"out_time_us=1500000", 1500000},
        {"  out_time_us=1500000 \r", 1500000},
        {"out_time_us= 42", 42},
        {"out_time_us=+7", 7},
        {"out_time_us=18446744073709551615", 18446744073709551615ull},
        {"out_time_us=18446744073709551616", std::nullopt},  // past 64 bits
        {"out_time_us=99999999999999999999", std::nullopt},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_us=-5", std::nullopt},
        {"out_time_us=", std::nullopt},
        {"out_time_us=+", std::nullopt},
        {"out_time_us=12x", std::nullopt},
        {"OUT_TIME_US=5", std::nullopt},
        {"out_time=00:00:01.500000", std::nullopt},
        {"out_time_ms=1500000", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse_progress_us(line), expected);
    }
}

TEST(FfmpegLineParse, SceneFrameTime) {
    // The prefix holds a plain pts: field, which must not be taken for pts_time:.
    const std::string prefix = "[Parsed_showinfo_2 @ 0x55] n:   3 pts:  12345 ";
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {prefix + "pts_time:12.3456 duration:1", 12345},
        {prefix + "pts_time:0 pos:1", 0},
        {prefix + "pts_time:1.5e3", 1500},  // the run stops at the exponent letter
        {prefix + "pts_time:-1.5", std::nullopt},
        {prefix + "pts_time:", std::nullopt},
        {prefix + "pts_time:1.2.3", std::nullopt},
        {prefix + "pts_time:.", std::nullopt},
        {prefix + "pts_time:2. x", 2000},
        {"pts_time:0.0009", 0},  // rounded down
        {"pts:12 pts_time:1 pts_time:9", 1000},
        {"no time here", std::nullopt},
        {"pts_time:99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse_scene_time(line), expected);
    }
}

// The word after mean_volume: is read as a floating-point number, with sign and exponent, and the
// dB unit may be missing.
TEST(FfmpegLineParse, MeanVolume) {
    const std::string prefix = "[Parsed_volumedetect_0 @ 0x5] ";
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {prefix + "mean_volume: -23.5 dB", -23.5},
        {prefix + "mean_volume:-20", -20.0},
        {prefix + "mean_volume:\t+1e1 dB", 10.0},
        {prefix + "mean_volume: NaN dB", std::nullopt},  // checked below: NaN compares unequal
        {prefix + "mean_volume:", std::nullopt},
        {prefix + "mean_volume:   ", std::nullopt},
        {prefix + "mean_volume: loud dB", std::nullopt},
        {prefix + "mean_volume: --3 dB", std::nullopt},
        {prefix + "max_volume: -3.0 dB", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const auto value = parse_mean_volume(line);
        if (line.find("NaN") != std::string::npos) {
            // Stops here if there is no value, as the next line reads through the optional.
            ASSERT_TRUE(value.has_value());
            EXPECT_TRUE(std::isnan(*value));
        } else {
            EXPECT_EQ(value, expected);
        }
    }
    // Infinity counts as a value, in short and long spelling and in either case, and keeps its
    // sign; it is not the same as no reading.
    EXPECT_EQ(parse_mean_volume(prefix + "mean_volume: -inf dB"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_mean_volume("mean_volume: INF"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_mean_volume("mean_volume: -Infinity dB"), -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
