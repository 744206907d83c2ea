// Range arithmetic of the incremental analyses.

#include <gtest/gtest.h>

#include <limits>

#include "pipeline/chunking/chunking.h"

namespace vorlane::pipeline::chunking {
namespace {

using R = std::vector<Range>;
// Checks three pure functions on lists of half-open ranges through tables of input and expected
// output. decode_ranges widens and merges what has to be decoded, subtract_ranges leaves what is
// still to do, and union_ranges joins lists of covered ranges. This largest value serves to show
// that the sums stop at the limit instead of wrapping.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(DecodeRanges, WidensClampsDropsSortsAndMerges) {
    struct Case {
        R in;
        std::int64_t duration;
        R expected;
    };
    // The gap is measured after widening: 0-1000 and 3400-5000 become 0-2000 and 2400-6000, 400 ms
    // apart, within the allowed 500. A duration of 0 leaves the end unclamped.
    for (const Case& c : std::vector<Case>{
             {{{500, 2000}}, 10'000, {{0, 3000}}},
             {{{3400, 5000}, {0, 1000}}, 10'000, {{0, 6000}}},  // gap of 400 ms: merged
             {{{0, 1000}, {3600, 5000}}, 10'000, {{0, 2000}, {2600, 6000}}},  // gap of 600 ms: apart
             {{{12'000, 13'000}}, 10'000, {}},  // wholly past the end
             {{{12'000, 13'000}}, 0, {{11'000, 14'000}}},  // no duration known
             {{{9'500, 9'800}}, 10'000, {{8'500, 10'000}}},
             {{{0, kMax - 10}}, 0, {{0, kMax}}},  // saturates instead of wrapping
             {{{-kMax, 5}}, 0, {{0, 1005}}},
             {{{4000, 4500}, {1000, 1200}, {2000, 2100}}, 0, {{0, 5500}}},
             {{}, 10'000, {}},
         }) {
        EXPECT_EQ(decode_ranges(c.in, 1000, 500, c.duration), c.expected);
    }
    EXPECT_EQ(decode_ranges({{0, 10}, {kMax - 5, kMax}}, 0, kMax, 0), (R{{0, kMax}})) << "the gap saturates";
}

TEST(SubtractRanges, LeavesWhatIsNotCovered) {
    struct Case {
        R wanted;
        R covered;
        R expected;
    };
    // In the row with two wanted ranges, 20-55 takes the front of 50-60 and the back of 0-30.
    for (const Case& c : std::vector<Case>{
             {{{0, 100}}, {{10, 20}, {50, 60}}, {{0, 10}, {20, 50}, {60, 100}}},
             {{{0, 100}}, {{0, 100}}, {}},
             {{{30, 40}}, {{0, 35}}, {{35, 40}}},
             {{{0, 10}, {5, 5}, {20, 30}}, {}, {{0, 10}, {20, 30}}},
             {{{0, 10}}, {{10, 20}}, {{0, 10}}},  // touching is not covering
             {{{50, 60}, {0, 30}}, {{20, 55}}, {{55, 60}, {0, 20}}},  // wanted order kept
             {{{0, 20}, {10, 30}}, {}, {{0, 20}, {10, 30}}},  // overlapping wanted stay overlapping
         }) {
        EXPECT_EQ(subtract_ranges(c.wanted, c.covered), c.expected);
    }
}

TEST(UnionRanges, MergesOverlappingAndTouching) {
    EXPECT_EQ(union_ranges({{0, 10}, {20, 30}}, {{10, 20}}), (R{{0, 30}}));
    EXPECT_EQ(union_ranges({}, {{5, 5}}), R{});
    EXPECT_EQ(union_ranges({{40, 50}, {0, 5}}, {{3, 8}, {9, 9}, {45, 60}}), (R{{0, 8}, {40, 60}}));
    // The piece from 5 to 6 is in neither range, so they stay apart.
    EXPECT_EQ(union_ranges({{0, 5}}, {{6, 7}}), (R{{0, 5}, {6, 7}}));
}

}  // namespace
}  // namespace vorlane::pipeline::chunking
