// The page command "get_faces_range" through the router.

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "router/router.h"
#include "commands/faces.h"
#include "config/artifacts.h"
#include "pipeline/faces/stage.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

using app::test::call;
using nlohmann::json;

// A well-formed UUID, so a refusal in the test below can only come from the id it puts in this
// one's place.
constexpr const char* kVideo = "5a1f3c1e-6d2b-4b7e-9a51-0c2d3e4f5a6b";

class FacesCommand : public ::testing::Test {
protected:
    // The artifacts root is shared by the whole process, so it is cleared, pointed at this test's
    // own directory, and cleared again in TearDown; otherwise one test could read another's
    // analysis.
    void SetUp() override {
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_ / "artifacts");
        register_faces_commands(router_);
    }
    void TearDown() override { config::artifacts::reset_root_for_testing(); }

    test::TempDir dir_;
    router::Router router_;
};

TEST_F(FacesCommand, PersonPathsOfARange) {
    const json args = {{"videoId", kVideo}, {"startMs", 0}, {"endMs", 2000}};
    app::test::Called none = call(router_, "get_faces_range", args);
    ASSERT_TRUE(none.handled);
    ASSERT_TRUE(none.reply.ok) << none.reply.value.dump();
    EXPECT_EQ(none.reply.value.dump(), "[]");  // never analysed

    domain::faces::FaceTrack track;
    // Both ends are included, giving nine samples from 0 to 1000 ms, half of the range that is
    // asked for.
    for (std::int64_t t = 0; t <= 1000; t += 125) {
        track.observations.push_back({t, {0.4f, 0.4f, 0.2f, 0.2f}, 0.9f});
        track.path.push_back({t, {0.4f, 0.4f, 0.2f, 0.2f}});
    }
    track.is_primary = true;
    // Writes under the root set in SetUp, so the same call with the same arguments now finds a
    // track.
    ASSERT_TRUE(vorlane::pipeline::faces::write_analysis(kVideo, {track}, {{0, 2000}}));
    app::test::Called some = call(router_, "get_faces_range", args);
    ASSERT_TRUE(some.reply.ok) << some.reply.value.dump();
    const json paths = json::parse(some.reply.value.dump());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]["person_id"], 0);
    EXPECT_EQ(paths[0]["is_primary"], true);
    EXPECT_FALSE(paths[0]["points"].empty());

    // The range 0 to 1 is in order, which leaves the id as the reason to refuse.
    app::test::Called bad = call(router_, "get_faces_range", {{"videoId", "../x"}, {"startMs", 0}, {"endMs", 1}});
    EXPECT_FALSE(bad.reply.ok);
}

}  // namespace
}  // namespace vorlane::commands
