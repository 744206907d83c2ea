/*
 * Pins the JSON forms of Locale, Arg and Msg in both directions, down to the wording of the
 * errors. Text goes through read_text, whose errors can end with a line and column; an already
 * parsed value goes through read_value, whose errors here carry no position. Exact comparisons
 * therefore differ between the two paths, and some checks compare only the start of a message.
 */
#include "i18n/msg.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane::i18n {
namespace {

// Gives the error message, or "(read)" when the text was accepted, so a wrongly accepted input
// shows up as a plain mismatch.
template <class T>
std::string error_of(std::string_view text) {
    auto result = json::read_text<T>(text);
    return result ? "(read)" : result.error().message;
}

TEST(LocaleJson, IsTheTwoLetterCode) {
    for (Locale l : kAllLocales) {
        EXPECT_EQ(json::write(l), "\"" + std::string(locale_code(l)) + "\"");
        EXPECT_EQ(json::read_text<Locale>(json::write(l)).value(), l);
    }
    EXPECT_EQ(json::read_value<Locale>(nlohmann::json("nl")).value(), Locale::Nl);
    // Column 4 is the closing quote of the four characters "pt" with its quotes: the position is
    // where the value ends.
    EXPECT_EQ(error_of<Locale>(R"("pt")"),
              "unknown variant `pt`, expected one of `en`, `de`, `fr`, `it`, `es`, `pl`, `nl`, `ro` at line 1 column 4");
    // Codes are matched exactly here, while parse_locale accepts "DE".
    EXPECT_EQ(error_of<Locale>(R"("DE")").substr(0, 20), "unknown variant `DE`");
    EXPECT_EQ(error_of<Locale>("5").substr(0, 30), "invalid type: integer `5`, exp");
}

TEST(ArgJson, IntegerFirstThenText) {
    EXPECT_EQ(json::read_text<Arg>("42").value(), Arg(std::int64_t{42}));
    EXPECT_EQ(json::read_text<Arg>("-9223372036854775808").value(),
              Arg(std::numeric_limits<std::int64_t>::min()));
    // The JSON type decides, not the content: a quoted 42 stays text.
    EXPECT_EQ(json::read_text<Arg>(R"("42")").value(), Arg(std::string("42")));
    EXPECT_EQ(json::write(Arg(std::int64_t{-3})), "-3");
    EXPECT_EQ(json::write(Arg(std::string("a\"b"))), R"("a\"b")");

    // The first is one more than the largest 64-bit signed integer. 2.0 is refused although it is
    // a whole number, because it is written as a floating-point value.
    const char* refused[] = {"9223372036854775808", "1.5", "2.0", "true", "null", "[1]", "{}"};
    for (const char* text : refused) {
        const std::string message = error_of<Arg>(text);
        EXPECT_EQ(message.rfind("data did not match any variant of untagged enum Arg", 0), 0u) << text << ": " << message;
        auto from_value = json::read_value<Arg>(nlohmann::json::parse(text));
        ASSERT_FALSE(from_value) << text;
        EXPECT_EQ(from_value.error().message, "data did not match any variant of untagged enum Arg") << text;
    }
}

TEST(MsgJson, WritesKeyThenSortedParamsAndLeavesEmptyParamsOut) {
    EXPECT_EQ(json::write(Msg("error.db.failed")), R"({"key":"error.db.failed"})");
    EXPECT_EQ(json::write(Msg("error.openai.http").with("status", 429)),
              R"({"key":"error.openai.http","params":{"status":429}})");
    // z is added first but a is written first: params come out sorted by name, so equal messages
    // give equal text.
    EXPECT_EQ(json::write(Msg("k").with("z", "last").with("a", -1)), R"({"key":"k","params":{"a":-1,"z":"last"}})");
}

TEST(MsgJson, ReadsObjectAndPositionalForms) {
    struct Case {
        std::string text;
        Msg expected;
    };
    // Fields may come in either order, unknown ones are skipped, and a repeated parameter keeps
    // the last value. The array form gives the key first and may leave out the params.
    const Case cases[] = {
        {R"({"key":"k"})", Msg("k")},
        {R"({"params":{"n":1},"key":"k"})", Msg("k").with("n", 1)},
        {R"({"key":"k","params":{},"extra":[1,{"x":2}]})", Msg("k")},
        {R"({"key":"k","params":{"a":1,"a":"later"}})", Msg("k").with("a", "later")},
        {R"(["k"])", Msg("k")},
        {R"(["k",{"count":3,"name":"x"}])", Msg("k").with("count", 3).with("name", "x")},
    };
    for (const Case& c : cases) {
        auto read = json::read_text<Msg>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.expected) << c.text;
    }
    const Msg round = Msg("notify.failed.body").with("message", "m").with("name", "n").with("stage", "s");
    EXPECT_EQ(json::read_text<Msg>(json::write(round)).value(), round);
}

TEST(MsgJson, RefusesWithTheReaderErrors) {
    // Known only once the object ends, hence column 13, its closing brace.
    EXPECT_EQ(error_of<Msg>(R"({"params":{}})"), "missing field `key` at line 1 column 13");
    // A repeated field of the message itself is an error, unlike a repeated name inside params,
    // where the later value wins.
    EXPECT_EQ(error_of<Msg>(R"({"key":"a","key":"b"})").substr(0, 21), "duplicate field `key`");
    EXPECT_EQ(error_of<Msg>("[]"), "invalid length 0, expected struct Msg with 2 elements at line 1 column 2");
    EXPECT_EQ(error_of<Msg>(R"({"key":"k","params":{"v":1.5}})").substr(0, 51),
              "data did not match any variant of untagged enum Arg");
    // The array form takes at most two elements, so a third is refused, not skipped like an
    // unknown field.
    EXPECT_EQ(error_of<Msg>(R"(["k",{},3])").substr(0, 19), "trailing characters");
    EXPECT_EQ(error_of<Msg>("\"k\"").substr(0, 40), "invalid type: string \"k\", expected struc");

    auto missing = json::read_value<Msg>(nlohmann::json::parse(R"({"params":{}})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `key`");
}

}  // namespace
}  // namespace vorlane::i18n
