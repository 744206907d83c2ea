// The shared harness itself: data directories and the loopback fake.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testkit.h"

namespace vorlane::test {
namespace {

// The outer variable gives the inner guard a known earlier value, so the last check tells
// restoring it from merely unsetting it.
TEST(Testkit, ScopedDataDirPointsXdgDataHomeAtAFreshFolderAndRestoresIt) {
    ScopedEnv outer("XDG_DATA_HOME", "/nonexistent/before");
    fs::path inside;
    {
        ScopedDataDir data;
        inside = data.xdg_data_home();
        EXPECT_EQ(std::string(std::getenv("XDG_DATA_HOME")), inside.string());
        EXPECT_TRUE(fs::is_directory(inside));
        EXPECT_EQ(data.data_dir(), inside / "com.bexal.vorlane");
    }
    // The path was copied out of the block, so it can still be tested once the folder's owner is
    // gone.
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/nonexistent/before");
}

TEST(Testkit, LoopbackServerAnswersOnAFreePort) {
    LoopbackServer fake;
    fake.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pong", "text/plain");
    });
    fake.start();
    ASSERT_GT(fake.port(), 0);
    httplib::Client client("127.0.0.1", fake.port());
    auto res = client.Get("/ping");
    // The result holds no response when the request failed, so it is tested before the body is
    // read.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "pong");
}

}  // namespace
}  // namespace vorlane::test
