#include "config/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "config/children.h"
#include "config/current_run.h"
#include "support/testkit.h"

namespace vorlane::config::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

Command shell(std::string script) { return Command("/bin/sh", {"-c", std::move(script)}); }

// True once the process is gone or only a zombie waiting for its new parent.
bool is_dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

bool dies_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (is_dead(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return is_dead(pid);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ProcessGuard, PipesExitCodeAndRegistration) {
    ProcessGuard guard;
    Command cmd = shell("echo out; echo err >&2; exit 3");
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    auto child = guard.spawn(std::move(cmd));
    ASSERT_TRUE(child) << child.error().technical_text();
    EXPECT_EQ(guard.registered(), 1u);
    EXPECT_EQ(getpgid(child->pid()), child->pid()) << "the child leads its own process group";

    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    EXPECT_FALSE(child->take_stdout()) << "a pipe is handed over once";
    EXPECT_FALSE(child->take_stdin()) << "standard input was not piped";
    auto err = child->take_stderr();
    ASSERT_TRUE(err);
    EXPECT_EQ(read_all(out->get()), "out\n");
    EXPECT_EQ(read_all(err->get()), "err\n");

    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 3);
    EXPECT_FALSE(status->success());
    EXPECT_FALSE(status->signal());

    // Reaped: nothing more to wait for, signal or take.
    auto again = child->wait();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().technical_text(), "IO error: guarded child already reaped");
    child->kill();
    EXPECT_FALSE(child->take_stderr());

    child = unexpected(Error::internal("dropped"));
    EXPECT_EQ(guard.registered(), 0u) << "dropping the child unregisters it";
}

TEST(ProcessGuard, EnvironmentWorkingDirectoryAndStdin) {
    test::TempDir dir;
    test::ScopedEnv removed("VORLANE_TEST_REMOVED", "present");
    test::ScopedEnv kept("VORLANE_TEST_KEPT", "kept");
    ProcessGuard guard;
    Command cmd = shell("pwd; echo \"[$VORLANE_TEST_SET][$VORLANE_TEST_REMOVED][$VORLANE_TEST_KEPT]\"; cat");
    cmd.cwd = dir.path();
    cmd.env["VORLANE_TEST_SET"] = "set";
    cmd.env["VORLANE_TEST_REMOVED"] = std::nullopt;
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Pipe;
    auto child = guard.spawn(std::move(cmd));
    ASSERT_TRUE(child);
    {
        auto in = child->take_stdin();
        ASSERT_TRUE(in);
        ASSERT_EQ(::write(in->get(), "typed\n", 6), 6);
    }  // closing our end ends cat's input
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    EXPECT_EQ(read_all(out->get()),
              fs::canonical(dir.path()).string() + "\n[set][][kept]\ntyped\n");
    ASSERT_TRUE(child->wait());
}

TEST(ProcessGuard, ProgramThatCannotStartUsesNoId) {
    ProcessGuard guard;
    auto missing = guard.spawn(Command("/nonexistent/vorlane-tool", {"--version"}));
    ASSERT_FALSE(missing);
    ASSERT_EQ(missing.error().kind(), Error::Kind::Io);
    EXPECT_EQ(missing.error().io_error()->os_code, ENOENT);
    EXPECT_EQ(guard.registered(), 0u);

    auto on_path = guard.spawn(Command("vorlane-no-such-program-on-path"));
    ASSERT_FALSE(on_path);
    EXPECT_EQ(on_path.error().io_error()->os_code, ENOENT);

    // An argument with a NUL would reach the program cut short.
    auto cut = guard.spawn(Command("/bin/echo", {std::string("clip\0.mp4", 8)}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().technical_text(), "IO error: program argument holds a NUL byte");

    auto child = guard.spawn(Command("true"));  // looked up on PATH
    ASSERT_TRUE(child);
    EXPECT_EQ(child->registration().id(), 0u) << "failed spawns took no id";
    auto second = guard.spawn(Command("/bin/true"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->registration().id(), 1u);
    EXPECT_TRUE(child->wait()->success());
    EXPECT_TRUE(second->wait()->success());
}

// Whatever this process ignores or blocks, a child starts with default
// signal actions and no blocked signal (also real-time ones), and with this
// instance's mark in its environment.
// A signal's action as the kernel takes it, for the signals the C library
// keeps for itself: a program that starts the application (a test runner, a
// service manager) may have left one of them ignored.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

TEST(ProcessGuard, ChildStartsWithDefaultSignalsAndTheInstanceMark) {
    const int realtime = SIGRTMIN + 1;
    struct sigaction ignore {}, usr1_before {}, realtime_before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &usr1_before), 0);
    ASSERT_EQ(::sigaction(realtime, &ignore, &realtime_before), 0);
    const int reserved = SIGRTMIN - 2;  // the first of the C library's own
    const KernelSigaction kernel_ignore{SIG_IGN, 0, nullptr, 0};
    KernelSigaction reserved_before{};
    ASSERT_EQ(::syscall(SYS_rt_sigaction, reserved, &kernel_ignore, &reserved_before, sizeof(std::uint64_t)), 0);
    sigset_t blocked, mask_before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before), 0);

    ProcessGuard guard;
    Command status("/bin/cat", {"/proc/self/status"});
    status.stdout_mode = Stdio::Pipe;
    auto child = guard.spawn(std::move(status));
    Command env("/usr/bin/env");
    env.stdout_mode = Stdio::Pipe;
    auto env_child = guard.spawn(std::move(env));

    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    ::sigaction(SIGUSR1, &usr1_before, nullptr);
    ::sigaction(realtime, &realtime_before, nullptr);
    ::syscall(SYS_rt_sigaction, reserved, &reserved_before, nullptr, sizeof(std::uint64_t));

    ASSERT_TRUE(child) << child.error().technical_text();
    const std::string fields = read_all(child->take_stdout()->get());
    EXPECT_NE(fields.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << fields;
    EXPECT_TRUE(child->wait()->success());

    ASSERT_TRUE(env_child) << env_child.error().technical_text();
    const std::string environment = read_all(env_child->take_stdout()->get());
    EXPECT_NE(environment.find(std::string(children::kInstanceMark) + "=" + children::instance_mark() + "\n"),
              std::string::npos)
        << environment;
    EXPECT_TRUE(env_child->wait()->success());
}

// A child that starts a program of its own: killing the child's group, by
// kill() or by kill_all(), takes the grandchild with it.
TEST(ProcessGuard, KillReachesTheWholeGroup) {
    for (bool through_kill_all : {false, true}) {
        SCOPED_TRACE(through_kill_all ? "kill_all" : "kill");
        ProcessGuard guard;
        Command cmd = shell("sleep 60 & echo $!; wait");
        cmd.stdout_mode = Stdio::Pipe;
        auto child = guard.spawn(std::move(cmd));
        ASSERT_TRUE(child);
        auto out = child->take_stdout();
        pid_t grandchild = std::stoi(read_line(out->get()));
        ASSERT_FALSE(is_dead(grandchild));

        auto running = child->try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(*running) << "still running";

        if (through_kill_all) {
            guard.kill_all();
            EXPECT_EQ(guard.registered(), 0u);
        } else {
            child->kill();
            EXPECT_EQ(guard.registered(), 1u) << "kill does not unregister";
        }
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal(), SIGKILL);
        EXPECT_TRUE(dies_within(grandchild, 5s));
    }
}

TEST(ProcessGuard, KillAllReachesOnlyWhatIsRegistered) {
    ProcessGuard guard;
    guard.kill_all();  // empty: nothing happens

    auto first = guard.spawn(Command("sleep", {"30"}));
    ASSERT_TRUE(first);
    guard.kill_all();
    auto later = guard.spawn(Command("sleep", {"30"}));
    ASSERT_TRUE(later);
    EXPECT_EQ(guard.registered(), 1u);
    EXPECT_EQ(first->wait()->signal(), SIGKILL);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(*later->try_wait()) << "spawned after kill_all, not killed by it";

    // A dropped child is out of reach of kill_all and keeps running.
    pid_t dropped_pid = later->pid();
    later = unexpected(Error::internal("dropped"));
    EXPECT_EQ(guard.registered(), 0u);
    guard.kill_all();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::kill(dropped_pid, 0), 0);
    EXPECT_FALSE(is_dead(dropped_pid));
    ::kill(-dropped_pid, SIGKILL);
    ::waitpid(dropped_pid, nullptr, 0);
}

TEST(ProcessGuard, WaitReturnsWhenAnotherThreadKills) {
    ProcessGuard guard;
    auto child = guard.spawn(Command("sleep", {"30"}));
    ASSERT_TRUE(child);
    auto started = std::chrono::steady_clock::now();
    std::thread killer([&] {
        std::this_thread::sleep_for(150ms);
        guard.kill_all();
    });
    auto status = child->wait();
    killer.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Children started from several threads at once inherit none of each other's
// pipe ends, and the parent keeps no descriptor once they are reaped.
TEST(ProcessGuard, ConcurrentSpawnsLeakNoDescriptor) {
    ProcessGuard guard;
    std::size_t before = open_descriptors();
    // Even what this process leaves inheritable stays out of a child.
    const std::set<int> inherited{0, 1, 2};
    constexpr int kThreads = 8;
    constexpr int kSpawns = 15;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSpawns; ++i) {
                // Besides its standard streams, ls holds one descriptor of
                // its own for the listing.
                Command cmd("ls", {"/proc/self/fd"});
                cmd.stdout_mode = Stdio::Pipe;
                cmd.stderr_mode = Stdio::Pipe;
                auto child = guard.spawn(std::move(cmd));
                if (!child) {
                    failures[t] = child.error().technical_text();
                    return;
                }
                auto out = child->take_stdout();
                std::string listing = read_all(out->get());
                out.reset();
                auto status = child->wait();
                if (!status || !status->success()) {
                    failures[t] = "ls failed";
                    return;
                }
                std::istringstream lines(listing);
                int fd = 0;
                int extra = 0;
                while (lines >> fd) extra += inherited.count(fd) ? 0 : 1;
                if (extra != 1) {
                    failures[t] = "child saw descriptors:\n" + listing;
                    return;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(guard.registered(), 0u);
}

// Pipe ends not taken are closed by wait, or at the latest when the child is
// dropped.
// A child holds its three standard streams and nothing else of the
// application's, also descriptors the application left inheritable (a file,
// a listening socket), and it keeps running after the thread that started it
// has ended.
TEST(ProcessGuard, ChildHoldsNothingInheritedAndOutlivesTheStartingThread) {
    test::TempDir dir;
    const int file = ::open((dir.path() / "held").c_str(), O_WRONLY | O_CREAT, 0600);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 3);
    ASSERT_GE(listener, 3);
    ASSERT_EQ(::listen(listener, 1), 0);

    ProcessGuard guard;
    std::optional<GuardedChild> child;
    std::thread starter([&] {
        Command cmd = shell("for fd in 0 1 2 " + std::to_string(file) + " " + std::to_string(listener) +
                            "; do if [ -e /proc/$$/fd/$fd ]; then echo \"open $fd\"; fi; done; read line");
        cmd.stdin_mode = Stdio::Pipe;
        cmd.stdout_mode = Stdio::Pipe;
        auto spawned = guard.spawn(std::move(cmd));
        ASSERT_TRUE(spawned) << spawned.error().technical_text();
        child.emplace(std::move(*spawned));
    });
    starter.join();
    ASSERT_TRUE(child);
    UniqueFd in = *child->take_stdin();
    UniqueFd out = *child->take_stdout();
    EXPECT_EQ(read_line(out.get()), "open 0");
    EXPECT_EQ(read_line(out.get()), "open 1");
    EXPECT_EQ(read_line(out.get()), "open 2");
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(is_dead(child->pid())) << "the child died with the thread that started it";
    ASSERT_EQ(::write(in.get(), "go\n", 3), 3);
    EXPECT_EQ(read_all(out.get()), "");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    ::close(file);
    ::close(listener);
}

// A child that stalls before its program runs (its working directory on a
// hung network mount; here a gate of the test) holds only its own start: a
// start from another thread meanwhile runs its program to the end while the
// first is still held.
TEST(ProcessGuard, AChildStuckBeforeItsProgramHoldsNoOtherStart) {
    ProcessGuard guard;
    std::atomic<int> gate{0};
    std::atomic<int> reached{0};
    seams::hold_next_start(gate, reached);
    std::atomic<bool> first_returned{false};
    std::optional<Result<GuardedChild>> first;
    std::thread first_starter([&] {
        first.emplace(guard.spawn(Command("/bin/true")));
        first_returned = true;
    });
    ASSERT_TRUE(test::eventually([&] { return reached.load() == 1; })) << "the first child never reached the gate";

    std::atomic<bool> second_ended{false};
    std::thread second_starter([&] {
        auto child = guard.spawn(Command("/bin/true"));
        if (!child) return;
        const auto status = child->wait();
        second_ended = status && status->success();
    });
    const bool second_ran = test::eventually([&] { return second_ended.load(); });
    EXPECT_TRUE(second_ran) << "a start waited for a child stuck before its program";
    EXPECT_FALSE(first_returned.load()) << "the first child's start returned while it was held";
    EXPECT_EQ(guard.registered(), 0u) << "the held start is not registered yet";

    gate = 1;
    first_starter.join();
    second_starter.join();
    ASSERT_TRUE(first && *first) << "the held child did not start";
    const auto status = (*first)->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

// What kills during a start in the tests below, and the child the
// after-start hook saw (the hook takes no captures).
std::function<void()> kill_during_start;
pid_t killed_after_start = -1;

// Starts a sleeping child `rounds` times through `start`, and asks
// kill_during_start at one of the two moments of a start in turn: while the
// child is still before its program, and once its program runs but before
// spawn has returned (when the thread that spawns is slow to run again, as
// on a busy machine). Each child must die of the kill; it would otherwise
// sleep on.
void expect_killed_while_starting(int rounds, const std::function<Result<GuardedChild>()>& start) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool before_program = round % 2 == 0;
        std::atomic<int> gate{0};
        std::atomic<int> reached{0};
        std::optional<std::thread> killer;
        if (before_program) {
            seams::hold_next_start(gate, reached);
            killer.emplace([&] {
                if (test::eventually([&] { return reached.load() == 1; })) kill_during_start();
                gate = 1;
            });
        } else {
            seams::set_after_start([](pid_t pid) {
                killed_after_start = pid;
                kill_during_start();
            });
        }
        auto child = start();
        seams::set_after_start(nullptr);
        if (killer) killer->join();
        ASSERT_TRUE(child) << child.error().technical_text();
        if (!before_program) {
            EXPECT_EQ(killed_after_start, child->pid());
        }
        const auto status = child->wait();
        ASSERT_TRUE(status);
        ASSERT_EQ(status->signal(), SIGKILL) << (before_program ? "killed before its program ran"
                                                                : "killed once its program ran");
    }
}

// A kill_all that comes while a child starts reaches it.
TEST(ProcessGuard, KillAllDuringAStartReachesTheChild) {
    ProcessGuard guard;
    kill_during_start = [&guard] { guard.kill_all(); };
    expect_killed_while_starting(50, [&guard] { return guard.spawn(Command("/bin/sleep", {"30"})); });
    kill_during_start = nullptr;
}

// kill_run ends the children of one run, also one that is still starting,
// and leaves the children of another run and of none alone; the exit's
// kill_all still ends those.
TEST(ProcessGuard, KillRunEndsOnlyThatRunsChildrenAlsoWhileTheyStart) {
    ProcessGuard guard;
    const auto start = [&guard](const std::string& run) {
        const current_run::Scope for_run(run);
        return guard.spawn(Command("/bin/sleep", {"30"}));
    };
    auto of_none = start("");
    auto of_other_run = start("run-b");
    ASSERT_TRUE(of_none && of_other_run);
    kill_during_start = [&guard] { guard.kill_run("run-a"); };
    expect_killed_while_starting(20, [&start] { return start("run-a"); });
    kill_during_start = nullptr;
    guard.kill_run("");  // a key of no run: nothing
    EXPECT_FALSE(*of_none->try_wait()) << "a child of no run was killed";
    EXPECT_FALSE(*of_other_run->try_wait()) << "a child of another run was killed";
    EXPECT_EQ(guard.registered(), 2u);
    guard.kill_all();
    EXPECT_EQ(of_none->wait()->signal(), SIGKILL);
    EXPECT_EQ(of_other_run->wait()->signal(), SIGKILL);
}

// Passed descriptors arrive as 3, 4, … in the order given, whatever their
// numbers in the application (also a number that another one takes in the
// child), readable by their /dev/fd names, and nothing else above 2 stays open.
TEST(ProcessGuard, PassedDescriptorsArriveInOrderAndNothingElse) {
    test::TempDir dir;
    std::vector<int> fds;
    for (const char* text : {"first", "second", "third"}) {
        const fs::path file = dir.path() / text;
        std::ofstream(file) << text;
        fds.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 3);
    }
    const int unpassed = ::open((dir.path() / "first").c_str(), O_RDONLY);  // inheritable, not passed
    ASSERT_GE(unpassed, 3);
    Command cmd = shell("cat " + passed_fd_path(0) + " " + passed_fd_path(1) + " " + passed_fd_path(2) +
                        "; echo; ls /proc/$$/fd");
    // Out of order, so that one lands where another one was.
    cmd.pass_fds = {fds[2], fds[0], fds[1]};
    cmd.stdout_mode = Stdio::Pipe;
    ProcessGuard guard;
    auto child = guard.spawn(std::move(cmd));
    ASSERT_TRUE(child) << child.error().technical_text();
    UniqueFd out = *child->take_stdout();
    EXPECT_EQ(read_line(out.get()), "thirdfirstsecond");
    std::istringstream listed(read_all(out.get()));
    std::set<int> open_fds;
    for (int fd = 0; listed >> fd;) open_fds.insert(fd);
    EXPECT_EQ(open_fds, (std::set<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(passed_fd_path(1), "/dev/fd/4");
    for (const int fd : fds) ::close(fd);
    ::close(unpassed);
}

// Many descriptors arrive as well as three (one file passed 100 times, read
// through the last name); more than the descriptor limit leaves room for is
// refused before anything starts, saying so.
TEST(ProcessGuard, ManyPassedDescriptorsArriveAndTooManyAreRefused) {
    test::TempDir dir;
    const fs::path file = dir.path() / "passed";
    std::ofstream(file) << "passed";
    std::vector<UniqueFd> fds;
    for (int i = 0; i < 100; ++i) fds.emplace_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<int> passed;
    for (const UniqueFd& fd : fds) passed.push_back(fd.get());
    ASSERT_GE(max_passed_fds(), passed.size());
    Command cmd = shell("cat " + passed_fd_path(99) + "; echo; ls /proc/$$/fd");
    cmd.pass_fds = passed;
    cmd.stdout_mode = Stdio::Pipe;
    ProcessGuard guard;
    auto child = guard.spawn(std::move(cmd));
    ASSERT_TRUE(child) << child.error().technical_text();
    UniqueFd out = *child->take_stdout();
    EXPECT_EQ(read_line(out.get()), "passed");
    std::istringstream listed(read_all(out.get()));
    std::set<int> open_fds, expected;
    for (int fd = 0; listed >> fd;) open_fds.insert(fd);
    for (int fd = 0; fd < 103; ++fd) expected.insert(fd);
    EXPECT_EQ(open_fds, expected);
    ASSERT_TRUE(child->wait());

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit lowered{64, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::size_t most = max_passed_fds();
    Command many = shell("true");
    many.pass_fds = passed;
    const auto refused = guard.spawn(std::move(many));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(most, 29u);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().technical_text().find("descriptor limit"), std::string::npos)
        << refused.error().technical_text();
}

// Run only as the helper process of the next test: starts a child from a
// worker thread that then ends, while another start is held before its
// program (so that the child comes from a second starter), prints the
// child's pid and waits to be killed.
TEST(ProcessGuard, HelperStartsAChildAndWaits) {
    if (std::getenv("VORLANE_TEST_HELPER") == nullptr) GTEST_SKIP() << "helper of ChildrenDieWithTheApplication";
    static std::atomic<int> gate{0};
    static std::atomic<int> reached{0};
    seams::hold_next_start(gate, reached);
    std::thread([] { (void)GUARD().spawn(Command("/bin/true")); }).detach();
    ASSERT_TRUE(test::eventually([] { return reached.load() == 1; }));
    pid_t pid = -1;
    std::thread([&] {
        auto child = GUARD().spawn(Command("/bin/sleep", {"60"}));
        if (child) pid = child->pid();
    }).join();
    std::printf("child %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    std::this_thread::sleep_for(60s);
}

// A kill -9 of the application ends its children with it, also those started
// by a thread that had already ended, and by a second starter while the first
// was held.
TEST(ProcessGuard, ChildrenDieWithTheApplication) {
    ProcessGuard guard;
    Command helper("/proc/self/exe", {"--gtest_filter=ProcessGuard.HelperStartsAChildAndWaits"});
    helper.env["VORLANE_TEST_HELPER"] = "1";
    helper.stdout_mode = Stdio::Pipe;
    GuardedChild app = *guard.spawn(std::move(helper));
    UniqueFd out = *app.take_stdout();
    std::string line;
    do {
        line = read_line(out.get());
    } while (!line.empty() && !line.starts_with("child "));
    ASSERT_TRUE(line.starts_with("child ")) << "the helper printed no child";
    const pid_t child = std::stoi(line.substr(6));
    ASSERT_GT(child, 0);
    EXPECT_FALSE(is_dead(child));
    ::kill(app.pid(), SIGKILL);
    ASSERT_TRUE(app.wait());
    EXPECT_TRUE(dies_within(child, 500ms));
}

TEST(ProcessGuard, UntakenPipeEndsAreClosed) {
    ProcessGuard guard;
    std::size_t before = open_descriptors();
    {
        Command cmd("true");
        cmd.stdout_mode = Stdio::Pipe;
        cmd.stderr_mode = Stdio::Pipe;
        auto child = guard.spawn(std::move(cmd));
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->wait());
        EXPECT_EQ(open_descriptors(), before);
    }
    pid_t pid = -1;
    {
        Command cmd("sleep", {"30"});
        cmd.stdout_mode = Stdio::Pipe;
        auto child = guard.spawn(std::move(cmd));
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_EQ(open_descriptors(), before + 1);
    }
    EXPECT_EQ(open_descriptors(), before);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProcessGuard, GlobalGuardIsOne) { EXPECT_EQ(&GUARD(), &GUARD()); }

}  // namespace
}  // namespace vorlane::config::process
