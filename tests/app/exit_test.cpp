// The exit handling: run once for the request to quit and once for the exit
// itself, it stops long work and kills every registered child group.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "app/exit.h"
#include "config/process.h"
#include "config/should_stop.h"

namespace vorlane::app::test {
namespace {

// In a child process of its own, so that the shutting-down flag, which is
// never cleared, stays out of the other tests.
void exit_twice_and_check() {
    using config::process::GUARD;
    auto sleeper = GUARD().spawn(config::process::Command("/bin/sleep", {"30"}));
    if (!sleeper || GUARD().registered() != 1 || config::should_stop()) std::_Exit(2);
    handle_exit();  // the request to quit
    if (!config::should_stop() || !GUARD().shutting_down() || GUARD().registered() != 0) std::_Exit(3);
    auto status = sleeper->wait();
    if (!status || status->signal() != SIGKILL) std::_Exit(4);
    handle_exit();  // the exit itself: nothing left to kill
    std::_Exit(config::should_stop() ? 0 : 5);
}

TEST(ExitHandling, RunsTwiceKillingChildrenOnceAndStoppingWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_twice_and_check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlane::app::test
