// Speaker turns from face and speaker analyses, speaker follow over scenes
// and parts, and the follows of a layout's windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/plan/speaker.h"
#include "pipeline/plan/speaker_follow.h"
#include "pipeline/plan_paths.h"

namespace vorlane::pipeline::plan {
namespace {

using domain::TimeRange;
using domain::faces::PersonPath;
using domain::active_speaker::SpeakerAnalysis;
using domain::active_speaker::SpeakerTrack;
using domain::faces::FaceAnalysis;
using domain::faces::FaceTrack;
using domain::plan::Ease;
using domain::plan::NormRect;
using follow::SpeakerSpan;
using follow::SpeakerTurn;
using layout::WindowIntent;
using test::plan::still_path;

FaceTrack track(std::uint64_t person, std::int64_t from, std::int64_t to) {
    FaceTrack t;
    t.id = person;
    t.person_id = person;
    for (std::int64_t ts = from; ts <= to; ts += 500) t.path.push_back({ts, test::plan::box_at(0.5f, 0.5f)});
    return t;
}

// Scores every 100 ms over [0, until): `score(person, t)`.
SpeakerAnalysis scores(std::vector<std::uint64_t> persons, std::int64_t until,
                       const std::function<float(std::uint64_t, std::int64_t)>& score) {
    SpeakerAnalysis a;
    for (std::uint64_t p : persons) {
        SpeakerTrack t;
        t.track_id = p;
        t.person_id = p;
        for (std::int64_t ts = 0; ts < until; ts += 100) t.scores.push_back({ts, score(p, ts)});
        a.tracks.push_back(std::move(t));
    }
    return a;
}

TEST(SubjectTimeline, LeadByScreenTimeThenScores) {
    FaceAnalysis faces;
    const std::vector<TimeRange> range{{0, 10'000}};
    EXPECT_TRUE(speaker::subject_timeline(range, faces, nullptr).empty()) << "no tracks";

    faces.tracks = {track(7, 0, 10'000)};
    EXPECT_EQ(speaker::subject_timeline(range, faces, nullptr), (std::vector<SpeakerTurn>{{0, 7}}));
    EXPECT_TRUE(speaker::subject_timeline({}, faces, nullptr).empty()) << "no ranges";
    EXPECT_TRUE(speaker::subject_timeline(std::vector<TimeRange>{{20'000, 30'000}}, faces, nullptr).empty())
        << "nobody on screen in the range";

    faces.tracks = {track(3, 0, 5000), track(4, 5000, 10'000)};
    EXPECT_EQ(speaker::subject_timeline(range, faces, nullptr).front().person_id, 4u) << "equal: larger id";

    // A track without a path counts by its observations.
    FaceTrack seen;
    seen.person_id = 9;
    seen.observations = {{0, {}, 1}, {9000, {}, 1}};
    faces.tracks = {track(3, 0, 5000), seen};
    EXPECT_EQ(speaker::subject_timeline(range, faces, nullptr).front().person_id, 9u);
}

TEST(SubjectTimeline, AlternatingSpeakersTakeTurns) {
    FaceAnalysis faces;
    faces.tracks = {track(1, 0, 12'000), track(2, 0, 12'000)};
    // Person 1 speaks in even 2-second blocks, person 2 in odd ones.
    const auto alternating = scores({1, 2}, 12'000, [](std::uint64_t p, std::int64_t t) {
        const bool ones = (t / 2000) % 2 == 0;
        return (p == 1) == ones ? 0.9f : 0.1f;
    });
    const auto turns = speaker::subject_timeline(std::vector<TimeRange>{{0, 12'000}}, faces, &alternating);
    // The default is person 2 (equal screen time, larger id); person 1 takes
    // over at once, then every 2 s.
    EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 2}, {0, 1}, {2000, 2}, {4000, 1}, {6000, 2}, {8000, 1},
                                               {10'000, 2}}));

    const auto exactly = scores({1}, 12'000, [](std::uint64_t, std::int64_t) { return 0.55f; });
    EXPECT_EQ(speaker::subject_timeline(std::vector<TimeRange>{{0, 12'000}}, faces, &exactly).size(), 1u)
        << "0.55 never wins";

    // One sample 401 ms from every grid time says nothing; 400 ms is heard.
    SpeakerAnalysis far;
    far.tracks.push_back(SpeakerTrack{1, 1, {{651, 0.9f}}, 0.9f});
    EXPECT_EQ(speaker::subject_timeline(std::vector<TimeRange>{{0, 500}}, faces, &far).size(), 1u);
    far.tracks[0].scores = {{650, 0.9f}};
    EXPECT_EQ(speaker::subject_timeline(std::vector<TimeRange>{{0, 500}}, faces, &far),
              (std::vector<SpeakerTurn>{{0, 2}, {250, 1}}));
}

TEST(SubjectTimeline, RangesOfAnyWidthStepOnlyWhereScoresReach) {
    FaceAnalysis faces;
    faces.tracks = {track(1, 0, 2'000'000), track(2, 0, 2'000'000)};
    // Two islands of scores, a quarter of an hour apart.
    SpeakerAnalysis islands;
    islands.tracks.push_back(SpeakerTrack{1, 1, {{10'000, 0.9f}}, 0.9f});
    islands.tracks.push_back(SpeakerTrack{2, 2, {{1'000'000, 0.9f}}, 0.9f});
    // On the grid of the range's start (37 + 250 k): the first grid time
    // within 400 ms of each sample.
    const std::vector<SpeakerTurn> expected{{37, 2}, {9787, 1}, {999'787, 2}};
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const std::int64_t end : {std::int64_t{2'000'000}, kMax - 1, kMax})
        EXPECT_EQ(speaker::subject_timeline(std::vector<TimeRange>{{37, end}}, faces, &islands), expected) << end;
    // From the lowest start the grid is another one, and the walk still
    // ends at once.
    const auto whole = speaker::subject_timeline(std::vector<TimeRange>{{kMin, kMax}}, faces, &islands);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].start_ms, kMin);
    EXPECT_LE(std::abs(whole[1].start_ms - 10'000), 400);
    // Samples at the very limits do not wrap the arithmetic around.
    SpeakerAnalysis edges;
    edges.tracks.push_back(SpeakerTrack{1, 1, {{kMin, 0.9f}, {kMax, 0.9f}}, 0.9f});
    EXPECT_EQ(speaker::subject_timeline(std::vector<TimeRange>{{kMin, kMax}}, faces, &edges).size(), 2u);
}

// Parts of a range: scenes at camera cuts, split at turns at least 300 ms
// from the edges, short parts merged.
TEST(SpeakerSpans, ScenesPartsAndShortParts) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> camera_cuts;
        std::vector<SpeakerTurn> turns;
        std::vector<SpeakerSpan> want;
    };
    const std::vector<Case> cases = {
        {"one turn, one scene", {}, {{0, 1}}, {{0, 20'001, 1, true}}},
        {"turns split a scene", {}, {{0, 1}, {5000, 2}, {12'000, 1}},
         {{0, 5000, 1, true}, {5000, 12'000, 2, false}, {12'000, 20'001, 1, false}}},
        {"a turn 200 ms before a camera cut does not split there", {10'000}, {{0, 1}, {9800, 2}},
         {{0, 10'000, 1, true}, {10'000, 20'001, 2, true}}},
        {"a 1 s part inside a scene joins the one before", {}, {{0, 1}, {5000, 2}, {6000, 1}},
         {{0, 20'001, 1, true}}},
        {"a 1 s part opening a scene joins the next part", {5000}, {{0, 1}, {5000, 2}, {6000, 3}},
         {{0, 5000, 1, true}, {5000, 20'001, 3, true}}},
        // The speaker talks on across the cut at 5000 ms; the listener's
        // 700 ms turn after it must not take the speaker's opening part.
        {"a short opening part merged into a listener's brief turn goes to the speaker", {5000},
         {{0, 2}, {6300, 1}, {7000, 2}},
         {{0, 5000, 2, true}, {5000, 20'001, 2, true}}},
        {"a short opening part merged into the next speaker's long turn goes to that speaker", {5000},
         {{0, 2}, {6300, 1}},
         {{0, 5000, 2, true}, {5000, 20'001, 1, true}}},
        {"a 1 s scene stays", {5000, 6000}, {{0, 1}, {5000, 2}, {6000, 1}},
         {{0, 5000, 1, true}, {5000, 6000, 2, true}, {6000, 20'001, 1, true}}},
        {"camera cuts closer than 300 ms open one scene", {5000, 5200}, {{0, 1}},
         {{0, 5000, 1, true}, {5000, 20'001, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PersonPath p = still_path(1, 0, 20'000, 0.5f);
        p.cuts = p.camera_cuts = c.camera_cuts;
        EXPECT_EQ(follow::speaker_spans(std::vector{p}, c.turns, 0, 20'000), c.want);
    }
    EXPECT_TRUE(follow::speaker_spans({}, {}, 0, 1000).empty());
}

TEST(SpeakerFollow, CutsHardToEachNewSpeaker) {
    const std::vector<PersonPath> paths = {still_path(1, -100, 12'100, 0.3f), still_path(2, -100, 12'100, 0.7f)};
    const std::vector<SpeakerTurn> turns = {{0, 1}, {3000, 2}, {6000, 1}, {9000, 2}};
    const auto keys = follow::speaker_follow_keys(paths, turns, 0, 12'000, 9.0 / 16, 1920, 1080);
    struct Want {
        std::int64_t t;
        double cx;
        Ease ease;
    };
    // Each part holds still on its speaker; the next part's first key jumps.
    const std::vector<Want> want = {
        {0, 0.3, Ease::Linear}, {3000, 0.7, Ease::None}, {6000, 0.3, Ease::None}, {9000, 0.7, Ease::None}};
    ASSERT_EQ(keys.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(keys[i].t_ms, want[i].t) << i;
        EXPECT_NEAR(keys[i].view.cx, want[i].cx, 1e-6) << i;
        EXPECT_EQ(keys[i].ease, want[i].ease) << i;
    }
    EXPECT_TRUE(follow::speaker_follow_keys(paths, {}, 0, 12'000, 9.0 / 16, 1920, 1080).empty());
}

TEST(PresetFollows, SubjectsByRankAndSpeakerWindows) {
    const std::vector<PersonPath> paths = {still_path(1, -100, 10'100, 0.2f), still_path(2, -100, 10'100, 0.5f),
                                           still_path(3, -100, 10'100, 0.8f)};
    // Person 3 speaks most, then person 1; person 2 never.
    const std::vector<SpeakerTurn> turns = {{0, 3}, {6000, 1}};
    const std::vector<NormRect> split = {{0, 0, 1, 0.5}, {0, 0.5, 1, 0.5}};
    const std::vector<WindowIntent> subjects = {WindowIntent::Subject, WindowIntent::Subject};
    auto follows = follow::preset_follows(split, subjects, paths, turns, 1080, 1920, 1920, 1080, 0, 10'000);
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(follows[0].index, 0u);
    EXPECT_EQ(follows[0].person_id, 3u);
    EXPECT_EQ(follows[1].index, 1u);
    EXPECT_EQ(follows[1].person_id, 1u);

    // Facecam: the full window follows the top speaker, the inset whoever
    // speaks.
    auto facecam = layout::preset_windows(layout::Layout::Facecam, 1080, 1920, 1920, 1080);
    std::vector<domain::plan::PlanWindow> windows{facecam[0].window, facecam[1].window};
    const std::vector<WindowIntent> intents{facecam[0].intent, facecam[1].intent};
    follows = follow::preset_follows(std::vector<NormRect>{windows[0].frame, windows[1].frame}, intents, paths, turns,
                                     1080, 1920, 1920, 1080, 0, 10'000);
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(follows[0].person_id, 3u);
    EXPECT_EQ(follows[1].index, 1u);
    EXPECT_EQ(follows[1].person_id, std::nullopt);

    follow::assign_preset_follows(windows, intents, paths, turns, 1080, 1920, 1920, 1080, 0, 10'000);
    ASSERT_TRUE(windows[0].keys.has_value());
    EXPECT_EQ(windows[0].src, windows[0].keys->front().view);
    EXPECT_NEAR(windows[0].src.cx, 0.8, 1e-6);

    // Larger windows rank first; missing intents are centre windows.
    const std::vector<NormRect> uneven = {{0, 0, 1, 0.3}, {0, 0.3, 1, 0.7}, {0, 0, 0.1, 0.1}};
    follows = follow::preset_follows(uneven, subjects, paths, turns, 1080, 1920, 1920, 1080, 0, 10'000);
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(follows[0].index, 1u);
    EXPECT_EQ(follows[0].person_id, 3u);
    EXPECT_EQ(follows[1].index, 0u);

    EXPECT_TRUE(follow::preset_follows(split, subjects, {}, turns, 1080, 1920, 1920, 1080, 0, 10'000).empty());
}

}  // namespace
}  // namespace vorlane::pipeline::plan
