// Ending what a crashed instance left: which recorded children are ended
// (the whole group of one whose instance is gone) and which are left alone
// (another running instance's, a process id now used by another program, a
// record from another boot).

#include "config/children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "config/process.h"
#include "support/testkit.h"

namespace vorlane::config::children {
namespace {

using namespace std::chrono_literals;
using process::Command;
using process::GuardedChild;
using process::ProcessGuard;
using process::Stdio;

std::string boot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

void write_record(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
}

std::string identity(pid_t pid, std::uint64_t start) { return std::to_string(pid) + " " + std::to_string(start); }

// The id of an instance that has ended: a process that ran and was reaped.
pid_t gone_instance() {
    ProcessGuard guard;
    GuardedChild gone = *guard.spawn(Command("/bin/true"));
    EXPECT_TRUE(gone.wait());
    return gone.pid();
}

TEST(Leftovers, OnlyChildrenOfAGoneInstanceThatAreStillThemselvesAreEnded) {
    test::TempDir folder;
    ProcessGuard guard;
    // A child that leads a group with a member of its own.
    Command group("/bin/sh", {"-c", "sleep 30 & echo $!; wait"});
    group.stdout_mode = Stdio::Pipe;
    GuardedChild leader = *guard.spawn(std::move(group));
    process::UniqueFd out = *leader.take_stdout();
    std::string member_text;
    for (char c = 0; ::read(out.get(), &c, 1) == 1 && c != '\n';) member_text.push_back(c);
    const pid_t member = std::stoi(member_text);
    GuardedChild kept = *guard.spawn(Command("/bin/sleep", {"30"}));
    GuardedChild recycled = *guard.spawn(Command("/bin/sleep", {"30"}));
    GuardedChild other_boot = *guard.spawn(Command("/bin/sleep", {"30"}));

    const pid_t gone_pid = gone_instance();
    const std::string dead_parent = identity(gone_pid, 1);
    const std::string live_parent = identity(::getpid(), *start_time(::getpid()));

    const auto start = [](const GuardedChild& c) { return *start_time(c.pid()); };
    write_record(folder / "1.child", identity(leader.pid(), start(leader)) + " " + dead_parent + " " + boot() + "\n");
    write_record(folder / "2.child", identity(kept.pid(), start(kept)) + " " + live_parent + " " + boot() + "\n");
    write_record(folder / "3.child",
                 identity(recycled.pid(), start(recycled) + 1) + " " + dead_parent + " " + boot() + "\n");
    write_record(folder / "4.child", identity(other_boot.pid(), start(other_boot)) + " " + dead_parent + " x\n");
    write_record(folder / "5.child", "not a record\n");
    write_record(folder / "6.child.tmp", "");

    EXPECT_EQ(end_leftovers(folder.path()), std::vector<pid_t>{leader.pid()});
    // The killed member lingers until the system has reaped it.
    for (int i = 0; i < 100 && start_time(member); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(start_time(member)) << "the member of the ended child's group still runs";
    for (const GuardedChild* c : {&kept, &recycled, &other_boot}) EXPECT_TRUE(start_time(c->pid()));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"2.child"});

    for (GuardedChild* c : {&leader, &kept, &recycled, &other_boot}) {
        c->kill();
        (void)c->wait();
    }
}

// A group whose leader has ended while a member it started runs on (the
// parent-death signal ends the leader with the application; what the leader
// started stays). The member is ended only when it is provably of the
// recorded child's group: a member of that group, started after the child,
// carrying the mark of the instance the record names, or one without the
// mark (it cleared its environment) beside a member that carries it: a group
// id is never given to a new group while a member of the old one lives. A
// member with another instance's mark, one with no mark and none of ours
// beside it, or one started before the recorded child belongs to a group
// that reuses the id, and is left alone.
TEST(Leftovers, AGroupWhoseLeaderIsGoneIsEndedOnlyWhenItsMemberIsProvablyOurs) {
    test::TempDir folder;
    ProcessGuard guard;
    const pid_t gone_pid = gone_instance();
    const std::string dead_parent = identity(gone_pid, 1);
    const std::string dead_mark = std::to_string(gone_pid) + ":1:" + boot();
    const std::string live_mark = std::to_string(::getpid()) + ":" + std::to_string(*start_time(::getpid())) + ":" + boot();

    struct Case {
        const char* name;
        std::optional<std::string> mark;  // the member's instance mark; none: no mark at all
        std::uint64_t record_later = 0;   // ticks the record puts the leader's start after the real one
        bool ended;
        // A second member, started with the group's mark, whose own
        // environment is cleared: the member under test is then that one.
        bool cleared_beside = false;
    };
    const std::vector<Case> cases = {
        {"marked by the gone instance", dead_mark, 0, true},
        {"marked by another instance", live_mark, 0, false},
        {"without a mark", std::nullopt, 0, false},
        {"started before the recorded leader", dead_mark, 1'000'000, false},
        {"cleared, beside one marked by the gone instance", dead_mark, 0, true, true},
        {"cleared, beside one marked by another instance", live_mark, 0, false, true},
    };
    struct Group {
        pid_t leader;
        pid_t member;
    };
    std::vector<Group> groups;
    for (const Case& c : cases) {
        // The leader prints its member, waits for a line, and ends.
        Command cmd("/bin/sh", {"-c", c.cleared_beside ? "sleep 1000 & env -i /bin/sleep 1000 & echo $!; read line"
                                                       : "sleep 1000 & echo $!; read line"});
        cmd.stdin_mode = Stdio::Pipe;
        cmd.stdout_mode = Stdio::Pipe;
        cmd.env[kInstanceMark] = c.mark;
        GuardedChild leader = *guard.spawn(std::move(cmd));
        process::UniqueFd in = *leader.take_stdin();
        process::UniqueFd out = *leader.take_stdout();
        const pid_t member = std::stoi(test::read_line(out.get(), 60s).value_or("0"));
        ASSERT_GT(member, 0) << c.name;
        const std::uint64_t leader_start = *start_time(leader.pid());
        write_record(folder / (std::to_string(leader.pid()) + ".child"),
                     identity(leader.pid(), leader_start + c.record_later) + " " + dead_parent + " " + boot() + "\n");
        in.reset();
        ASSERT_TRUE(leader.wait()) << c.name;
        groups.push_back({leader.pid(), member});
    }

    std::vector<pid_t> expected;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].ended) expected.push_back(groups[i].leader);
    std::vector<pid_t> ended = end_leftovers(folder.path());
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A killed member lingers until the system has reaped it.
        for (int t = 0; t < 3000 && cases[i].ended && start_time(groups[i].member); ++t) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(!start_time(groups[i].member), cases[i].ended);
    }
    EXPECT_TRUE(test::names_in(folder.path()).empty()) << "the records of a gone instance are dropped";
    for (const Group& g : groups) {
        ::kill(g.member, SIGKILL);
        ::kill(-g.leader, SIGKILL);  // the marked member beside a cleared one
    }
}

// A record is written beside its name first. Such a partial record of an
// instance that still runs (another one on the same data folder) is left to
// it; those of an instance that has ended, or of no readable writer, go.
TEST(Leftovers, PartialRecordsGoOnlyWithTheirWriter) {
    test::TempDir folder;
    const pid_t gone_pid = gone_instance();
    const std::string self = std::to_string(::getpid()) + "-" + std::to_string(*start_time(::getpid()));
    const std::string live = "41." + self + ".child.tmp";
    for (const std::string& name : {live, "42." + std::to_string(gone_pid) + "-1.child.tmp", std::string("43.child.tmp"),
                                    "44." + std::to_string(::getpid()) + "-1.child.tmp"})
        write_record(folder / name, "");
    EXPECT_TRUE(end_leftovers(folder.path()).empty());
    EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{live});
}

// While a root is set, a running child has a record naming it and this
// instance; the record goes when the child is reaped.
TEST(Leftovers, ARunningChildIsRecordedUntilReaped) {
    test::TempDir folder;
    set_root(folder.path());
    ProcessGuard guard;
    GuardedChild child = *guard.spawn(Command("/bin/sleep", {"30"}));
    const fs::path record = folder / (std::to_string(child.pid()) + ".child");
    std::ifstream in(record);
    pid_t pid = 0, parent = 0;
    std::uint64_t child_start = 0, parent_start = 0;
    std::string boot_id;
    ASSERT_TRUE(in >> pid >> child_start >> parent >> parent_start >> boot_id);
    EXPECT_EQ(pid, child.pid());
    EXPECT_EQ(child_start, *start_time(child.pid()));
    EXPECT_EQ(parent, ::getpid());
    EXPECT_EQ(boot_id, boot());
    EXPECT_TRUE(end_leftovers(folder.path()).empty()) << "this instance still runs";
    EXPECT_TRUE(fs::exists(record));
    child.kill();
    ASSERT_TRUE(child.wait());
    EXPECT_FALSE(fs::exists(record));
}

// A process may end between the opening of its /proc entry and the read:
// it is then simply gone. Reading while processes end, many times over,
// meets that moment in a good share of the rounds.
TEST(Leftovers, AProcessEndingWhileItsStartTimeIsReadIsGone) {
    ProcessGuard guard;
    int threw = 0;
    for (int round = 0; round < 100; ++round) {
        GuardedChild child = *guard.spawn(Command("/bin/sleep", {"30"}));
        const pid_t pid = child.pid();
        std::atomic<bool> reaped{false};
        std::thread reader([&] {
            while (!reaped) {
                try {
                    (void)start_time(pid);
                } catch (...) {
                    ++threw;
                    return;
                }
            }
        });
        child.kill();
        (void)child.wait();
        reaped = true;
        reader.join();
        EXPECT_FALSE(start_time(pid));
    }
    EXPECT_EQ(threw, 0) << "rounds in which reading a process that ended threw";
}

}  // namespace
}  // namespace vorlane::config::children
