/*
 * Checks how face tracks become one path per person within a time window, and which times on that
 * path count as cuts. Small builders make tracks from bare times, and a table passes them to
 * person_paths and compares the cuts and camera cuts of each person. Separate tests cover the
 * points around the window, the merging of several tracks of one person, the primary flag, and
 * times at the ends of the 64-bit range. The last test covers gap_limit_ms, which derives from a
 * sample rate the kind of limit the other tests pass as max_gap.
 */
#include "domain/person_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vorlane::domain::faces;
using i64 = std::int64_t;

constexpr i64 kMin = std::numeric_limits<i64>::min();
constexpr i64 kMax = std::numeric_limits<i64>::max();

// Boxes differ in their first value alone, which lets a test tell which track a point came from.
FaceBox box(float x) { return {x, 0.1f, 0.2f, 0.3f}; }

// A track whose smoothed path has a point at each of `times`.
FaceTrack track(std::uint64_t person, std::vector<i64> times, bool primary = false) {
    FaceTrack t;
    t.person_id = person;
    t.is_primary = primary;
    for (i64 ts : times) t.path.push_back({ts, box(0.5f)});
    return t;
}

struct Expected {
    std::uint64_t person_id;
    std::vector<i64> cuts;
    // Cuts that bridge a gap between two spans or were moved onto a scene cut. In this table each
    // of them also appears in cuts.
    std::vector<i64> camera_cuts;
};

struct CutCase {
    std::string name;
    std::vector<FaceTrack> tracks;
    i64 start_ms;
    i64 end_ms;
    // May be unsorted and hold duplicates; one case passes 9000, 1950, 500, 1950.
    std::vector<i64> scene_cuts;
    i64 max_gap;
    std::vector<Expected> expected;
};

TEST(PersonPaths, CutAndCameraCutTable) {
    // With a limit of 375, the gap from 1800 to 2000 between two persons becomes one cut at its
    // middle, 1900, for both of them, and a scene cut at 1950 draws it there. The middle rounds
    // down: 2000 to 2375 gives 2187. A gap of 376 stays open, leaving a plain exit at 2000 and
    // entry at 2376. An entry at the window start 2000 is dropped, but stays once a scene cut has
    // moved it to 2200.
    const std::vector<CutCase> cases = {
        {"two persons hand over, no scene cut",
         {track(1, {2000, 6000}), track(2, {0, 1800})}, 0, 10000, {}, 375,
         {{1, {1900, 6000}, {1900}}, {2, {1900}, {1900}}}},
        {"two persons hand over at a scene cut",
         {track(1, {2000, 6000}), track(2, {0, 1800})}, 0, 10000, {1950}, 375,
         {{1, {1950, 6000}, {1950}}, {2, {1950}, {1950}}}},
        {"short gap between own tracks is bridged at its middle",
         {track(1, {0, 4000}), track(1, {4200, 9000})}, 1000, 8000, {}, 375,
         {{1, {4100}, {4100}}}},
        {"short gap snaps to a scene cut near it",
         {track(1, {0, 4000}), track(1, {4200, 9000})}, 1000, 8000, {4350}, 375,
         {{1, {4350}, {4350}}}},
        {"equally near scene cuts: the earlier wins",
         {track(1, {1000, 5000})}, 0, 10000, {900, 1100}, 375,
         {{1, {900, 5000}, {900}}}},
        {"lone track: plain entry and exit",
         {track(1, {2000, 6000})}, 0, 10000, {}, 375,
         {{1, {2000, 6000}, {}}}},
        {"entry at the window start is dropped",
         {track(1, {2000, 6000})}, 2000, 10000, {}, 375,
         {{1, {6000}, {}}}},
        {"entry at the window start moved to a later scene cut stays",
         {track(1, {2000, 6000})}, 2000, 10000, {2200}, 375,
         {{1, {2200, 6000}, {2200}}}},
        {"exit moved onto the window end stays",
         {track(1, {1000, 5800})}, 0, 6000, {6000}, 375,
         {{1, {1000, 6000}, {6000}}}},
        {"touching tracks give no cut",
         {track(1, {1000, 2000}), track(1, {2000, 4000})}, 0, 10000, {}, 375,
         {{1, {1000, 4000}, {}}}},
        {"gap of exactly max_gap is bridged",
         {track(1, {1000, 2000}), track(1, {2375, 4000})}, 0, 10000, {}, 375,
         {{1, {1000, 2187, 4000}, {2187}}}},
        {"gap of max_gap + 1 is an exit and an entry",
         {track(1, {1000, 2000}), track(1, {2376, 4000})}, 0, 10000, {}, 375,
         {{1, {1000, 2000, 2376, 4000}, {}}}},
        {"exit uses the span that sorts last by start",
         {track(1, {1000, 8000}), track(1, {2000, 3000})}, 0, 10000, {}, 375,
         {{1, {1000, 3000}, {}}}},
        {"unsorted scene cuts with duplicates are searched correctly",
         {track(1, {2000, 6000}), track(2, {0, 1800})}, 0, 10000, {9000, 1950, 500, 1950}, 375,
         {{1, {1950, 6000}, {1950}}, {2, {1950}, {1950}}}},
        {"max_gap below 1 counts as 1",
         {track(1, {1000, 2000}), track(1, {2001, 4000})}, 0, 10000, {}, 0,
         {{1, {1000, 2000, 4000}, {2000}}}},
        {"persons come out in ascending id",
         {track(9, {100, 200}), track(3, {300, 400})}, 0, 1000, {}, 375,
         {{3, {250, 400}, {250}}, {9, {100, 250}, {250}}}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto paths = person_paths(c.tracks, c.start_ms, c.end_ms, c.scene_cuts, c.max_gap);
        // A wrong count must end the test here, because the loop indexes expected by the position
        // in paths.
        ASSERT_EQ(paths.size(), c.expected.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(paths[i].person_id, c.expected[i].person_id);
            EXPECT_EQ(paths[i].cuts, c.expected[i].cuts);
            EXPECT_EQ(paths[i].camera_cuts, c.expected[i].camera_cuts);
        }
    }
}

std::vector<i64> times_of(const PersonPath& p) {
    std::vector<i64> out;
    for (const auto& point : p.points) out.push_back(point.ts_ms);
    return out;
}

TEST(PersonPaths, PointsAroundAndInsideTheWindow) {
    // Entirely before, entirely after, across without inside, inside.
    std::vector<FaceTrack> tracks = {
        track(1, {100, 200, 300}),
        track(2, {5100, 5200}),
        track(3, {500, 900, 5050, 5500}),
        track(4, {900, 1000, 3000, 5000, 6000, 7000}),
    };
    // Both window ends are inclusive, and a path also takes the last point before the window and
    // the first one after it. Person 4 therefore keeps 900 and 6000 but not 7000. Person 3 has
    // nothing inside, yet gets a path from 900 and 5050 because the track runs across the window.
    // Persons 1 and 2 have points on one side only and get none.
    auto paths = person_paths(tracks, 1000, 5000, {}, 375);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].person_id, 3u);
    EXPECT_EQ(times_of(paths[0]), (std::vector<i64>{900, 5050}));
    EXPECT_EQ(paths[1].person_id, 4u);
    EXPECT_EQ(times_of(paths[1]), (std::vector<i64>{900, 1000, 3000, 5000, 6000}));
}

TEST(PersonPaths, NothingInOrAcrossTheWindowGivesNoPath) {
    EXPECT_TRUE(person_paths({}, 0, 1000, {}, 375).empty());
    // One track ends before the window, one starts after it, and the last has no points at all.
    std::vector<FaceTrack> tracks = {track(1, {100}), track(2, {5000, 6000}), FaceTrack{}};
    EXPECT_TRUE(person_paths(tracks, 1000, 4000, {}, 375).empty());
}

TEST(PersonPaths, ObservationsServeWhenThePathIsEmptyAndEqualTimesKeepTrackOrder) {
    FaceTrack a = track(1, {1000, 2000});
    a.path[0].bbox = box(0.1f);
    FaceTrack b;  // raw detections only
    b.person_id = 1;
    b.observations = {{1000, box(0.2f), 0.9f}, {1500, box(0.3f), 0.8f}};
    // Both tracks belong to person 1 and have a point at 1000. The order of the vector settles the
    // tie, so the box of a must come first.
    auto paths = person_paths(std::vector<FaceTrack>{a, b}, 0, 3000, {}, 375);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(times_of(paths[0]), (std::vector<i64>{1000, 1000, 1500, 2000}));
    EXPECT_EQ(paths[0].points[0].bbox, box(0.1f));
    EXPECT_EQ(paths[0].points[1].bbox, box(0.2f));
    EXPECT_EQ(paths[0].points[2].bbox, box(0.3f));
}

TEST(PersonPaths, PrimaryOnlyFromContributingTracks) {
    // The primary track of person 1 lies wholly after the window, so its flag must not count. For
    // person 2 one flagged track among two inside the window is enough.
    std::vector<FaceTrack> tracks = {track(1, {20000, 30000}, true), track(1, {1000, 5000}),
                                     track(2, {2000, 3000}), track(2, {3500, 4000}, true)};
    auto paths = person_paths(tracks, 0, 10000, {}, 375);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_FALSE(paths[0].is_primary);
    EXPECT_TRUE(paths[1].is_primary);
}

TEST(PersonPaths, TimesAtTheLimitsOfInt64Saturate) {
    std::vector<FaceTrack> high = {track(1, {kMax - 10, kMax})};
    // The entry at kMax - 10 moves to the scene cut at kMax, where the exit already is, and the
    // two are reported once. Searching around kMax must not wrap past it.
    auto paths = person_paths(high, kMax - 100, kMax, std::vector<i64>{kMax}, kMax);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].cuts, (std::vector<i64>{kMax}));
    EXPECT_EQ(paths[0].camera_cuts, (std::vector<i64>{kMax}));

    std::vector<FaceTrack> low = {track(1, {kMin, kMin + 5}), track(2, {kMax})};
    // The entry at kMin is the window start and is dropped, which leaves the exit at kMin + 5. The
    // distance from there to kMax exceeds the range of i64, so computing it by plain subtraction
    // would overflow.
    paths = person_paths(low, kMin, kMax, {}, kMax);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].cuts, (std::vector<i64>{kMin + 5}));
    EXPECT_TRUE(paths[0].camera_cuts.empty());
    // The other person's span is farther away than any gap limit can reach.
    EXPECT_EQ(paths[1].cuts, (std::vector<i64>{kMax}));
    EXPECT_TRUE(paths[1].camera_cuts.empty());

    // A gap of kMax is bridged at its middle without overflowing.
    std::vector<FaceTrack> wide = {track(1, {kMin / 2}), track(1, {kMax / 2})};
    // The gap from -2^62 to 2^62 - 1 is exactly kMax. Half of it, rounded down, is 2^62 - 1, and
    // added to the start that gives -1.
    paths = person_paths(wide, kMin, kMax, {}, kMax);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].cuts, (std::vector<i64>{kMin / 2, -1, kMax / 2}));
    EXPECT_EQ(paths[0].camera_cuts, (std::vector<i64>{-1}));
}

TEST(PersonPaths, GapLimitFromSampleRate) {
    struct Case {
        float fps;
        i64 gap;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Ordinary rates give 3000 / fps rounded to the nearest integer: 7 gives 428.57, so 429, and
    // 16 gives 187.5, so 188. The result stays between 1 and 6000: 0.3 would give 10000 and is
    // held at 6000. Zero, negative and NaN rates also give 6000.
    for (Case c : {Case{8.0f, 375}, Case{25.0f, 120}, Case{7.0f, 429}, Case{16.0f, 188},
                   Case{0.0f, 6000}, Case{0.3f, 6000}, Case{-4.0f, 6000}, Case{nan, 6000},
                   Case{1e9f, 1}, Case{inf, 1}}) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(gap_limit_ms(c.fps), c.gap);
    }
}

}  // namespace
