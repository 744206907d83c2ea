// The dialog and opener commands: which links the opener takes, and the
// refusals that never start a dialog or a program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/desktop_commands.h"
#include "router/task_pool.h"
#include "app_fixture.h"
#include "platform/linux/desktop.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;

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

// A save field in serve mode asks what stands at the typed path: an existing
// folder (or a link to one) takes the suggested name, a file is replaced,
// nothing there is a new file; a path no save can use is refused.
TEST(DesktopCommands, PathKindSaysWhatStandsAtATypedPath) {
    router::Router router;
    router::TaskPool pool;
    register_desktop_commands(router, pool);
    vorlane::test::TempDir dir;
    fs::create_directory(dir / "Videos");
    std::ofstream(dir / "talk.mp4") << "x";
    fs::create_directory_symlink(dir / "Videos", dir / "to-videos");
    fs::create_symlink(dir / "talk.mp4", dir / "to-talk");
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        const char* kind;
    };
    for (const Case& c : std::initializer_list<Case>{
             {dir / "Videos", "folder"},
             {dir.path() / "Videos" / "", "folder"},
             {dir / "to-videos", "folder"},
             {dir / "talk.mp4", "file"},
             {dir / "new", "missing"},
             {dir / "no-folder" / "new.mp4", "missing"},
             {dir / "talk.mp4" / "new.mp4", "missing"},
             {dir / "to-talk", "other"},
             {dir / "dangling", "other"},
             {dir / "pipe", "other"},
         }) {
        Called kind = call(router, "path_kind", {{"path", c.path.string()}});
        ASSERT_TRUE(kind.handled);
        ASSERT_TRUE(kind.reply.ok) << c.path << " " << kind.reply.value.dump();
        EXPECT_EQ(kind.reply.value, c.kind) << c.path;
    }
    const std::string refused_paths[] = {"Videos", "", (dir / "a\nb").string(),
                                         (dir / "a").string() + std::string(1, '\0')};
    for (const std::string& path : refused_paths) {
        Called refused = call(router, "path_kind", {{"path", path}});
        EXPECT_FALSE(refused.reply.ok) << path;
        EXPECT_NE(refused.reply.value.dump().find("can't save to"), std::string::npos) << refused.reply.value.dump();
    }
}

}  // namespace
}  // namespace vorlane::app::test
