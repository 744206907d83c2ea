// Face follow over synthetic paths: the key writer's holds, the dead zone,
// jumps, gaps, cuts and switches of person, and a property test over random
// paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pipeline/plan/follow.h"
#include "pipeline/plan/follow_tracks.h"
#include "pipeline/plan_paths.h"

namespace vorlane::pipeline::plan::follow {
namespace {

using domain::plan::Ease;
using test::plan::box_at;
using test::plan::path;
using test::plan::still_path;

// A 9:16 window on a 1920x1080 source: crop 607.5 x 1080 px, dead zone
// 60.75 x 108 px.
constexpr double kAspect = 9.0 / 16.0;
constexpr double kW = 1920;
constexpr double kH = 1080;

// The key's cx for a face centred at source fraction x (no clamping needed
// for 0.2 .. 0.8).
double cx_of(float x) { return static_cast<double>(x); }

std::string describe(const std::vector<PlanKey>& keys) {
    std::string s;
    for (const auto& k : keys)
        s += std::to_string(k.t_ms) + ":" + std::to_string(k.view.cx) + ":" + std::to_string(int(k.ease)) + " ";
    return s;
}

TEST(FaceFollowCrop, WindowInsideTheSource) {
    const Crop tall = crop_for(kAspect, kW, kH);
    EXPECT_DOUBLE_EQ(tall.w, 607.5);
    EXPECT_DOUBLE_EQ(tall.h, 1080);
    const Crop same = crop_for(kW / kH, kW, kH);
    EXPECT_DOUBLE_EQ(same.w, kW);
    EXPECT_DOUBLE_EQ(same.h, kH);
    const Crop wide = crop_for(4.0, kW, kH);
    EXPECT_DOUBLE_EQ(wide.w, kW);
    EXPECT_DOUBLE_EQ(wide.h, 480);
}

// The main behaviours as one table: each case is a set of paths, a followed
// person and the keys expected (time, cx, ease).
struct KeyCase {
    std::string name;
    std::vector<PersonPath> paths;
    std::uint64_t person;
    std::int64_t start, end;
    std::vector<std::tuple<std::int64_t, double, Ease>> want;
};

std::vector<KeyCase> key_cases() {
    std::vector<KeyCase> cases;
    const float a = 0.3f;                       // 576 px
    const float drift = a + 50.0f / 1920.0f;    // 50 px to the side: inside the dead zone
    const float jump = a + 200.0f / 1920.0f;    // 200 px to the side: outside it

    cases.push_back({"still face gives one key", {still_path(1, -100, 10'100, a)}, 1, 0, 10'000, {{0, cx_of(a), Ease::Linear}}});

    cases.push_back({"drift inside the dead zone gives no key",
                     {path(1, -100, 10'100, 100, [&](std::int64_t t) { return a + (drift - a) * float(std::max<std::int64_t>(t, 0)) / 10'000.0f; })},
                     1, 0, 10'000, {{0, cx_of(a), Ease::Linear}}});

    cases.push_back({"a jump keys then settles",
                     {path(1, -100, 10'100, 100, [&](std::int64_t t) { return t < 5000 ? a : jump; })},
                     1, 0, 10'000,
                     {{0, cx_of(a), Ease::Linear}, {4750, cx_of(a), Ease::Linear}, {5000, cx_of(jump), Ease::Linear}}});

    {
        // No face between 4000 and 4400: the camera holds, then moves to
        // where the face is seen again; nothing at a guessed position.
        PersonPath p = still_path(1, -100, 4000, a);
        PersonPath after = still_path(1, 4400, 10'100, jump);
        p.points.insert(p.points.end(), after.points.begin(), after.points.end());
        cases.push_back({"a short gap holds", {p}, 1, 0, 10'000,
                         {{0, cx_of(a), Ease::Linear}, {4250, cx_of(a), Ease::Linear}, {4500, cx_of(jump), Ease::Linear}}});
    }
    {
        // A cut of the person's own track between two points: one key at the
        // cut with ease none, on the box after it.
        PersonPath p = path(1, -100, 10'100, 100, [&](std::int64_t t) { return t < 5000 ? a : jump; });
        p.cuts = {4950};
        cases.push_back({"a path cut keys without easing", {p}, 1, 0, 10'000,
                         {{0, cx_of(a), Ease::Linear}, {4750, cx_of(a), Ease::Linear}, {4950, cx_of(jump), Ease::None}}});
    }
    {
        // P until a camera cut at 5000, then only Q: the camera switches at
        // the cut without easing.
        PersonPath p = still_path(1, -100, 4900, a);
        p.cuts = p.camera_cuts = {5000};
        PersonPath q = still_path(2, 5000, 10'100, 0.7f);
        q.cuts = q.camera_cuts = {5000};
        cases.push_back({"a switch at a camera cut does not ease", {p, q}, 1, 0, 10'000,
                         {{0, cx_of(a), Ease::Linear}, {4750, cx_of(a), Ease::Linear}, {5000, cx_of(0.7f), Ease::None}}});
    }
    {
        // P hidden for 1 s while Q is on screen, no camera cut nearby: the
        // camera holds on P and never shows Q.
        PersonPath p = still_path(1, -100, 4000, a);
        PersonPath back = still_path(1, 5000, 10'100, a);
        p.points.insert(p.points.end(), back.points.begin(), back.points.end());
        cases.push_back({"a short absence keeps the person", {p, still_path(2, -100, 10'100, 0.7f)}, 1, 0, 10'000,
                         {{0, cx_of(a), Ease::Linear}}});
    }
    cases.push_back({"nobody at all gives no key", {}, 1, 0, 10'000, {}});
    cases.push_back({"the followed person has no path and nobody else is seen",
                     {PersonPath{.person_id = 2, .is_primary = false, .points = {}, .cuts = {}, .camera_cuts = {}}},
                     1, 0, 10'000, {}});
    cases.push_back({"points only before the range: the nearest box", {[] {
                         PersonPath p;
                         p.person_id = 1;
                         p.points = {{-3000, box_at(0.6f, 0.4f)}, {-2000, box_at(0.3f, 0.4f)}};
                         return p;
                     }()},
                     1, 0, 10'000, {{0, cx_of(0.3f), Ease::Linear}}});
    return cases;
}

TEST(FaceFollowKeys, Table) {
    for (const KeyCase& c : key_cases()) {
        SCOPED_TRACE(c.name);
        const auto keys = follow_keys(c.paths, c.person, c.start, c.end, kAspect, kW, kH);
        ASSERT_EQ(keys.size(), c.want.size()) << describe(keys);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].t_ms, std::get<0>(c.want[i])) << i;
            EXPECT_NEAR(keys[i].view.cx, std::get<1>(c.want[i]), 1e-6) << i;
            EXPECT_EQ(keys[i].ease, std::get<2>(c.want[i])) << i;
            EXPECT_EQ(keys[i].view.zoom, 1.0);
            EXPECT_FALSE(keys[i].view.aspect.has_value());
        }
    }
}

TEST(FaceFollowKeys, WindowOfTheSourceAspectNeverMoves) {
    PersonPath p = path(1, -100, 10'100, 100, [](std::int64_t t) { return 0.2f + 0.6f * float(t) / 10'000.0f; });
    const auto keys = follow_keys(std::vector{p}, 1, 0, 10'000, kW / kH, kW, kH);
    ASSERT_FALSE(keys.empty());
    for (const auto& k : keys) {
        EXPECT_EQ(k.view.cx, 0.5);
        EXPECT_EQ(k.view.cy, 0.5);
    }
}

TEST(FaceFollowKeys, CameraClampsAtTheSourceEdge) {
    // A face at the very left: the crop stops at the edge (cx = half_w).
    const auto keys = follow_keys(std::vector{still_path(1, -100, 5100, 0.02f)}, 1, 0, 5000, kAspect, kW, kH);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_DOUBLE_EQ(keys[0].view.cx, 607.5 * 0.5 / 1920);
}

TEST(BboxAt, InterpolatesExceptAcrossCuts) {
    const std::vector<PersonPathPoint> pts = {{0, {0.0f, 0, 0.1f, 0.1f}}, {100, {0.2f, 0, 0.1f, 0.1f}},
                                              {200, {0.4f, 0, 0.1f, 0.1f}}};
    const std::vector<std::int64_t> none;
    EXPECT_FALSE(bbox_at({}, 5, none).has_value());
    EXPECT_FLOAT_EQ(bbox_at(pts, -50, none)->x, 0.0f);
    EXPECT_FLOAT_EQ(bbox_at(pts, 500, none)->x, 0.4f);
    EXPECT_FLOAT_EQ(bbox_at(pts, 50, none)->x, 0.1f);
    EXPECT_FLOAT_EQ(bbox_at(pts, 150, none)->x, 0.3f);

    const std::vector<std::int64_t> cut{60};
    EXPECT_FLOAT_EQ(bbox_at(pts, 50, cut)->x, 0.0f) << "before the cut: the earlier box";
    EXPECT_FLOAT_EQ(bbox_at(pts, 60, cut)->x, 0.2f) << "at the cut: the later box";
    EXPECT_FLOAT_EQ(bbox_at(pts, 150, cut)->x, 0.3f) << "a cut elsewhere changes nothing";

    // A camera cut between the points wins over a plain cut.
    const std::vector<std::int64_t> camera{30};
    EXPECT_FLOAT_EQ(bbox_at(pts, 40, cut, std::span<const std::int64_t>(camera))->x, 0.2f);
    EXPECT_FLOAT_EQ(bbox_at(pts, 40, cut)->x, 0.0f);
}

TEST(VisibleIntervals, RunsSplitOnGapsAndSnapToCuts) {
    EXPECT_TRUE(visible_intervals(nullptr, 0, 1000).empty());

    PersonPath p;
    p.person_id = 1;
    for (std::int64_t t : {1000, 1300, 1600, 2000, 2300}) p.points.push_back({t, box_at(0.5f, 0.5f)});
    // 1600 -> 2000 is a 400 ms gap: two runs; 300 ms gaps stay in one run.
    EXPECT_EQ(visible_intervals(&p, 0, 10'000), (std::vector<Interval>{{1000, 1600}, {2000, 2300}}));
    // Clipped to the range; a run that ends up empty is dropped.
    EXPECT_EQ(visible_intervals(&p, 1200, 2000), (std::vector<Interval>{{1200, 1600}}));

    p.cuts = {900, 950, 1800, 2550};
    // 1000 snaps to the nearer of 900 and 950, 1600 and 2000 both to 1800,
    // 2300 to 2550 (each within 300 ms).
    EXPECT_EQ(visible_intervals(&p, 0, 10'000), (std::vector<Interval>{{950, 1800}, {1800, 2550}}));
    // Equally near cuts: the first wins.
    p.cuts = {800, 1200};
    EXPECT_EQ(visible_intervals(&p, 0, 10'000).front().start_ms, 800);
}

// The visibility rule written out plainly over all points, against the
// searching version, on random paths and ranges.
std::vector<Interval> visible_by_the_rule(const PersonPath& p, std::int64_t start, std::int64_t end) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::size_t i = 0; i < p.points.size(); ++i) {
        if (i == 0 || p.points[i].ts_ms - p.points[i - 1].ts_ms > 300)
            runs.push_back({p.points[i].ts_ms, p.points[i].ts_ms});
        else
            runs.back().second = p.points[i].ts_ms;
    }
    auto nearest = [&](std::int64_t target, auto ok) {
        std::optional<std::int64_t> best;
        for (std::int64_t c : p.cuts)
            if (ok(c) && std::llabs(c - target) <= 300 && (!best || std::llabs(c - target) < std::llabs(*best - target)))
                best = c;
        return best;
    };
    std::vector<Interval> out;
    for (auto [m, l] : runs) {
        const std::int64_t s = nearest(m, [&](std::int64_t c) { return c < l; }).value_or(m);
        const std::int64_t e = nearest(l, [&](std::int64_t c) { return c > s; }).value_or(l);
        const Interval iv{std::max(s, start), std::min(e, end)};
        if (iv.start_ms < iv.end_ms) out.push_back(iv);
    }
    return out;
}

TEST(VisibleIntervals, PropertyMatchesTheRuleOverAllPoints) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> gap(50, 700);
    std::uniform_int_distribution<int> coin(0, 99);
    for (int round = 0; round < 300; ++round) {
        PersonPath p;
        p.person_id = 1;
        for (std::int64_t t = -3000 + coin(rng) * 10; t < 40'000; t += coin(rng) < 80 ? 100 : gap(rng) * 4) {
            p.points.push_back({t, box_at(0.5f, 0.5f)});
            if (coin(rng) < 8) p.cuts.push_back(t + coin(rng) * 6 - 300);
        }
        std::sort(p.cuts.begin(), p.cuts.end());
        p.cuts.erase(std::unique(p.cuts.begin(), p.cuts.end()), p.cuts.end());
        const std::int64_t start = coin(rng) * 200;
        const std::int64_t end = start + coin(rng) * 300;
        ASSERT_EQ(visible_intervals(&p, start, end), visible_by_the_rule(p, start, end))
            << "round " << round << " range " << start << ".." << end;
    }
}

// Requests inside a covered range clip intervals read a stretch at a time:
// over random paths of more than two stretches, mostly forward parts (as
// speaker follow asks them),
// some steps back and some requests outside the cover, each must equal the
// intervals read for the request alone.
TEST(VisibleIntervals, CoveredRequestsMatchSingleRequests) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> coin(0, 99);
    for (int round = 0; round < 25; ++round) {
        std::vector<PersonPath> paths(2);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            PersonPath& p = paths[i];
            p.person_id = i + 1;
            for (std::int64_t t = -2000 + coin(rng) * 10; t < 700'000; t += coin(rng) < 85 ? 100 : 100 + coin(rng) * 8) {
                p.points.push_back({t, box_at(0.5f, 0.5f)});
                if (coin(rng) < 3) p.cuts.push_back(t + coin(rng) * 6 - 300);
            }
            std::sort(p.cuts.begin(), p.cuts.end());
            p.cuts.erase(std::unique(p.cuts.begin(), p.cuts.end()), p.cuts.end());
        }
        const std::int64_t from = coin(rng) * 100;
        const std::int64_t to = 690'000 - coin(rng) * 100;
        Tracks tracks(paths);
        tracks.cover(from, to);
        std::int64_t at = from;
        while (at < to) {
            std::int64_t start = at;
            std::int64_t end = std::min(to, at + 200 + coin(rng) * 300);
            if (coin(rng) < 10) start = std::max(from, start - coin(rng) * 500);  // a step back
            if (coin(rng) < 5) end = to + coin(rng) * 50;                         // past the cover
            for (std::size_t i = 0; i < paths.size(); ++i)
                ASSERT_EQ(tracks.intervals(i, start, end), visible_intervals(&paths[i], start, end))
                    << "round " << round << " path " << i << " range " << start << ".." << end;
            at = std::min(end, to) + 1;
        }
    }
}

TEST(SubjectIn, MostSpeakingTimeThenSmallerId) {
    const std::vector<SpeakerTurn> turns = {{0, 2}, {5000, 1}};
    EXPECT_EQ(subject_in(turns, 0, 10'000), 1u) << "5000 ms each: the smaller id";
    EXPECT_EQ(subject_in(turns, 0, 6000), 2u);
    EXPECT_EQ(subject_in(turns, 7000, 9000), 1u) << "the last turn is open-ended";
    const std::vector<SpeakerTurn> late = {{5000, 3}, {6000, 4}};
    EXPECT_EQ(subject_in(late, 0, 1000), 3u) << "no overlap: the first turn's person";
}

TEST(PickSubject, FirstUntakenByAppearance) {
    const std::vector<PersonPath> paths = {still_path(1, 3000, 4000, 0.5f), still_path(2, 1000, 4000, 0.5f),
                                           still_path(3, 2000, 4000, 0.5f)};
    EXPECT_EQ(pick_subject({}, {}), std::nullopt);
    EXPECT_EQ(pick_subject(paths, {}), 2u);
    EXPECT_EQ(pick_subject(paths, std::vector<std::uint64_t>{2}), 3u);
    EXPECT_EQ(pick_subject(paths, std::vector<std::uint64_t>{1, 2, 3}), 2u) << "all taken: the first anyway";
}

// Random paths of three people with gaps, jumps and cuts: keys ascend,
// stay inside the range and keep the crop inside the source.
TEST(FaceFollowKeys, PropertyAscendingAndInsideTheFrame) {
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> pos(0.0f, 1.0f);
    std::uniform_int_distribution<int> coin(0, 99);
    for (int round = 0; round < 60; ++round) {
        std::vector<PersonPath> paths;
        for (std::uint64_t person = 1; person <= 3; ++person) {
            PersonPath p;
            p.person_id = person;
            float x = pos(rng);
            float y = pos(rng);
            for (std::int64_t t = -200; t <= 30'200; t += 100) {
                if (coin(rng) < 3) t += 100 * (1 + coin(rng) % 20);  // a gap
                if (coin(rng) < 5) {
                    x = pos(rng);
                    y = pos(rng);
                    if (coin(rng) < 50) {
                        p.cuts.push_back(t);
                        if (coin(rng) < 50) p.camera_cuts.push_back(t);
                    }
                }
                p.points.push_back({t, {x - 0.05f, y - 0.05f, 0.1f, 0.1f}});
            }
            paths.push_back(std::move(p));
        }
        const double aspect = std::vector<double>{9.0 / 16, 1.0, 4.0 / 5, 16.0 / 9, 3.0}[round % 5];
        const Crop crop = crop_for(aspect, kW, kH);
        const double hw = crop.w * 0.5 / kW;
        const double hh = crop.h * 0.5 / kH;
        const std::int64_t start = 1000 * (round % 7);
        const std::int64_t end = 30'000 - 500 * (round % 5);
        const auto keys = follow_keys(paths, 1 + round % 3, start, end, aspect, kW, kH);
        ASSERT_FALSE(keys.empty()) << round;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " key " << i);
            if (i > 0) {
                EXPECT_GT(keys[i].t_ms, keys[i - 1].t_ms);
            }
            EXPECT_GE(keys[i].t_ms, start);
            EXPECT_LE(keys[i].t_ms, end);
            EXPECT_GE(keys[i].view.cx, std::min(hw, 1 - hw) - 1e-12);
            EXPECT_LE(keys[i].view.cx, std::max(hw, 1 - hw) + 1e-12);
            EXPECT_GE(keys[i].view.cy, std::min(hh, 1 - hh) - 1e-12);
            EXPECT_LE(keys[i].view.cy, std::max(hh, 1 - hh) + 1e-12);
        }
    }
}

}  // namespace
}  // namespace vorlane::pipeline::plan::follow
