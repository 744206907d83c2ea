// The local server with a stand-in llama-server (tests/fixtures/fake_llama_server.py)
// in a test asset tree: its command line, the health wait, the streamed
// answer and its failures, stopping it, and the port check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "clients/llama/server.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "i18n/msg.h"
#include "support/testkit.h"
#include "tool_root.h"

namespace vorlane::clients::llama {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::ScopedEnv;

// Parses a log that holds one JSON value per line, keeping the file's order. A file that does not
// exist gives an empty list, since the stream then yields no line; a line that is not valid JSON
// throws and so fails the test.
std::vector<json> read_lines(const fs::path& file) {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

// A test asset tree with the stand-in installed as bin/llama-server and its
// logs in the tree.
class FakeServer : public ::testing::Test {
protected:
    // Runs before each test body, so a test can go straight to starting the server. The bin folder
    // has to be there already, as copy_file creates no folders; the models folder is made here.
    void SetUp() override {
        const fs::path target = tools_.path() / "bin" / "llama-server";
        fs::copy_file(test::fixtures_dir() / "fake_llama_server.py", target);
        // The copy is started as a program, so it needs its execute permission.
        fs::permissions(target, fs::perms::owner_all);
        // The stand-in reads no model; the file is only there.
        fs::create_directories(tools_.path() / "models");
        std::ofstream(tools_.path() / "models" / "m.gguf") << "GGUF";
        // The child inherits its environment when it starts, so both log paths have to be set
        // before a test calls start. They point into the tree of this one test, which keeps the
        // counts in one test free of lines from another.
        log_ = std::make_unique<ScopedEnv>("FAKE_LLAMA_LOG", (tools_.path() / "argv.log").string());
        requests_ = std::make_unique<ScopedEnv>("FAKE_LLAMA_REQUESTS", (tools_.path() / "requests.log").string());
    }
    std::vector<json> argv_log() const { return read_lines(tools_.path() / "argv.log"); }
    std::vector<json> requests() const { return read_lines(tools_.path() / "requests.log"); }
    // Leaves the slots and the library folder at their defaults; a test that needs more changes
    // the returned copy.
    StartOptions options() const { return StartOptions{.model = tools_.path() / "models" / "m.gguf", .context = 4096}; }

    test::ToolRoot tools_;
    std::unique_ptr<ScopedEnv> log_, requests_;
    // Clears a value the developer's shell may hold, which would otherwise change the command line
    // under test.
    ScopedEnv kv_{"VORLANE_LLM_DISABLE_KV_QUANT", std::nullopt};
};

// Checks the whole argument list, order included, so an added, dropped or moved flag shows up
// here. It starts no process.
TEST(ServerArgs, Table) {
    ScopedEnv kv("VORLANE_LLM_DISABLE_KV_QUANT", std::nullopt);
    // Two slots add --parallel and --cont-batching. The context goes through as given: 32768 stays
    // 32768 and is not multiplied by the slots at this level.
    StartOptions o{.model = "/m/x.gguf", .context = 32768, .slots = 2};
    EXPECT_THAT(server_args(o, 4242),
                ElementsAre("-m", "/m/x.gguf", "-ngl", "99", "--host", "127.0.0.1", "--port", "4242", "--no-webui", "-c",
                            "32768", "--cache-type-k", "q8_0", "--cache-type-v", "q8_0", "--parallel", "2",
                            "--cont-batching", "--poll", "0"));
    // Each option changes its own part: no pass_context drops -c, gpu_off turns -ngl 99 into -ngl
    // 0, one slot leaves out both parallel flags, and jinja adds the template flags ahead of the
    // cache types.
    o = StartOptions{.model = "/m/x.gguf", .pass_context = false, .gpu_off = true, .slots = 1, .jinja = true};
    EXPECT_THAT(server_args(o, 1),
                ElementsAre("-m", "/m/x.gguf", "-ngl", "0", "--host", "127.0.0.1", "--port", "1", "--no-webui",
                            "--jinja", "--chat-template-kwargs", R"({"enable_thinking":false})", "--cache-type-k",
                            "q8_0", "--cache-type-v", "q8_0", "--poll", "0"));
    // Surrounding blanks and upper case are accepted in the switch. Once it is on, both
    // --cache-type flags disappear from the lists that follow.
    ScopedEnv off("VORLANE_LLM_DISABLE_KV_QUANT", "  YES ");
    o = StartOptions{.model = "/m/x.gguf", .context = 8, .slots = 1};
    EXPECT_THAT(server_args(o, 7), ElementsAre("-m", "/m/x.gguf", "-ngl", "99", "--host", "127.0.0.1", "--port", "7",
                                               "--no-webui", "-c", "8", "--poll", "0"));
    // A thread count is passed twice, as --threads and --threads-batch; in the cases above, where
    // none is set, neither flag appears.
    o = StartOptions{.model = "/m/x.gguf", .context = 8, .slots = 1, .threads = 3};
    EXPECT_THAT(server_args(o, 7), ElementsAre("-m", "/m/x.gguf", "-ngl", "99", "--host", "127.0.0.1", "--port", "7",
                                               "--no-webui", "-c", "8", "--threads", "3", "--threads-batch", "3",
                                               "--poll", "0"));
}

// No llama-server anywhere the application looks: the start fails naming
// the program and where it was expected, and the user is told so.
TEST(ServerStart, AMissingProgramIsNamed) {
    test::ToolRoot tools;
    // Narrows the search path so that a llama-server installed elsewhere on the machine is not
    // found and started.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // A precondition of the test: a llama-server beside the test program itself would also be a
    // candidate, and the start could then succeed.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "llama-server"));
    // The model file does exist, so the failure can only be about the program.
    fs::create_directories(tools.path() / "models");
    std::ofstream(tools.path() / "models" / "m.gguf") << "GGUF";
    auto server = LlamaServer::start(StartOptions{.model = tools.path() / "models" / "m.gguf"});
    ASSERT_FALSE(server);
    const fs::path expected = tools.path() / "bin" / "llama-server";
    EXPECT_THAT(server.error().text(), ::testing::StartsWith("failed to start llama-server (" + expected.string() + ")"));
    // The user message carries the same path as the technical text, as parameters of a message key
    // and not as finished text.
    EXPECT_EQ(server.error().for_user().msg,
              i18n::Msg("error.llm.missingFile").with("file", "llama-server").with("path", expected.string()));
}

// The llama-server set-up built, on model files it cannot load: the start
// fails naming the file and why, never as a want of memory.
TEST(RealServer, AModelFileItCannotLoadIsNamed) {
    if (!fs::exists(VORLANE_LLAMA_SERVER)) GTEST_SKIP() << "llama-server not built by set-up";
    test::ToolRoot tools;
    fs::create_symlink(VORLANE_LLAMA_SERVER, tools.path() / "bin" / "llama-server");
    fs::create_directories(tools.path() / "models");
    // A small but valid model, generated once here so that the last case can cut it in half.
    const std::string model = test::read_file(test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY}));
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string start;                 // the failure's text: how it starts,
        std::string then;                  // what it says next, then the path
    };
    // The expected text is checked at both ends. For "missing", the second part is empty, so the
    // text has to end with the file's path alone; for "cut short", the middle holds the tensor's
    // name, which the check leaves open.
    const Case cases[] = {
        {"missing", std::nullopt, std::string(kModelMissing), ""},
        {"not a model", std::string("<html>not found</html>"), std::string(kNotAModel),
         "it does not start with a GGUF header" + std::string(kTheFile)},
        {"cut short", model.substr(0, model.size() / 2), std::string(kNotAModel) + "llama-server: tensor ",
         "data is not within the file bounds, model is corrupted or incomplete" + std::string(kTheFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tools.path() / "models" / (std::string(c.name) + ".gguf");
        // Binary mode keeps the bytes as they are. In the "missing" case nothing is written, so
        // the path names no file.
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        auto server = LlamaServer::start(StartOptions{.model = file, .context = 512, .threads = 1});
        ASSERT_FALSE(server);
        EXPECT_THAT(server.error().text(),
                    ::testing::AllOf(::testing::StartsWith(c.start), ::testing::EndsWith(c.then + file.string())));
    }
}

TEST_F(FakeServer, WaitsForHealthThenAnswersAndStopsWhenDropped) {
    ScopedEnv sick("FAKE_LLAMA_UNHEALTHY", "3");
    // The guard is shared by the whole process, so the test compares against the count before the
    // start and not against zero.
    const std::size_t registered = config::process::GUARD().registered();
    pid_t pid = -1;
    {
        // The inner block ends the server's life before the last two checks, which look at what
        // dropping it leaves behind.
        auto server = LlamaServer::start(options());
        ASSERT_TRUE(server) << server.error().technical_text();
        pid = server->pid();
        EXPECT_EQ(config::process::GUARD().registered(), registered + 1);
        const auto logged = argv_log();
        ASSERT_EQ(logged.size(), 1u);
        // The logged list has no program name at its head: -m, the path, -ngl, 99, --host and the
        // host take places 0 to 5, --port is 6 and its value is 7.
        const auto& argv = logged[0]["argv"];
        EXPECT_EQ(argv[7], "0");  // the server picks its port
        // Port 0 on the command line asks the system for a free port, so the real number has to be
        // learned from the running child.
        EXPECT_NE(server->port(), 0);
        EXPECT_EQ(logged[0]["cwd"], fs::current_path().string());  // no library folder: our own
        EXPECT_EQ(server->endpoint()->base(), "http://127.0.0.1:" + std::to_string(server->port()));

        const json schema = {{"type", "object"}};
        auto answer = server->endpoint()->complete("sys", "usr", schema, 512);
        ASSERT_TRUE(answer) << answer.error().technical_text();
        EXPECT_EQ(*answer, R"({"clips": []})");
        const auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["max_tokens"], 512);
        EXPECT_EQ(sent[0]["stream"], true);
        EXPECT_EQ(sent[0]["top_k"], 20);
        // The user text is the second message, after the one at index 0. The schema given to
        // complete travels inside response_format, wrapped with a name and the strict flag.
        EXPECT_EQ(sent[0]["messages"][1], (json{{"role", "user"}, {"content", "usr"}}));
        EXPECT_EQ(sent[0]["response_format"],
                  (json{{"type", "json_schema"}, {"json_schema", {{"name", "clips"}, {"strict", true}, {"schema", schema}}}}));
    }
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody had waited for would still exist as a zombie and give 0, so -1 shows that it was
    // reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(config::process::GUARD().registered(), registered);
}

TEST_F(FakeServer, LibraryFolderIsWorkingFolderAndLibraryPath) {
    const fs::path libs = tools_.path() / "llama-libs";
    fs::create_directories(libs);
    StartOptions o = options();
    o.lib_dir = libs;
    // The folder goes in front of the value already set, joined by a colon, so its libraries are
    // found first and the caller's own path still applies.
    ScopedEnv own("LD_LIBRARY_PATH", "/own/libs");
    auto server = LlamaServer::start(o);
    ASSERT_TRUE(server) << server.error().technical_text();
    const auto logged = argv_log();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["cwd"], libs.string());
    EXPECT_EQ(logged[0]["ld_library_path"], libs.string() + ":/own/libs");
}

TEST_F(FakeServer, StreamEndings) {
    // For a successful case text is the answer; for a failed one it is the complete technical
    // text, compared exactly.
    struct Case {
        const char* mode;
        bool ok;
        std::string text;
    } cases[] = {
        {"length", true, R"({"clips": []})"},
        {"done", true, R"({"clips": []})"},
        {"early", false, "llama-server error: llama-server ended the response stream early — the answer is incomplete"},
        {"error", false, R"(llama-server error: llama-server stream error: {"code":500,"message":"boom"})"},
        {"status500", false, "llama-server error: llama-server request failed: status 500: the context is full"},
    };
    for (const Case& c : cases) {
        // Set before the start because the child reads its own copy of the environment. It is
        // declared ahead of the server, so the server is dropped first at the end of each round.
        ScopedEnv mode("FAKE_LLAMA_STREAM", c.mode);
        auto server = LlamaServer::start(options());
        ASSERT_TRUE(server) << c.mode << ": " << server.error().technical_text();
        auto answer = server->endpoint()->complete("s", "u", json::object(), 16);
        if (c.ok) {
            ASSERT_TRUE(answer) << c.mode << ": " << answer.error().technical_text();
            EXPECT_EQ(*answer, c.text) << c.mode;
        } else {
            ASSERT_FALSE(answer) << c.mode;
            EXPECT_EQ(answer.error().technical_text(), c.text) << c.mode;
        }
    }
}

TEST_F(FakeServer, AChildThatExitsFailsAtOnce) {
    ScopedEnv exit("FAKE_LLAMA_EXIT", "7");
    // Taken before the start, so the limit below covers the whole call.
    const auto started = std::chrono::steady_clock::now();
    auto server = LlamaServer::start(options());
    ASSERT_FALSE(server);
    EXPECT_THAT(server.error().text(), HasSubstr("llama-server exited during startup (exit status: 7)"));
    // A child that exits by itself during startup is shown to the user as a lack of memory, unlike
    // the model files above, whose failure names the file.
    EXPECT_EQ(server.error().for_user().msg.key, "error.llm.outOfMemory");
    // Long before the health wait (180 s) would give up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kHangGuard);
}

TEST_F(FakeServer, ACancelEndsTheHealthWait) {
    // With no healthy answer ever coming, only the cancel or the time limit can end the wait.
    ScopedEnv sick("FAKE_LLAMA_UNHEALTHY", "always");
    const std::size_t registered = config::process::GUARD().registered();
    ASSERT_TRUE(config::cancel::try_begin("llama-test"));
    // Ties the work in this scope to the run begun above, so that a cancel for that name concerns
    // the start below.
    const config::current_run::Scope run("llama-test");
    // The cancel comes once the server has started (it logs its command
    // line first): the start is then waiting for its health answer.
    std::thread canceller([this] {
        const fs::path log = tools_.path() / "argv.log";
        // Waits for the line break, not just for the file, so the command line has been written in
        // full. If it does not appear in time, no cancel is sent.
        if (test::eventually([&] { return test::read_file(log).find('\n') != std::string::npos; }))
            config::cancel::request("llama-test");
    });
    auto server = LlamaServer::start(options());
    // Joined before any ASSERT can leave the test: destroying a thread that is still joinable ends
    // the program. It also keeps the request from arriving after the run has ended.
    canceller.join();
    config::cancel::end("llama-test");
    ASSERT_TRUE(config::cancel::try_begin("llama-test-reset"));  // clears the flag again
    config::cancel::end("llama-test-reset");
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().text(), "aborted: interrupted");
    // A cancelled start has to take its child out of the guard as well, although the caller was
    // never given a server to drop.
    EXPECT_EQ(config::process::GUARD().registered(), registered);
}

// The application's own loopback listener (here one that is not
// close-on-exec and answers /health, as a page server's fallback would) is
// never taken for the server: the child does not hold it, so the port and
// the health answer are the child's own, and completions reach it.
TEST_F(FakeServer, AListenerOfTheApplicationIsNeverTakenForTheServer) {
    // This server would pass a careless check: it gives a 200 for /health, but answers every POST
    // with 405, so a completion sent to it by mistake fails.
    test::LoopbackServer app;
    app.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html>", "text/html");
    });
    app.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    app.start();
    auto server = LlamaServer::start(options());
    ASSERT_TRUE(server) << server.error().technical_text();
    EXPECT_NE(server->port(), app.port());
    // Looks at the child's own sockets, which also shows that the listener was not inherited
    // across the start.
    EXPECT_THAT(listening_ports_of(server->pid()), ::testing::Not(::testing::Contains(app.port())));
    auto answer = server->endpoint()->complete("sys", "usr", json{{"type", "object"}}, 16);
    ASSERT_TRUE(answer) << answer.error().technical_text();
    EXPECT_EQ(*answer, R"({"clips": []})");
}

TEST(PortCheck, OnlyTheProcesssOwnListenersCount) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port is left at zero, so bind picks a free one and getsockname reports it. The number
    // comes back in network byte order, hence ntohs.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);
    EXPECT_THAT(listening_ports_of(::getpid()), ::testing::Not(::testing::Contains(port)));  // bound, not listening
    // The same socket and port as in the check above; listening is the only thing that changes, so
    // it alone decides whether the port is reported.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_THAT(listening_ports_of(::getpid()), ::testing::Contains(port));
    // A list of the whole machine's listeners would hold the port for whatever process was asked
    // about; asking for process 1 shows that the result depends on the process.
    EXPECT_THAT(listening_ports_of(1), ::testing::Not(::testing::Contains(port)));  // another process
    ::close(fd);
}

}  // namespace
}  // namespace vorlane::clients::llama
