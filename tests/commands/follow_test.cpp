// The camera commands through the router, over analysis files written into
// a temporary artifacts root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "commands/follow.h"
#include "config/artifacts.h"
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "domain/shots.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
namespace artifacts = config::artifacts;
using app::test::call;
using artifacts::ArtifactKind;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kVideo = "0b9c3a52-54f4-4c07-9d0e-6b1f8e0a7c11";

// Makes a person who stands still, with one sample every 100 ms and both ends included. The box is
// 0.1 wide and starts 0.05 left of cx, so its centre is cx itself: 0.3 gives a box from 0.25 to
// 0.35. The tests compare that centre with the planned view's cx.
domain::faces::FaceTrack track(std::uint64_t person, float cx, std::int64_t from, std::int64_t to) {
    domain::faces::FaceTrack t;
    t.id = person;
    t.person_id = person;
    for (std::int64_t ts = from; ts <= to; ts += 100) {
        t.path.push_back({ts, {cx - 0.05f, 0.3f, 0.1f, 0.2f}});
        t.observations.push_back({ts, {cx - 0.05f, 0.3f, 0.1f, 0.2f}, 0.9f});
    }
    return t;
}

class FollowCommands : public ::testing::Test {
protected:
    // The root must be set before a command runs, because both analyse() and the commands find
    // their files through it.
    void SetUp() override {
        artifacts::reset_root_for_testing();
        artifacts::set_root(data_.data_dir() / "artifacts");
        register_follow_commands(router_, pool_, state_);
    }
    void TearDown() override { artifacts::reset_root_for_testing(); }

    // Two people: person 1 on the left for the whole video, person 2 on the
    // right appearing at 1 s; person 2 speaks from 5 s on.
    void analyse() {
        // A failed ASSERT in this helper leaves only the helper, not the test that called it; the
        // test then goes on without complete analysis files.
        domain::faces::FaceAnalysis faces;
        faces.video_id = kVideo;
        // Matches the 100 ms step used by track().
        faces.sample_fps = 10;
        // Person 2 starts a second later, which makes person 1 the first to appear; the case where
        // everyone is taken relies on this.
        faces.tracks = {track(1, 0.3f, 0, 20'000), track(2, 0.7f, 1000, 20'000)};
        ASSERT_TRUE(artifacts::write_json(*config::ids::VideoId::parse(kVideo), ArtifactKind::Faces, faces));
        domain::active_speaker::SpeakerAnalysis speakers;
        for (std::uint64_t p : {1u, 2u}) {
            domain::active_speaker::SpeakerTrack t{p, p, {}, 0};
            // The score is high when both comparisons agree. At 4900 ms they are false and false
            // for person 1, who gets 0.9, but false and true for person 2, who gets 0.1. From 5000
            // ms on the two swap.
            for (std::int64_t ts = 0; ts < 20'000; ts += 100) t.scores.push_back({ts, (ts >= 5000) == (p == 2) ? 0.9f : 0.1f});
            speakers.tracks.push_back(t);
        }
        ASSERT_TRUE(artifacts::write_json(*config::ids::VideoId::parse(kVideo), ArtifactKind::ActiveSpeaker, speakers));
    }

    // Uses EXPECT because ASSERT needs a function that returns void. The reply comes back even
    // after a failed check, so the caller still runs on it.
    router::Reply ok(const std::string& command, const json& payload) {
        auto called = call(router_, command, payload);
        EXPECT_TRUE(called.handled);
        EXPECT_TRUE(called.reply.ok) << called.reply.value.dump();
        return called.reply;
    }
    // The counterpart of ok(): returns the error as text, so a test can look for the name of the
    // argument that was refused.
    std::string refused(const std::string& command, const json& payload) {
        auto called = call(router_, command, payload);
        EXPECT_TRUE(called.handled);
        EXPECT_FALSE(called.reply.ok) << called.reply.value.dump();
        return called.reply.value.dump();
    }

    // Valid arguments apart from the target, which the caller chooses. The range ends at 10 s,
    // inside the 20 s that analyse() covers and past the change of speaker at 5 s.
    static json follow_args(json target) {
        return {{"videoId", kVideo},
                {"range", {{"start_ms", 0}, {"end_ms", 10'000}}},
                {"aspectPx", 9.0 / 16},
                {"dims", {1920, 1080}},
                {"target", std::move(target)}};
    }
    // Two full-width windows, one above the other, each half of the output's height. Intents are
    // matched to them by position, so the first one belongs to the top window.
    static json preset_args(json intents) {
        return {{"videoId", kVideo},
                {"range", {{"start_ms", 0}, {"end_ms", 10'000}}},
                {"frames", {{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 0.5}}, {{"x", 0}, {"y", 0.5}, {"w", 1}, {"h", 0.5}}}},
                {"intents", std::move(intents)},
                {"out", {1080, 1920}},
                {"dims", {1920, 1080}}};
    }

    // Members are destroyed in reverse order: the pool goes first, while the router, the state and
    // the data directory still exist.
    test::ScopedDataDir data_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

TEST_F(FollowCommands, NeverAnalysedVideoGivesEmptyAnswers) {
    for (const json& target : {json{{"kind", "speaker"}}, json{{"kind", "person"}, {"person_id", 1}},
                               json{{"kind", "fresh"}, {"taken", json::array()}}}) {
        auto reply = ok("plan_follow", follow_args(target));
        // Comparing text also pins the order of the keys. A default nlohmann::json object sorts
        // them and would print "keys" before "person_id".
        EXPECT_EQ(reply.value.dump(), R"({"person_id":null,"keys":[]})") << target.dump();
    }
    EXPECT_EQ(ok("plan_preset_follows", preset_args({"subject", "speaker"})).value.dump(), "[]");
}

TEST_F(FollowCommands, PersonSpeakerAndFreshTargets) {
    analyse();
    auto person = ok("plan_follow", follow_args({{"kind", "person"}, {"person_id", 2}})).value;
    EXPECT_EQ(person["person_id"], 2);
    ASSERT_FALSE(person["keys"].empty());
    // The tolerance covers rounding: positions are stored as float, and 0.7f read as a double is
    // not exactly 0.7.
    EXPECT_NEAR(person["keys"].back()["view"]["cx"].get<double>(), 0.7, 1e-6);

    // A person without a track is no error; the answer is the same empty one as for a video that
    // was never analysed.
    auto nobody = ok("plan_follow", follow_args({{"kind", "person"}, {"person_id", 9}})).value;
    EXPECT_EQ(nobody.dump(), R"({"person_id":null,"keys":[]})");

    auto speaker = ok("plan_follow", follow_args({{"kind", "speaker"}})).value;
    // The view passes from one person to the other within the range, so no single id could
    // describe it, though there are keys.
    EXPECT_TRUE(speaker["person_id"].is_null());
    ASSERT_FALSE(speaker["keys"].empty());
    // Person 1 first, person 2 from 5 s on, with a hard cut.
    EXPECT_NEAR(speaker["keys"].front()["view"]["cx"].get<double>(), 0.3, 1e-6);
    EXPECT_NEAR(speaker["keys"].back()["view"]["cx"].get<double>(), 0.7, 1e-6);
    EXPECT_EQ(speaker["keys"].back()["ease"], "none");

    // Person 1 is taken, so the choice falls on person 2 even though they appear later.
    auto fresh = ok("plan_follow", follow_args({{"kind", "fresh"}, {"taken", {1}}})).value;
    EXPECT_EQ(fresh["person_id"], 2);
    auto all_taken = ok("plan_follow", follow_args({{"kind", "fresh"}, {"taken", {1, 2}}})).value;
    EXPECT_EQ(all_taken["person_id"], 1) << "everyone taken: the first to appear";
}

TEST_F(FollowCommands, PresetFollowsPerWindow) {
    analyse();
    auto follows = ok("plan_preset_follows", preset_args({"subject", "speaker"})).value;
    // Each window has an entry that carries its own index, so the caller can match it to a frame
    // even when other windows are left out.
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(follows[0]["index"], 0);
    EXPECT_EQ(follows[1]["index"], 1);
    EXPECT_TRUE(follows[1]["person_id"].is_null());
    EXPECT_EQ(follows[0].begin().key(), "index") << "keys in the written order";

    // A missing intent and an unknown one are centre windows.
    EXPECT_EQ(ok("plan_preset_follows", preset_args({"subject"})).value.size(), 1u);
    EXPECT_EQ(ok("plan_preset_follows", preset_args({"middle", "Speaker"})).value.dump(), "[]");
}

TEST_F(FollowCommands, UnreadableAnalysisIsTheCommandsError) {
    const fs::path faces = artifacts::path(*config::ids::VideoId::parse(kVideo), ArtifactKind::Faces);
    // An ofstream does not create missing directories. The temporary stream on the next line
    // closes at the end of its statement, so the text is on disk before the command reads it.
    fs::create_directories(faces.parent_path());
    std::ofstream(faces) << "{not json";
    EXPECT_THAT(refused("plan_follow", follow_args({{"kind", "speaker"}})), HasSubstr("message"));

    // Replaces the broken faces file with a good one, leaving the shots file as the only bad
    // input. Its "[]" parses as JSON, so this refusal is about the content's shape and not its
    // syntax.
    analyse();
    std::ofstream(artifacts::path(*config::ids::VideoId::parse(kVideo), ArtifactKind::Shots)) << "[]";
    EXPECT_THAT(refused("plan_preset_follows", preset_args({"speaker"})), HasSubstr("message"));
}

// No analysis is written here. Valid arguments would therefore get the empty answer, so each
// refusal comes from the one argument that was spoiled.
TEST_F(FollowCommands, BadArgumentsAreRefusedBeforeAnyWork) {
    json args = follow_args({{"kind", "nobody"}});
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("target"));
    EXPECT_THAT(refused("plan_follow", follow_args({{"kind", "person"}})), HasSubstr("person_id"));

    args = follow_args({{"kind", "speaker"}});
    args["range"] = {{"start_ms", 5000}, {"end_ms", 1000}};
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("range"));
    // One millisecond above the longest range allowed.
    args["range"] = {{"start_ms", 0}, {"end_ms", follow::kMaxRangeMs + 1}};
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("range"));
    // Starts again from valid arguments, because the range is still spoiled and could be refused
    // first.
    args = follow_args({{"kind", "speaker"}});
    args["aspectPx"] = 0;
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("aspectPx"));
    args = follow_args({{"kind", "speaker"}});
    args.erase("dims");
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("dims"));

    // An id that is not a UUID never becomes a path.
    args = follow_args({{"kind", "speaker"}});
    args["videoId"] = "../x";
    EXPECT_THAT(refused("plan_follow", args), HasSubstr("message"));
}

TEST_F(FollowCommands, CutSnapWindow) {
    {
        // The inner scope ends this override before the next one begins. The command was
        // registered in SetUp, before either override, so the value is read when the command is
        // called; 300 is the answer when the variable is unset.
        test::ScopedEnv env("VORLANE_CUT_SNAP_MS", std::nullopt);
        EXPECT_EQ(ok("get_cut_snap_window_ms", json::object()).value, 300);
    }
    test::ScopedEnv env("VORLANE_CUT_SNAP_MS", "120");
    EXPECT_EQ(ok("get_cut_snap_window_ms", json::object()).value, 120);
}

}  // namespace
}  // namespace vorlane::commands
