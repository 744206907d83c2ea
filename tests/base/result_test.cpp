/*
 * Checks how TRY passes values and errors on: both hands back the first error it meets, and
 * otherwise the value of number plus one, 41 + 1 = 42.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/result.h"

namespace vorlane {
namespace {

Expected<void, std::string> step(bool ok) {
    if (!ok) return unexpected(std::string("step failed"));
    return {};
}

Expected<int, std::string> number(bool ok) {
    if (!ok) return unexpected(std::string("no number"));
    return 41;
}

Expected<int, std::string> both(bool a, bool b) {
    // With a false, TRY leaves both with this error before number is reached.
    TRY(step(a));
    const int n = TRY(number(b));
    return n + 1;
}

TEST(Try, PropagatesTheFirstErrorAndYieldsValuesOtherwise) {
    EXPECT_EQ(both(true, true).value(), 42);
    EXPECT_EQ(both(false, true).error(), "step failed");
    EXPECT_EQ(both(true, false).error(), "no number");
}

}  // namespace
}  // namespace vorlane
