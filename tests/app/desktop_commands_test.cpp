// The dialog and opener commands: which links the opener takes, and the
// refusals that never start a dialog or a program.

#include <gtest/gtest.h>

#include <string>

#include "app/desktop_commands.h"
#include "router/task_pool.h"
#include "app_fixture.h"
#include "platform/linux/desktop.h"

namespace vorlane::app::test {
namespace {

TEST(DesktopCommands, TheOpenerTakesOnlyWebAndMailLinks) {
    struct Case {
        const char* url;
        bool ok;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://example.org/help", true},
             {"HTTP://example.org", true},
             {"mailto:support@example.org", true},
             {"https://", false},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"--help", false},
             {"https://example.org/a b", false},
             {"https://example.org/\n", false},
             {"", false},
         })
        EXPECT_EQ(platform::openable_link(c.url), c.ok) << c.url;
}

TEST(DesktopCommands, RefusalsNameTheReason) {
    router::Router router;
    router::TaskPool pool;
    register_desktop_commands(router, pool);
    // Serve mode has no window: the page is told to take a typed path.
    Called dialog = call(router, "pick_path", {{"mode", "open"}, {"title", "Choose"}});
    ASSERT_TRUE(dialog.handled);
    EXPECT_FALSE(dialog.reply.ok);
    EXPECT_NE(dialog.reply.value.dump().find("Type the path instead"), std::string::npos) << dialog.reply.value.dump();
    Called mode = call(router, "pick_path", {{"mode", "delete"}, {"title", "x"}});
    EXPECT_FALSE(mode.reply.ok);
    EXPECT_NE(mode.reply.value.dump().find("delete"), std::string::npos);
    // A link of another scheme never reaches xdg-open.
    Called link = call(router, "open_url", {{"url", "file:///etc/passwd"}});
    ASSERT_TRUE(link.handled);
    EXPECT_FALSE(link.reply.ok);
    EXPECT_NE(link.reply.value.dump().find("mailto"), std::string::npos) << link.reply.value.dump();
}

}  // namespace
}  // namespace vorlane::app::test
