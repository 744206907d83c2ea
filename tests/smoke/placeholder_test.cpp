/*
 * Passes without checking anything, so the run has one test that succeeds.
 */
#include <gtest/gtest.h>
TEST(Smoke, Placeholder) { SUCCEED(); }
