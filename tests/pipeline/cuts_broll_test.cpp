// Cut snapping into silences, the snap distance setting, b-roll windows and
// the pieces of kept ranges.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/broll/broll.h"
#include "pipeline/cuts/cuts.h"
#include "support/testkit.h"

namespace vorlane::pipeline {
namespace {

using domain::BrollInsert;
using domain::TimeRange;
using domain::peaks::SilenceSpan;
using R = std::vector<TimeRange>;
using S = std::vector<SilenceSpan>;

// Runs the planning functions for cuts and b-roll on small tables of source times in milliseconds.
// The snap distance is read from the environment, and plan_cuts gets such a distance to move range
// edges into nearby silences. plan_windows turns requested inserts into sorted windows that don't
// overlap, and split_ranges cuts the kept ranges at the edges of such windows. The expected values
// fix the limits and the tie rules as well as the plain cases.
TEST(SnapWindow, ReadsTheSetting) {
    // Spaces around the number and a plus sign are accepted, and 0 is a valid value that turns
    // snapping off. A negative number, text without digits or a number too large for 64 bits gives
    // the default of 300.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 300}, {" 450 ", 450}, {"+450", 450}, {"0", 0}, {"-5", 300}, {"abc", 300}, {"+", 300},
        {"99999999999999999999", 300}};
    for (const auto& [value, want] : cases) {
        // Lives for one pass of the loop, so each value is set just for its own check.
        test::ScopedEnv env("VORLANE_CUT_SNAP_MS", value);
        EXPECT_EQ(cuts::snap_window_ms(), want) << value.value_or("(unset)");
    }
}

TEST(PlanCuts, Table) {
    struct Case {
        std::string name;
        R ranges;
        S silences;
        std::int64_t window;
        R want;
    };
    // The distance is measured to the silence, the target is its middle: 5000 lies inside
    // 4800-5400 and moves to 5100, while a silence from 5301 is 301 ms away and out of reach. When
    // the middle is farther than the window, the edge moves by the window only: 5000 + 300 = 5300
    // for the pause 5100-15'100. In the row about emptying, both edges of 5100-5200 would land on
    // 5200, so that range keeps its own.
    const std::vector<Case> cases = {
        {"one range never moves", {{1000, 5000}}, {{900, 1100}, {4900, 5100}}, 300, {{1000, 5000}}},
        {"end snaps to a silence midpoint", {{0, 5000}, {8000, 12'000}}, {{4800, 5400}}, 300,
         {{0, 5100}, {8000, 12'000}}},
        {"start snaps too", {{0, 5000}, {8000, 12'000}}, {{4800, 5400}, {7500, 7900}}, 300,
         {{0, 5100}, {7700, 12'000}}},
        {"301 ms away stays", {{0, 5000}, {8000, 12'000}}, {{5301, 5400}, {7000, 7699}}, 300,
         {{0, 5000}, {8000, 12'000}}},
        {"equally near: the first listed wins", {{0, 5000}, {8000, 12'000}}, {{4800, 4900}, {5100, 5300}}, 300,
         {{0, 4850}, {8000, 12'000}}},
        {"a silence covering the point wins over a nearer edge", {{0, 5000}, {8000, 12'000}},
         {{4000, 6000}, {5010, 5020}}, 300, {{0, 5000}, {8000, 12'000}}},
        {"window 0 moves nothing", {{0, 5000}, {8000, 12'000}}, {{4800, 5400}}, 0, {{0, 5000}, {8000, 12'000}}},
        {"a range that would empty keeps its own edges", {{0, 5000}, {5100, 5200}, {9000, 12'000}},
         {{5150, 5250}}, 300, {{0, 5000}, {5100, 5200}, {9000, 12'000}}},
        {"an overlap starts at the previous end", {{0, 5000}, {4800, 9000}}, {{4600, 4700}, {5100, 5300}}, 300,
         {{0, 5200}, {5200, 9000}}},
        // A long pause is entered only as far as the window reaches: the cut
        // never moves more than the window, toward the pause's middle.
        {"a cut before a 10 s pause moves into it by the window only", {{0, 5000}, {20'000, 25'000}},
         {{5100, 15'100}}, 300, {{0, 5300}, {20'000, 25'000}}},
        {"a cut after a 10 s pause moves back into it by the window only", {{0, 3000}, {15'200, 20'000}},
         {{5100, 15'100}}, 300, {{0, 3000}, {14'900, 20'000}}},
        {"a cut inside a 10 s pause moves toward its middle by the window", {{0, 6000}, {20'000, 25'000}},
         {{5100, 15'100}}, 300, {{0, 6300}, {20'000, 25'000}}},
        {"a cut near the middle of a long pause lands on the middle", {{0, 10'000}, {20'000, 25'000}},
         {{5100, 15'100}}, 300, {{0, 10'100}, {20'000, 25'000}}},
        {"a long pause among silences out of order", {{0, 5000}, {20'000, 25'000}},
         {{19'000, 19'500}, {5100, 15'100}}, 300, {{0, 5300}, {20'000, 25'000}}},
        {"silences out of order are still found", {{0, 5000}, {8000, 12'000}}, {{7500, 7900}, {4800, 5400}}, 300,
         {{0, 5100}, {7700, 12'000}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cuts::plan_cuts(c.ranges, c.silences, c.window), c.want) << c.name;
}

TEST(PlanCuts, OverlapThatWouldEmptyARangeRestoresBoth) {
    // Moving the second range's start behind the first one's snapped end
    // (5300) would leave it empty: the first range's end and the second's
    // start return to where they were; the second's end stays snapped.
    const R ranges = {{0, 5000}, {4000, 5100}, {9000, 12'000}};
    // The middle is 5300, exactly 300 from the first end and 200 from the second, so both are
    // within the window.
    const S silences = {{5100, 5500}};
    // The first two ranges overlap in the result as they did in the input; keeping that is
    // preferred to losing a range.
    EXPECT_EQ(cuts::plan_cuts(ranges, silences, 300), (R{{0, 5000}, {4000, 5300}, {9000, 12'000}}));
}

TEST(BrollWindows, Table) {
    const R ranges = {{0, 5000}, {8000, 10'000}};
    const std::set<std::string> known = {"a", "b"};
    struct Case {
        std::string name;
        std::vector<BrollInsert> inserts;
        std::vector<broll::BrollWindow> want;
    };
    // An insert is an asset, a start and a duration. Limits apply after clipping: b from 3500 to
    // 6000 is cut to 4000-5000 and its 1000 ms stay, while b from 2500 to 3700 keeps 700 ms after
    // a's end at 3000 and is dropped. A start of 6000 falls into the part removed between 5000 and
    // 8000.
    const std::vector<Case> cases = {
        {"700 ms is dropped", {{"a", 1000, 700}}, {}},
        {"ends at the range's end", {{"a", 9000, 2000}}, {{"a", 9000, 10'000}}},
        {"overlaps start where the earlier ends", {{"a", 1000, 3000}, {"b", 3500, 2500}},
         {{"a", 1000, 4000}, {"b", 4000, 5000}}},
        {"sorted by start", {{"b", 8200, 1000}, {"a", 100, 1000}}, {{"a", 100, 1100}, {"b", 8200, 9200}}},
        {"unknown asset or outside every range", {{"c", 1000, 2000}, {"a", 6000, 2000}}, {}},
        {"a negative duration is nothing", {{"a", 1000, -5}}, {}},
        {"what an overlap leaves under 800 ms is dropped", {{"a", 1000, 2000}, {"b", 2500, 1200}},
         {{"a", 1000, 3000}}},
    };
    for (const Case& c : cases) EXPECT_EQ(broll::plan_windows(c.inserts, ranges, known), c.want) << c.name;
}

TEST(SplitRanges, PiecesAtWindowEdges) {
    using broll::RangePiece;
    const std::vector<broll::BrollWindow> windows = {{"a", 9000, 10'000}, {"b", 20'200, 21'500}};
    // The last range is empty and must give no piece.
    const R ranges = {{0, 5000}, {8000, 12'000}, {20'000, 22'000}, {30'000, 30'000}};
    // A piece is start, end, whether a window covers it, and that window's index. The index is 0
    // for uncovered pieces too, so it means something only when the flag is true. For
    // 20'000-21'500 the midpoint is 20'750, inside 20'200-21'500, so the whole piece counts as
    // covered by window 1. The 500 ms left after it are long enough to stand alone.
    const std::vector<RangePiece> want = {
        {0, 5000, false, 0},
        {8000, 9000, false, 0},
        {9000, 10'000, true, 0},
        {10'000, 12'000, false, 0},
        // 20'200 is only 200 ms after the range start: no split there; the
        // piece's midpoint lies in window b.
        {20'000, 21'500, true, 1},
        {21'500, 22'000, false, 0},
    };
    EXPECT_EQ(broll::split_ranges(ranges, windows), want);
}

}  // namespace
}  // namespace vorlane::pipeline
