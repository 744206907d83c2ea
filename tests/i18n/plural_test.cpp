/*
 * Walks a table of locale, count and expected plural category, and separately checks the text name
 * of the four categories. The table feeds one loop, so a new language rule needs only new rows,
 * not a new test. Negative counts and both ends of the 64-bit range are included because the
 * categories depend on the magnitude of the count, not its sign. The two tests share no state and
 * can run in any order.
 */
#include "i18n/plural.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vorlane::i18n {
namespace {

using plural::Category;

// Plain data for one check. The count is signed and 64 bits wide so that a row can hold a negative
// number or either limit.
struct PluralCase {
    Locale locale;
    std::int64_t count;
    Category expected;
};

// The magnitude of this value is one more than kMax, so negating it as a signed 64-bit number
// would overflow. The rows with kMin expect an answer from the true magnitude: in Romanian it ends
// in 08, which lies within 2-19 and gives few.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// |INT64_MIN| = 9223372036854775808: ends in 08, not a multiple of a million.
// |INT64_MAX| = 9223372036854775807: ends in 07.
const PluralCase kCases[] = {
    // English, German, Dutch: one for |n| = 1, other for everything else.
    {Locale::En, 1, Category::One},         {Locale::En, -1, Category::One},
    {Locale::En, 0, Category::Other},       {Locale::En, 2, Category::Other},
    {Locale::En, 1'000'000, Category::Other}, {Locale::En, kMin, Category::Other},
    {Locale::De, 1, Category::One},         {Locale::De, 21, Category::Other},
    {Locale::Nl, -1, Category::One},        {Locale::Nl, 0, Category::Other},
    // French: 0 and 1 are one; non-zero millions are many.
    {Locale::Fr, 0, Category::One},         {Locale::Fr, 1, Category::One},
    {Locale::Fr, -1, Category::One},        {Locale::Fr, 2, Category::Other},
    {Locale::Fr, 1'000'000, Category::Many}, {Locale::Fr, -2'000'000, Category::Many},
    {Locale::Fr, 1'000'001, Category::Other}, {Locale::Fr, kMin, Category::Other},
    // Italian, Spanish: 0 is other.
    {Locale::It, 0, Category::Other},       {Locale::It, 1, Category::One},
    {Locale::It, 1'000'000, Category::Many}, {Locale::Es, 0, Category::Other},
    {Locale::Es, -1, Category::One},        {Locale::Es, 3'000'000, Category::Many},
    // Polish: few for 2-4 outside the teens, many for the rest, never other.
    {Locale::Pl, 1, Category::One},         {Locale::Pl, -1, Category::One},
    {Locale::Pl, 0, Category::Many},        {Locale::Pl, 2, Category::Few},
    {Locale::Pl, 4, Category::Few},         {Locale::Pl, 5, Category::Many},
    {Locale::Pl, 11, Category::Many},       {Locale::Pl, 12, Category::Many},
    {Locale::Pl, 14, Category::Many},       {Locale::Pl, 21, Category::Many},
    {Locale::Pl, 22, Category::Few},        {Locale::Pl, -22, Category::Few},
    {Locale::Pl, 112, Category::Many},      {Locale::Pl, 1'000'000, Category::Many},
    {Locale::Pl, kMin, Category::Many},     {Locale::Pl, kMax, Category::Many},
    {Locale::Pl, kMin + 6, Category::Few},  // |n| ends in 02
    // Romanian: few for 0 and for 2-19 modulo 100.
    {Locale::Ro, 1, Category::One},         {Locale::Ro, 0, Category::Few},
    {Locale::Ro, 2, Category::Few},         {Locale::Ro, 19, Category::Few},
    {Locale::Ro, 20, Category::Other},      {Locale::Ro, 101, Category::Other},
    {Locale::Ro, 102, Category::Few},       {Locale::Ro, 119, Category::Few},
    {Locale::Ro, 120, Category::Other},     {Locale::Ro, -19, Category::Few},
    {Locale::Ro, kMin, Category::Few},      {Locale::Ro, kMax, Category::Few},
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed locale
// code and count identify the row that failed.
TEST(Plural, CategoryOfEachLanguage) {
    for (const PluralCase& c : kCases)
        EXPECT_EQ(plural::category(c.locale, c.count), c.expected)
            << locale_code(c.locale) << " " << c.count;
}

TEST(Plural, CategoryNames) {
    EXPECT_EQ(plural::name(Category::One), "one");
    EXPECT_EQ(plural::name(Category::Few), "few");
    EXPECT_EQ(plural::name(Category::Many), "many");
    EXPECT_EQ(plural::name(Category::Other), "other");
}

}  // namespace
}  // namespace vorlane::i18n
