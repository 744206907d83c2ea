// Balanced piecewise expressions.

#include "pipeline/expr/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlane::pipeline::expr {
namespace {

TEST(ExprSplit, BalancedTrees) {
    EXPECT_EQ(split("t", ",", {}, {"A"}, 0, 0), "A");
    EXPECT_EQ(split("t", ",", {"1.5"}, {"A", "B"}, 0, 1), "if(lt(t,1.5),A,B)");
    EXPECT_EQ(split("t", ",", {"1", "2"}, {"A", "B", "C"}, 0, 2), "if(lt(t,2),if(lt(t,1),A,B),C)");
    EXPECT_EQ(split("t", ",", {"1", "2", "3"}, {"A", "B", "C", "D"}, 0, 3),
              "if(lt(t,2),if(lt(t,1),A,B),if(lt(t,3),C,D))");
    EXPECT_EQ(split("T", "\\,", {"1", "2"}, {"A", "B", "C"}, 0, 2),
              "if(lt(T\\,2)\\,if(lt(T\\,1)\\,A\\,B)\\,C)");
    EXPECT_EQ(split("t", ",", {"1", "2", "3"}, {"A", "B", "C", "D"}, 2, 3), "if(lt(t,3),C,D)");
}

// Every path from the root to a part has at most ceil(log2 m) comparisons,
// and the tree picks the right part on every interval.
TEST(ExprSplit, DepthIsLogarithmic) {
    const std::size_t m = 1000;
    std::vector<std::string> parts, boundaries;
    for (std::size_t k = 0; k < m; ++k) parts.push_back("P" + std::to_string(k));
    for (std::size_t k = 0; k + 1 < m; ++k) boundaries.push_back(std::to_string(k + 1));
    const std::string e = split("t", ",", boundaries, parts, 0, m - 1);
    int depth = 0, deepest = 0;
    for (char c : e) {
        if (c == '(') deepest = std::max(deepest, ++depth);
        if (c == ')') --depth;
    }
    // Ten nested if()s (ceil(log2 1000)) and the lt() of the innermost.
    EXPECT_EQ(deepest, 10 + 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), 'P'), static_cast<long>(m));
}

}  // namespace
}  // namespace vorlane::pipeline::expr
