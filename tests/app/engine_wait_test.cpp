// How the speech engine's threads wait for each other in the real
// executable: libgomp, which runs them, reports the wait it was given when
// OMP_DISPLAY_ENV asks it to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

// What libgomp reports of its wait when the executable starts with these
// variables (and no other OpenMP wait setting).
std::string wait_report(const std::vector<std::string>& variables) {
    std::vector<std::string> argv = {"env", "-u", "OMP_WAIT_POLICY", "-u", "GOMP_SPINCOUNT", "OMP_DISPLAY_ENV=VERBOSE"};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.insert(argv.end(), {VORLANE_BINARY, "--version"});
    const auto result = vorlane::test::run_command(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto at = result.err.find("GOMP_SPINCOUNT = ");
    if (at == std::string::npos) return "no report: " + result.err.substr(0, 300);
    return result.err.substr(at, result.err.find('\n', at) - at);
}

// A thread that spins while it waits for one that other work has preempted
// takes the time that one needs: the engine's threads sleep at once, unless
// the user's environment says otherwise.
TEST(Executable, TheSpeechEnginesThreadsSleepWhileTheyWait) {
    EXPECT_EQ(wait_report({}), "GOMP_SPINCOUNT = '0'");
    EXPECT_EQ(wait_report({"GOMP_SPINCOUNT=2000"}), "GOMP_SPINCOUNT = '2000'");
    // The user's own policy is kept (libgomp then spins, how long is its own).
    EXPECT_NE(wait_report({"OMP_WAIT_POLICY=active"}), "GOMP_SPINCOUNT = '0'");
    EXPECT_NE(wait_report({"OMP_WAIT_POLICY=active"}).find("GOMP_SPINCOUNT = '"), std::string::npos);
}

}  // namespace
}  // namespace vorlane::app::test
