// The `vorlane` executable itself: serve mode's first line and its exit on
// SIGTERM, the window under a virtual X display, and the page end to end in
// headless Chromium.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "app/run.h"
#include "config/children.h"
#include "config/process.h"
#include "second_start.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

using vorlane::test::read_line;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::process::Command;
using config::process::GuardedChild;
using config::process::Stdio;
using config::process::UniqueFd;

// The environment of a child without a display and with a neutral language.
Command headless(std::vector<std::string> args) {
    Command cmd(VORLANE_BINARY, std::move(args));
    cmd.env = {{"DISPLAY", std::nullopt},     {"WAYLAND_DISPLAY", std::nullopt}, {"LANGUAGE", std::nullopt},
               {"LC_ALL", std::nullopt},      {"LC_MESSAGES", std::nullopt},     {"LANG", "C.UTF-8"},
               {"VORLANE_TEST_COMMANDS", std::nullopt}};
    cmd.stdout_mode = Stdio::Pipe;
    return cmd;
}

int exit_code_after_sigterm(GuardedChild& child) {
    ::kill(child.pid(), SIGTERM);
    auto status = child.wait();
    if (!status) return -1;
    return status->code().value_or(-1000 - status->signal().value_or(0));
}

// The options that answer at once: the version and the usage on standard
// output with status 0; a wrong option or port names itself and shows the
// usage on standard error with status 2.
TEST(Executable, AnswersItsVersionHelpAndWrongOptions) {
    const auto version = vorlane::test::run_command({VORLANE_BINARY, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "vorlane 0.2.6\n");

    const std::vector<std::string> options = {"--serve", "--port N", "--version", "--help"};
    for (const char* asked : {"--help", "-h"}) {
        const auto help = vorlane::test::run_command({VORLANE_BINARY, asked});
        EXPECT_EQ(help.exit_code, 0) << asked;
        EXPECT_EQ(help.err, "") << asked;
        EXPECT_TRUE(help.out.starts_with("usage: vorlane")) << help.out;
        for (const std::string& option : options) EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    struct Wrong {
        std::vector<std::string> args;
        std::string named;
    };
    for (const Wrong& c : {Wrong{{"--bogus"}, "unknown option: --bogus"}, Wrong{{"--serve", "-x"}, "unknown option: -x"},
                           Wrong{{"--port", "seventy"}, "not a port: seventy"}, Wrong{{"--port"}, "--port needs a number"},
                           Wrong{{"--port=70000"}, "not a port: 70000"}}) {
        std::vector<std::string> argv{VORLANE_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto wrong = vorlane::test::run_command(argv);
        EXPECT_EQ(wrong.exit_code, 2) << c.named;
        EXPECT_EQ(wrong.out, "") << c.named;
        EXPECT_TRUE(wrong.err.starts_with("vorlane: " + c.named + "\n")) << wrong.err;
        EXPECT_NE(wrong.err.find("usage: vorlane"), std::string::npos) << wrong.err;
        for (const std::string& option : options) EXPECT_NE(wrong.err.find(option), std::string::npos) << option;
    }
}

TEST(Executable, ServeModeAnnouncesItsAddressAndStopsOnSigterm) {
    // "--serve", and no option at all without a display, both serve.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--serve", "--port", "0"},
                                                 std::vector<std::string>{}}) {
        vorlane::test::ScopedDataDir data;
        auto child = config::process::GUARD().spawn(headless(args));
        ASSERT_TRUE(child) << child.error().technical_text();
        UniqueFd out = *child->take_stdout();
        const auto line = read_line(out.get(), vorlane::test::kHangGuard);
        ASSERT_TRUE(line) << "no address line";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
            << *line;

        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        auto res = client.Post("/ipc/get_ui_locale", {{"Authorization", "Bearer " + m[2].str()}}, "{}",
                               "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "\"en\"");
        EXPECT_TRUE(fs::exists(data.data_dir() / "vorlane.db")) << "setup ran before serving";
        EXPECT_EQ(exit_code_after_sigterm(*child), 0);
    }
}

// The port a serve-mode child announced on its first line; 0 for none.
int announced_port(GuardedChild& child) {
    UniqueFd stdout_fd = *child.take_stdout();
    const auto line = read_line(stdout_fd.get(), vorlane::test::kHangGuard);
    std::smatch m;
    if (!line || !std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=[0-9a-f]{64})")))
        return 0;
    return std::stoi(m[1]);
}

// Stops a serve-mode child right after it announced itself and waits until
// it has gone (its port is free): the orderly exit, whichever of its threads
// the signal reaches.
void stop(GuardedChild& child) { EXPECT_EQ(exit_code_after_sigterm(child), 0); }

// A listening socket on 127.0.0.1:port for the life of the object.
class Occupied {
public:
    explicit Occupied(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_.get(), 1) == 0;
    }
    bool ok() const { return ok_; }

private:
    UniqueFd fd_;
    bool ok_ = false;
};

TEST(Executable, ServeModeKeepsItsAddressAcrossStarts) {
    vorlane::test::ScopedDataDir data;
    // The built-in port is held here for the whole test (once a serve-mode
    // process of another test running meanwhile has let it go), so that it
    // can neither be given to our first start nor taken between our starts:
    // every start below answers from the address this data directory keeps.
    std::optional<Occupied> usual;
    ASSERT_TRUE(vorlane::test::eventually([&] { return usual.emplace(app::kDefaultServePort).ok(); },
                                          vorlane::test::kHangGuard, 50ms))
        << "port " << app::kDefaultServePort << " stayed taken";
    // The same address on the next start (serve mode without --port): the page stays one origin.
    const auto start = [] { return config::process::GUARD().spawn(headless({"--serve"})); };
    auto first = start();
    ASSERT_TRUE(first);
    const int port = announced_port(*first);
    ASSERT_GT(port, 0);
    stop(*first);
    auto again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(announced_port(*again), port);
    stop(*again);

    // That port taken by another program: another one, which the start after
    // keeps while the first is still taken.
    Occupied taken(port);
    ASSERT_TRUE(taken.ok());
    auto fallback = start();
    ASSERT_TRUE(fallback);
    const int other = announced_port(*fallback);
    ASSERT_GT(other, 0);
    EXPECT_NE(other, port);
    stop(*fallback);
    auto kept = start();
    ASSERT_TRUE(kept);
    EXPECT_EQ(announced_port(*kept), other);
    stop(*kept);
}

// A data folder on a file system that keeps no locks (a network mount
// without a lock service), made so by a preloaded flock that fails with the
// error such a file system gives: the start serves and says on standard error
// that a second start would not be refused. Any other failure to lock still
// refuses the start.
TEST(Executable, AFolderWithoutLocksStartsWithAWarning) {
    struct Case {
        int error;
        bool serves;
    };
    for (const Case& c : {Case{ENOLCK, true}, Case{EOPNOTSUPP, true}, Case{ENOSYS, true}, Case{EINVAL, false}}) {
        SCOPED_TRACE(std::strerror(c.error));
        vorlane::test::ScopedDataDir data;
        Command cmd = headless({"--serve", "--port", "0"});
        cmd.env["LD_PRELOAD"] = VORLANE_FLOCK_LIBRARY;
        cmd.env["VORLANE_TEST_FLOCK_ERRNO"] = std::to_string(c.error);
        const SecondStart start = start_again(std::move(cmd));
        EXPECT_EQ(start.served, c.serves) << start.err;
        const std::string lock_file = (data.data_dir() / "instance.lock").string();
        if (c.serves) {
            EXPECT_THAT(start.err, ::testing::HasSubstr("vorlane: warning: cannot lock " + lock_file + " (" +
                                                        std::strerror(c.error) + ")"));
            EXPECT_THAT(start.err, ::testing::HasSubstr("would not be refused"));
        } else {
            EXPECT_EQ(start.exit_code, 1);
            EXPECT_THAT(start.err, ::testing::HasSubstr("vorlane: cannot lock " + lock_file));
        }
    }
}

// A kill -9 of the application while a program it started runs programs of
// its own in its process group: a stand-in yt-dlp of a link probe, whose
// `sleep`s stand for the ffmpeg a real one runs, one of them with its
// environment cleared (it carries no mark of the instance). The parent-death
// signal ends the stand-in with the application; its `sleep`s run on until
// the next start ends them, before that start serves.
TEST(Executable, AKilledInstancesGrandchildIsEndedByTheNextStart) {
    vorlane::test::ScopedDataDir data;
    vorlane::test::TempDir scratch;
    const fs::path member_file = scratch / "member";
    const fs::path bin = data.data_dir() / "assets" / "bin";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "yt-dlp");
        const std::string partial = "'" + (scratch / "member.tmp").string() + "'";
        script << "#!/bin/sh\nsleep 1000 &\necho $! > " << partial << "\nenv -i /bin/sleep 1000 &\necho $! >> "
               << partial << "\nmv " << partial << " '" << member_file.string() << "'\nwait\n";
    }
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);

    const auto address = [](GuardedChild& app, UniqueFd& out) -> std::pair<int, std::string> {
        out = *app.take_stdout();
        const auto line = read_line(out.get(), 60s);
        std::smatch m;
        if (!line || !std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=(\w+))")))
            return {0, ""};
        return {std::stoi(m[1]), m[2]};
    };
    auto first = config::process::GUARD().spawn(headless({"--serve", "--port", "0"}));
    ASSERT_TRUE(first) << first.error().technical_text();
    UniqueFd first_out;
    const auto [port, token] = address(*first, first_out);
    ASSERT_GT(port, 0);
    // The probe waits for its yt-dlp, so it is sent from a thread of its own;
    // the kill ends it without an answer.
    std::thread probe([port, token] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(120, 0);
        (void)client.Post("/ipc/probe_url", {{"Authorization", "Bearer " + token}},
                          R"({"url":"https://video.test/watch?v=1"})", "application/json");
    });
    for (int i = 0; i < 6000 && !fs::exists(member_file); ++i) std::this_thread::sleep_for(10ms);
    // The marked member, then the one that cleared its environment.
    std::vector<std::pair<pid_t, std::uint64_t>> members;
    {
        std::istringstream text(vorlane::test::read_file(member_file));
        for (pid_t pid = 0; text >> pid;)
            if (const auto start = config::children::start_time(pid)) members.emplace_back(pid, *start);
    }
    ASSERT_EQ(members.size(), 2u) << "the stand-in yt-dlp did not start its members";

    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(first->wait());
    probe.join();
    for (const auto& [pid, start] : members)
        EXPECT_EQ(config::children::start_time(pid), start) << "nothing but the next start ends the members";

    auto second = config::process::GUARD().spawn(headless({"--serve", "--port", "0"}));
    ASSERT_TRUE(second) << second.error().technical_text();
    UniqueFd second_out;
    EXPECT_GT(address(*second, second_out).first, 0);
    // Killed before the address line; gone once the system has reaped them.
    for (const auto& [pid, start] : members) {
        for (int i = 0; i < 6000 && config::children::start_time(pid) == start; ++i) std::this_thread::sleep_for(10ms);
        const bool survived = config::children::start_time(pid) == start;
        EXPECT_FALSE(survived) << "the killed instance's grandchild " << (pid == members[0].first ? "" : "without its mark ")
                               << "still runs after the next start";
        if (survived) ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(exit_code_after_sigterm(*second), 0);
}

bool have(const char* program) { return ::access(program, X_OK) == 0; }

TEST(Executable, OpensItsWindowOnAnXDisplay) {
    if (!have("/usr/bin/Xvfb") || !have("/usr/bin/xwininfo")) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    vorlane::test::ScopedDataDir data;

    // A virtual display on a free number, which Xvfb writes to its standard output.
    Command xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    xvfb.stdout_mode = Stdio::Pipe;
    xvfb.stderr_mode = Stdio::Null;
    auto server = config::process::GUARD().spawn(std::move(xvfb));
    ASSERT_TRUE(server);
    UniqueFd display_out = *server->take_stdout();
    const auto number = read_line(display_out.get(), vorlane::test::kHangGuard);
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string display = ":" + *number;
    vorlane::test::ScopedEnv display_env("DISPLAY", display);

    Command app(VORLANE_BINARY, {});
    app.env = {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"LANG", "C.UTF-8"}};
    app.stdout_mode = Stdio::Null;
    auto window = config::process::GUARD().spawn(std::move(app));
    ASSERT_TRUE(window);

    std::string tree;
    const bool shown = vorlane::test::eventually(
        [&] {
            tree = vorlane::test::run_command({"xwininfo", "-root", "-tree"}).out;
            // A window titled Vorlane (the group leader only carries the class name).
            return std::regex_search(tree, std::regex(R"(0x[0-9a-f]+ "Vorlane": \()"));
        },
        vorlane::test::kHangGuard, 100ms);
    EXPECT_TRUE(shown) << tree;
    // The window's size: at least 800 x 600.
    const auto info = vorlane::test::run_command({"xwininfo", "-name", "Vorlane"});
    std::smatch w, h;
    if (std::regex_search(info.out, w, std::regex(R"(Width: (\d+))")) &&
        std::regex_search(info.out, h, std::regex(R"(Height: (\d+))"))) {
        EXPECT_GE(std::stoi(w[1]), 800);
        EXPECT_GE(std::stoi(h[1]), 600);
    } else {
        ADD_FAILURE() << info.out << info.err;
    }
    // Setup ran once the window existed.
    EXPECT_TRUE(vorlane::test::eventually([&] { return fs::exists(data.data_dir() / "vorlane.db"); }));

    // A second start on its data folder, as a window or served, is refused
    // and says that the folder's instance runs in a window.
    for (const bool served : {false, true}) {
        Command again(VORLANE_BINARY, served ? std::vector<std::string>{"--serve", "--port", "0"}
                                             : std::vector<std::string>{});
        again.env = {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"LANG", "C.UTF-8"}};
        const SecondStart second = start_again(std::move(again));
        EXPECT_EQ(second.exit_code, 1) << (served ? "served" : "window");
        EXPECT_THAT(second.err, ::testing::HasSubstr("already running")) << (served ? "served" : "window");
        EXPECT_THAT(second.err, ::testing::HasSubstr("in a window")) << (served ? "served" : "window");
    }

    EXPECT_EQ(exit_code_after_sigterm(*window), 0);
    server->kill();
    (void)server->wait();
}

// Runs one walk of page/e2e in headless Chromium against this build's
// executable; the walk prints `ok_line` when every step passed.
void run_page_walk(const std::string& script_name, const std::string& ok_line) {
    const fs::path script = fs::path(VORLANE_SOURCE_DIR) / "page" / "e2e" / script_name;
    const fs::path playwright = fs::path(VORLANE_SOURCE_DIR) / "page" / "node_modules" / "playwright-core";
    if (!have("/usr/bin/chromium") || !fs::exists(playwright)) GTEST_SKIP() << "Chromium or playwright-core is missing";
    const auto node = vorlane::test::run_command({"node", "--version"});
    if (node.exit_code != 0) GTEST_SKIP() << "node is not installed";

    const auto result = vorlane::test::run_command({"node", script.string(), VORLANE_BINARY});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(ok_line), std::string::npos) << result.out << result.err;
}

TEST(Executable, PageEndToEndInHeadlessChromium) { run_page_walk("serve.mjs", "e2e: ok"); }

// The clip editor: a seeded rendered clip opened, a layout change undone
// within the draft delay, and an export through "export_clip" probed.
TEST(Executable, EditorEndToEndInHeadlessChromium) { run_page_walk("editor.mjs", "editor e2e: ok"); }

TEST(Executable, GetClipsWizardEndToEnd) { run_page_walk("wizard.mjs", "wizard: ok"); }

TEST(Executable, PageAtTwoWindowSizesShowsClipsAndAnUnbrokenEditor) { run_page_walk("look.mjs", "look: ok"); }

// Saving a clip and opening it again, and a video too short for clips, as
// the page says them in English, German and French.
TEST(Executable, PageSavesAndReopensClipsAndSaysWhatIsTooShortInThreeLanguages) { run_page_walk("texts.mjs", "texts: ok"); }

// A trimmed Library import, a face-tracked clip framed on its person when the
// editor opens, and the notice when the application stops.
TEST(Executable, FramingEndToEndInHeadlessChromium) { run_page_walk("framing.mjs", "framing: ok"); }

// The core paused, stopped and started again as the page sees it, a running
// run's stage, a deleted video's address, contrast in both themes, and no
// English in German.
TEST(Executable, PageShellTellsTheCoresStateInTheUsersLanguage) { run_page_walk("shell.mjs", "shell: ok"); }

// The set-up step without an asset host, in English, German and French: the
// models' paths before anything is pressed, one check that counts the models
// left, and the step done once they are in place, fonts or not.
TEST(Executable, SetupWithoutAnAssetHostNamesThePathsAndCountsWhatIsLeft) { run_page_walk("setup.mjs", "setup: ok"); }

}  // namespace
}  // namespace vorlane::app::test
