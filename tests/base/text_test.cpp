// The shared text helpers: decoding, validation, lossy conversion, white
// space, lower-casing and character counts, on well-formed and broken UTF-8.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace vorlane::text {
namespace {

constexpr std::string_view R = kReplacement;

TEST(Text, ValidUtf8AndLossy) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string r(R);
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // ä € 😀
        {"a\xFF" "b", false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                     // overlong "/": two ill-formed parts
        {"\xE0\x80\x80", false, r + r + r},             // overlong three-byte form
        {"\xED\xA0\x80", false, r + r + r},             // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},     // above U+10FFFF
        {"\xE2\x82" "x", false, r + "x"},               // cut sequence: one maximal part
        {"x\xF0\x9F\x98", false, "x" + r},              // cut at the end
        {"\x80\x80", false, r + r},                     // stray continuation bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(lossy(c.bytes), c.lossy) << c.bytes;
        EXPECT_TRUE(valid_utf8(lossy(c.bytes))) << c.bytes;
    }
}

TEST(Text, DecodeAt) {
    struct Case {
        std::string bytes;
        std::size_t at;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"A", 0, U'A', 1, true},
        {"x\xC3\xA4", 1, U'\u00E4', 2, true},
        {"\xE2\x82\xAC", 0, U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4, true},
        {"\xA0", 0, U'\uFFFD', 1, false},  // a stray byte is no NO-BREAK SPACE
        {"\xE2\x82", 0, U'\uFFFD', 1, false},
    };
    for (const Case& c : cases) {
        const Decoded d = decode_at(c.bytes, c.at);
        EXPECT_EQ(d.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(d.length, c.length) << c.bytes;
        EXPECT_EQ(d.valid, c.valid) << c.bytes;
    }
}

TEST(Text, TrimAndWords) {
    struct Case {
        std::string in;
        std::string trimmed;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {"  a b  ", "a b", {"a", "b"}},
        {"\xC2\xA0x\xE2\x80\x83y\xE3\x80\x80", "x\xE2\x80\x83y", {"x", "y"}},  // NBSP, EM SPACE, IDEOGRAPHIC SPACE
        {"\xC2\x85word\xE2\x80\xA8", "word", {"word"}},                          // NEL, LINE SEPARATOR
        {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B", {"\xE2\x80\x8Bzw\xE2\x80\x8B"}},  // ZWSP is no space
        {"\xA0 a \xA0", "\xA0 a \xA0", {"\xA0", "a", "\xA0"}},  // stray bytes are kept, never trimmed
        {" \xC3\xA4 ", "\xC3\xA4", {"\xC3\xA4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
        std::vector<std::string> got;
        for (std::string_view w : words(c.in)) got.emplace_back(w);
        EXPECT_EQ(got, c.words) << c.in;
    }
}

TEST(Text, CountsAndPrefixes) {
    struct Case {
        std::string text;
        std::size_t chars;
        std::size_t count;
        std::size_t prefix;
    };
    const std::vector<Case> cases = {
        {"", 0, 3, 0},
        {"abc", 3, 2, 2},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 3, 2, 4},
        {"a\xF0\x9F\x98\x80" "b", 3, 2, 5},
        {"ab", 2, 5, 2},          // fewer characters than asked: the whole text
        {"\xFF\xFE", 2, 1, 1},    // a stray byte counts as one character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(char_count(c.text), c.chars) << c.text;
        EXPECT_EQ(prefix_bytes(c.text, c.count), c.prefix) << c.text;
    }
}

TEST(Text, LowerCaseAndCategories) {
    struct Case {
        std::string in;
        std::string lower;
        std::string ascii;
    };
    const std::vector<Case> cases = {
        {"ABC def", "abc def", "abc def"},
        {"\xC3\x84RGER", "\xC3\xA4rger", "\xC3\x84rger"},  // ÄRGER
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF", "\xCE\xA3\xCE\x9F"},  // ΣΟ
        {"A\xFF" "B", "a\xFF" "b", "a\xFF" "b"},  // a stray byte is kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(ascii_lower(c.in), c.ascii) << c.in;
    }
    EXPECT_TRUE(is_upper(U'A'));
    EXPECT_TRUE(is_upper(U'\u00C4'));
    EXPECT_FALSE(is_upper(U'\u00E4'));
    EXPECT_FALSE(is_upper(U'\uFFFD'));
    EXPECT_TRUE(is_letter_or_number(U'\u0661'));  // ARABIC-INDIC DIGIT ONE
    EXPECT_TRUE(is_letter_or_number(U'\u00E9'));
    EXPECT_FALSE(is_letter_or_number(U'_'));
    EXPECT_FALSE(is_letter_or_number(U'\u2014'));
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
}

}  // namespace
}  // namespace vorlane::text
