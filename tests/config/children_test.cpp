// Ending what a crashed instance left: which recorded children are ended
// (the whole group of one whose instance is gone) and which are left alone
// (another running instance's, a process id now used by another program, a
// record from another boot).

#include "config/children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

    // An instance that has ended: a process that ran and was reaped.
    GuardedChild gone = *guard.spawn(Command("/bin/true"));
    const pid_t gone_pid = gone.pid();
    ASSERT_TRUE(gone.wait());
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
