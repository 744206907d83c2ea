// The record kit: reading records from text and from parsed values with the
// reader's exact messages, positional forms, enumerations, custom codecs and
// the compact writer.

#include "json/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace {

using namespace vorlane::json;
using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Records used by the tests, shaped like the system's own.

// Any positive whole number is a limit (capped), everything else none.
ReadResult<std::optional<std::uint32_t>> lenient_limit(const Node& node) {
    // Never returns an error, so a bad limit cannot fail the whole record: "5.0", "-3" and null
    // give an empty optional.
    if (!node.is_integer() || node.negative || node.magnitude == 0) return std::optional<std::uint32_t>{};
    // The cap is applied in 64 bits before the cast. Casting 9999999999 first would keep its low
    // 32 bits, 1410065407, instead of the intended 4294967295.
    return std::optional<std::uint32_t>(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(node.magnitude, 4294967295u)));
}

// max_clips stands last, which lets the positional form ["g",[1,2],"p"] leave it off.
struct Detection {
    std::string genre;
    std::array<std::uint32_t, 2> clip_length{};
    std::string prompt;
    std::optional<std::uint32_t> max_clips;
};

// The initializers are what a reader leaves in place for missing keys: {"x":50} gives y = 8 and
// size = 12. Changing one changes the expected texts below.
struct Branding {
    std::optional<std::string> watermark_path;
    double x = 85;
    double y = 8;
    std::uint32_t size = 12;
};

// Nests two records, so that faults can be raised at an inner level and still be located in the
// outer text.
struct Config {
    std::array<double, 2> range{};
    Detection detection;
    Branding branding;
};

struct Outline {
    double width = 0;
    std::string color;
};

// fill_opacity and outline are optional by type, while uppercase is a plain bool whose absence has
// to be allowed by its field description.
struct Style {
    std::string font;
    std::uint32_t weight = 0;
    bool uppercase = false;
    std::string color;
    std::optional<double> fill_opacity;
    std::optional<Outline> outline;
};

// Both the map and nlohmann::json keep their keys sorted, so extra is written in key order
// whatever order it was read in.
struct Tally {
    int id = 0;
    std::map<std::string, nlohmann::json> extra;
};

// The three enumerations have three, two and one values because the unknown-variant message is
// worded differently for each count: "expected one of ...", "expected ... or ..." and a single
// name.
enum class Locale { En, De, Fr };
enum class Scope { Clips, Transcribe };
enum class Only { A };

// A value that is an integer or a text, tried in this order.
struct Arg {
    // The order of the alternatives matches the order in which the codec tries them.
    std::variant<std::int64_t, std::string> value;
};

struct FileSource {
    std::string path;
};
struct UrlSource {
    std::string url;
    std::string title;
    double duration_secs = 0;
};
enum class SourceType { File, Url };
// Holds no separate tag: the active alternative tells which kind of source was read.
struct Source {
    std::variant<FileSource, UrlSource> value;
};

}  // namespace

namespace vorlane::json {

// The specializations have to sit in the namespace of the primary template, hence the break in the
// unnamed namespace. The order of the tuple matters twice: members are written in it, and the
// positional form assigns array elements by it.
template <>
struct Record<Detection> {
    static constexpr std::string_view name = "Detection";
    static constexpr auto fields = std::make_tuple(field("genre", &Detection::genre),
                                                   field("clip_length", &Detection::clip_length),
                                                   field("prompt", &Detection::prompt),
                                                   field("max_clips", &Detection::max_clips, defaulted,
                                                         read_with(lenient_limit)));
};

// Every member is defaulted, so both {} and [null,1] are complete. Without omit_absent, an empty
// watermark_path is written as null.
template <>
struct Record<Branding> {
    static constexpr std::string_view name = "Branding";
    static constexpr auto fields = std::make_tuple(field("watermark_path", &Branding::watermark_path, defaulted),
                                                   field("x", &Branding::x, defaulted),
                                                   field("y", &Branding::y, defaulted),
                                                   field("size", &Branding::size, defaulted));
};

// Only branding may be missing. In positional form this means at least two elements, although the
// length message counts all 3 fields.
template <>
struct Record<Config> {
    static constexpr std::string_view name = "Config";
    static constexpr auto fields = std::make_tuple(field("range", &Config::range),
                                                   field("detection", &Config::detection),
                                                   field("branding", &Config::branding, defaulted));
};

template <>
struct Record<Outline> {
    static constexpr std::string_view name = "Outline";
    static constexpr bool omit_absent = true;
    static constexpr auto fields = std::make_tuple(field("width", &Outline::width), field("color", &Outline::color));
};

// What is left out on writing must be acceptable on reading. omit_absent drops the empty
// optionals, which an object may lack, and omit_when(is_false) drops uppercase, which is defaulted
// and so comes back as false. The text key fillOpacity differs from the member name; messages and
// output use the key.
template <>
struct Record<Style> {
    static constexpr std::string_view name = "Style";
    static constexpr bool omit_absent = true;
    static constexpr auto fields = std::make_tuple(field("font", &Style::font),
                                                   field("weight", &Style::weight),
                                                   field("uppercase", &Style::uppercase, defaulted, omit_when(is_false)),
                                                   field("color", &Style::color),
                                                   field("fillOpacity", &Style::fill_opacity),
                                                   field("outline", &Style::outline));
};

// The id has its own writer and reader, which must stay a matching pair: 7 is written as "#7", and
// a bare 7 is refused.
template <>
struct Record<Tally> {
    static constexpr std::string_view name = "Tally";
    static constexpr auto fields = std::make_tuple(
        field("id", &Tally::id, write_with([](const int& id) { return ordered_json("#" + std::to_string(id)); }),
              read_with([](const Node& node) -> ReadResult<int> {
                  // The order of these conditions matters: the kind and the emptiness are settled
                  // before the first character is looked at. A refusal goes through invalid_value,
                  // which describes the node found, as in "integer 7, expected a tally id".
                  if (!node.is_string() || node.text.empty() || node.text[0] != '#')
                      return vorlane::unexpected(invalid_value(node, "a tally id"));
                  return std::stoi(node.text.substr(1));
              })),
        field("extra", &Tally::extra, defaulted, omit_when(is_empty)));
};

// Messages list the names in the order of this array, so reordering it changes the expected error
// texts.
template <>
struct Enum<Locale> {
    // The array's type is deduced here, which requires every element to have the same type.
    // Spelling out std::string_view ensures that; with bare literals "en" the pairs would hold
    // character pointers instead. The two enumerations below name the pair type in full and can
    // use nested braces.
    static constexpr std::array values{std::pair{Locale::En, std::string_view("en")},
                                       std::pair{Locale::De, std::string_view("de")},
                                       std::pair{Locale::Fr, std::string_view("fr")}};
};

template <>
struct Enum<Scope> {
    static constexpr std::array<std::pair<Scope, std::string_view>, 2> values{
        {{Scope::Clips, "clips"}, {Scope::Transcribe, "transcribe"}}};
};

template <>
struct Enum<Only> {
    static constexpr std::array<std::pair<Only, std::string_view>, 1> values{{{Only::A, "a"}}};
};

// An untagged value carries no marker of its kind, so the reader tries one alternative after the
// other and the writer emits the bare number or text.
template <>
struct Codec<Arg> {
    static ReadResult<Arg> read(const Node& node) {
        // The error of a failed integer read is dropped on purpose, since another alternative may
        // still fit. As a result 1.5 and 9223372036854775808, which is one too large for the
        // signed type, end in the general message below and not in one about i64.
        if (auto number = json::read<std::int64_t>(node)) return Arg{*number};
        if (node.is_string()) return Arg{node.text};
        // Built from the node, so the message gains a place when the node came from text (column 8
        // for {"n":1.5}) and has none when it came from a parsed value.
        return vorlane::unexpected(custom(node, "data did not match any variant of untagged enum Arg"));
    }
    static ordered_json write(const Arg& arg) {
        // get_if returns null when the other alternative is active, and with just two alternatives
        // the plain get that follows then finds the string.
        if (const auto* number = std::get_if<std::int64_t>(&arg.value)) return *number;
        return std::get<std::string>(arg.value);
    }
};

// Says nothing of the type key, because the codec for Source removes the tag before this record is
// read.
template <>
struct Record<FileSource> {
    static constexpr std::string_view name = "FileSource";
    static constexpr auto fields = std::make_tuple(field("path", &FileSource::path));
};

// The order url, title, duration_secs fixes the positional form that follows the tag:
// ["url","u","t",12.5].
template <>
struct Record<UrlSource> {
    static constexpr std::string_view name = "UrlSource";
    static constexpr auto fields = std::make_tuple(field("url", &UrlSource::url), field("title", &UrlSource::title),
                                                   field("duration_secs", &UrlSource::duration_secs));
};

template <>
struct Enum<SourceType> {
    static constexpr std::array<std::pair<SourceType, std::string_view>, 2> values{
        {{SourceType::File, "file"}, {SourceType::Url, "url"}}};
};

// Reading happens in two stages: the tag is split off first, then what remains is read as the
// record chosen by that tag.
template <>
struct Codec<Source> {
    static ReadResult<Source> read(const Node& node) {
        // The tag need not come first in the object, so it is taken out before any other member is
        // interpreted. A missing, repeated or unknown tag returns from here with its error. The
        // last argument is the text after "expected" when the input is neither an object nor an
        // array, such as null.
        auto tagged = TRY(read_tagged<SourceType>(node, "type", "internally tagged enum Source"));
        if (tagged.tag == SourceType::File) return Source{TRY(json::read<FileSource>(tagged.rest))};
        return Source{TRY(json::read<UrlSource>(tagged.rest))};
    }
    static ordered_json write(const Source&) { return nullptr; }
};

}  // namespace vorlane::json

namespace {

// "OK <written>" or the error message, so that tables compare one string.
template <class T>
std::string from_text(std::string_view text) {
    // Success and failure share one string, and the "OK " prefix keeps a written value from being
    // mistaken for a message.
    auto result = read_text<T>(text);
    return result ? "OK " + write(*result) : result.error().message;
}

template <class T>
std::string from_value(std::string_view text) {
    // nlohmann parses first, and that changes what the reader sees: object keys arrive sorted, the
    // later of two equal keys has won and positions are gone. The input must be valid JSON,
    // because parse throws on malformed text.
    auto result = read_value<T>(nlohmann::json::parse(text));
    return result ? "OK " + write(*result) : result.error().message;
}

// A plain function pointer lets one table mix rows for different target types, as each
// instantiation of from_text or from_value has the same signature. The two views own nothing. A
// row may still point into a temporary string, since that lives until the check_cases call has
// ended.
struct Case {
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view expected;
};

// A mismatch does not stop the loop, and the input is printed because the rows have no names.
void check_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
}

// The length of 77 characters matters to the expected columns: with " x" appended, the stray x is
// column 79. The first 30 characters end just after an opening quote, which gives an unfinished
// string.
const char* const minimal_config = R"({"range":[0,60],"detection":{"genre":"g","clip_length":[30,90],"prompt":"p"}})";

// Integers are strict about kind and range, with different messages. A fraction or exponent is an
// invalid type, so 1e3 is refused as 1000.0, while a whole number out of range is an invalid
// value. 18446744073709551616 no longer fits 64 bits and therefore counts as floating point. The
// other direction is allowed: 7 reads as a double and is written 7.0. A scalar is located at its
// last character, a list or object by the column before its opening bracket, hence column 0 for
// [1]. Maps keep the later of two equal keys.
TEST(JsonScalars, StrictTypesWithTheReadersMessages) {
    check_cases({
        {from_text<std::uint32_t>, "4294967295", "OK 4294967295"},
        {from_text<std::uint32_t>, "2.0", "invalid type: floating point `2.0`, expected u32 at line 1 column 3"},
        {from_text<std::uint32_t>, "1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {from_text<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {from_text<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {from_text<std::uint8_t>, "300", "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {from_text<std::int8_t>, "-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        {from_text<std::int64_t>, "-9223372036854775808", "OK -9223372036854775808"},
        {from_text<std::int64_t>, "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {from_text<std::uint64_t>, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {from_text<std::uint32_t>, "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {from_text<std::uint32_t>, R"("5")", R"(invalid type: string "5", expected u32 at line 1 column 3)"},
        {from_text<std::uint32_t>, R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected u32 at line 1 column 8)"},
        {from_text<std::uint32_t>, "true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {from_text<std::uint32_t>, "null", "invalid type: null, expected u32 at line 1 column 4"},
        {from_text<std::uint32_t>, "[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
        {from_text<std::uint32_t>, " {}", "invalid type: map, expected u32 at line 1 column 1"},
        {from_text<double>, "7", "OK 7.0"},
        {from_text<double>, R"("7")", R"(invalid type: string "7", expected f64 at line 1 column 3)"},
        {from_text<float>, "true", "invalid type: boolean `true`, expected f32 at line 1 column 4"},
        // A number beyond a float's range would narrow to an infinity.
        {from_text<float>, "3.4e38", "OK 3.4e38"},
        {from_text<float>, "1e39", "invalid value: floating point `1e39`, expected f32 at line 1 column 4"},
        {from_text<float>, "-1e39", "invalid value: floating point `-1e39`, expected f32 at line 1 column 5"},
        {from_text<std::optional<float>>, "1e300", "invalid value: floating point `1e300`, expected f32 at line 1 column 5"},
        {from_text<std::string>, "1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        {from_text<bool>, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {from_text<std::optional<std::uint32_t>>, "null", "OK null"},
        {from_text<std::optional<std::uint32_t>>, "false", "invalid type: boolean `false`, expected u32 at line 1 column 5"},
        {from_text<std::vector<std::uint32_t>>, R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
        {from_text<std::vector<std::uint32_t>>, R"([1, "x"])", R"(invalid type: string "x", expected u32 at line 1 column 7)"},
        {from_text<std::map<std::string, std::uint32_t>>, "[1]", "invalid type: sequence, expected a map at line 1 column 0"},
        {from_text<std::map<std::string, std::uint32_t>>, R"({"b":2,"a":1,"b":3})", R"(OK {"a":1,"b":3})"},
        {from_text<std::pair<std::string, bool>>, R"(["a"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
        {from_value<std::uint32_t>, "2.0", "invalid type: floating point `2.0`, expected u32"},
        {from_value<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
        {from_value<std::string>, "null", "invalid type: null, expected a string"},
    });
}

// A value parsed from page text reads as the text does: "-0" stays a float
// that an integer member refuses (nlohmann's own parser folds it into 0).
TEST(JsonScalars, ParsedValuesReadAsTheirText) {
    // Hides the outer Case within this test, since these rows have a single target type and need
    // no reader.
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    for (const Case& c : {Case{"-0", "invalid type: floating point `-0.0`, expected u32"},
                          Case{R"({"a":-0})", "invalid type: floating point `-0.0`, expected u32"},
                          Case{"0", "OK 0"}, Case{"7", "OK 7"},
                          Case{"-1", "invalid value: integer `-1`, expected u32"}}) {
        const auto value = parse_value(c.text);
        // Stops the test here if parsing failed, because the next line dereferences the value.
        ASSERT_TRUE(value) << c.text;
        // An object row checks its member "a" and a scalar row the value itself, so the negative
        // zero is tested both at the top level and nested.
        const nlohmann::json member = value->is_object() ? (*value)["a"] : *value;
        auto result = read_value<std::uint32_t>(member);
        EXPECT_EQ(result ? "OK " + write(*result) : result.error().message, c.expected) << c.text;
        // For an object row, this cuts out the member's own text: the five characters {"a": are
        // skipped, and six are taken off the length for them and the closing brace. {"a":-0} has 8
        // characters, so 2 remain: -0.
        auto text = read_text<std::uint32_t>(c.text.front() == '{' ? c.text.substr(5, c.text.size() - 6) : c.text);
        // Compares only success or failure, because messages from text end in a position that
        // those from a parsed value lack.
        EXPECT_EQ(text.has_value(), result.has_value()) << c.text;
    }
    // Malformed text and trailing characters give an empty result without a reason, unlike the
    // readers that return a message.
    EXPECT_EQ(parse_value("[1,"), std::nullopt);
    EXPECT_EQ(parse_value("{\"a\":1} x"), std::nullopt);
    EXPECT_EQ(parse_value(R"({"a":[1,"x"],"b":null})"), nlohmann::json::parse(R"({"a":[1,"x"],"b":null})"));
}

// A missing field is located at the closing brace of its own object: column 16 for
// {"range":[0,60]}, but 48 for the inner detection. A duplicate is located at the end of the
// second key, column 23. Reading and checking go together from left to right, so a wrong type is
// reported even if the text breaks off later, and the incomplete first detection is reported
// before its repetition. The value of an unknown key must still be well-formed.
TEST(JsonRecords, ObjectFormFromTextCarriesPositions) {
    check_cases({
        {from_text<Config>, minimal_config,
         R"(OK {"range":[0.0,60.0],"detection":{"genre":"g","clip_length":[30,90],"prompt":"p","max_clips":null},)"
         R"("branding":{"watermark_path":null,"x":85.0,"y":8.0,"size":12}})"},
        {from_text<Config>, R"({"range":[0,60]})", "missing field `detection` at line 1 column 16"},
        {from_text<Config>, R"({"range":[0,60],"range":[1,2]})", "duplicate field `range` at line 1 column 23"},
        {from_text<Config>, R"({"range":10})", "invalid type: integer `10`, expected an array of length 2 at line 1 column 11"},
        {from_text<Config>, R"({"range":[10]})", "invalid length 1, expected an array of length 2 at line 1 column 13"},
        {from_text<Config>, R"({"detection":{"genre":"g","clip_length":[30,90]},"range":[0,1]})",
         "missing field `prompt` at line 1 column 48"},
        {from_text<Config>, "{\n  \"range\": [0, 60],\n  \"detection\": 5\n}",
         "invalid type: integer `5`, expected struct Detection at line 3 column 16"},
        {from_text<Config>, "null", "invalid type: null, expected struct Config at line 1 column 4"},
        // The first fault in text order wins, even before a later syntax error.
        {from_text<Config>, R"({"range":"x","detection":)",
         R"(invalid type: string "x", expected an array of length 2 at line 1 column 12)"},
        {from_text<Config>, R"({"range":[0,60],"x":[1,2)", "EOF while parsing a list at line 1 column 24"},
        {from_text<Config>, R"({"range":[0,1],"detection":{"genre":"g"},"detection":{})",
         "missing field `clip_length` at line 1 column 40"},
        {from_text<Config>, std::string_view(minimal_config).substr(0, 30), "EOF while parsing a string at line 1 column 30"},
        {from_text<Config>, std::string(minimal_config) + " x", "trailing characters at line 1 column 79"},
    });
}

TEST(JsonRecords, UnknownKeysAreSkippedAndGoneWhenWritten) {
    // The unknown keys come at two levels, one with a nested value that has to be skipped as a
    // whole and one inside branding.
    auto config = read_text<Config>(
        R"({"extra":{"deep":[1,{"x":null}]},"range":[0,60],"branding":{"x":50,"logo":true},)"
        R"("detection":{"genre":"g","clip_length":[30,90],"prompt":"p","max_clips":5}})");
    ASSERT_TRUE(config) << config.error().message;
    // A partly filled branding keeps its initializers: x is taken from the text, y stays 8.
    EXPECT_EQ(config->branding.x, 50);
    EXPECT_EQ(config->branding.y, 8);
    EXPECT_EQ(config->detection.max_clips, 5u);
    // Unknown keys are not stored anywhere, so reading and writing back removes logo.
    EXPECT_EQ(write(config->branding), R"({"watermark_path":null,"x":50.0,"y":8.0,"size":12})");
}

// Some faults depend on the input mode. The surplus fourth element here is an invalid length,
// while the same text read directly reports trailing characters at column 28.
TEST(JsonRecords, ValueModeVisitsKeysInByteOrderWithoutPositions) {
    check_cases({
        // "detection" sorts before "range", so its fault is the one reported.
        {from_value<Config>, R"({"range":"x","detection":5})", "invalid type: integer `5`, expected struct Detection"},
        {from_value<Config>, R"({"range":[0,1]})", "missing field `detection`"},
        // A parsed value already kept the later of two equal keys.
        {from_value<std::array<double, 2>>, R"([1, 2])", "OK [1.0,2.0]"},
        {from_value<Config>, R"([[0,60],["g",[1,2],"p"],{},1])", "invalid length 4, expected fewer elements in array"},
    });
    // The repeated range is already resolved to [2,3] by the parser, so the reader sees one key.
    // Read from text, such a repetition is an error.
    auto config = read_value<Config>(nlohmann::json::parse(
        R"({"range":[0,1],"range":[2,3],"detection":{"genre":"g","clip_length":[1,2],"prompt":"p"}})"));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->range[0], 2.0);
}

// An array can stand for a record, also for nested ones: [null,1] sets watermark_path and x of
// branding, and y and size keep their initializers. The length in a message is the zero-based
// index of the first position that may not be missing. For ["Inter",700] that is 3 and not 2,
// since index 2, uppercase, is defaulted and index 3, color, is not.
TEST(JsonRecords, PositionalForm) {
    check_cases({
        {from_text<Config>, R"([[0,60]])", "invalid length 1, expected struct Config with 3 elements at line 1 column 8"},
        {from_text<Config>, R"([[0,60],["g",[1,2],"p"]])",
         R"(OK {"range":[0.0,60.0],"detection":{"genre":"g","clip_length":[1,2],"prompt":"p","max_clips":null},)"
         R"("branding":{"watermark_path":null,"x":85.0,"y":8.0,"size":12}})"},
        {from_text<Config>, R"([[0,60],["g",[1,2],"p"],[null,1]])",
         R"(OK {"range":[0.0,60.0],"detection":{"genre":"g","clip_length":[1,2],"prompt":"p","max_clips":null},)"
         R"("branding":{"watermark_path":null,"x":1.0,"y":8.0,"size":12}})"},
        {from_text<Config>, R"([[0,60],["g",[1,2],"p"],{},1])", "trailing characters at line 1 column 28"},
        {from_text<Config>, "[]", "invalid length 0, expected struct Config with 3 elements at line 1 column 2"},
        // A defaulted member may be left off only at the end: the length
        // names the first missing required position.
        {from_text<Style>, R"(["Inter",700])", "invalid length 3, expected struct Style with 6 elements at line 1 column 13"},
        // Optional members without a default must be present (as null).
        {from_text<Style>, R"(["Inter",700,false,"#fff"])",
         "invalid length 4, expected struct Style with 6 elements at line 1 column 26"},
        {from_text<Style>, R"(["Inter",700,true,"#fff",null,[0.1,"#000"]])",
         R"(OK {"font":"Inter","weight":700,"uppercase":true,"color":"#fff","outline":{"width":0.1,"color":"#000"}})"},
    });
}

// Defaulted and optional are different things. uppercase may be missing but not null, because its
// type is a plain bool. fillOpacity may be either in object form, and null is dropped again on
// writing because the record omits absent members.
TEST(JsonRecords, OptionalDefaultedAndOmittedMembers) {
    check_cases({
        {from_text<Style>, R"({"font":"Inter","weight":700,"color":"#fff","uppercase":false,"fillOpacity":null})",
         R"(OK {"font":"Inter","weight":700,"color":"#fff"})"},
        {from_text<Style>, R"({"font":"Inter","weight":700,"color":"#fff","uppercase":null})",
         "invalid type: null, expected a boolean at line 1 column 60"},
        {from_text<Style>, R"({"font":"Inter","color":"#fff"})", "missing field `weight` at line 1 column 31"},
        {from_text<Style>, R"({"font":"A","weight":400.0,"color":"c"})",
         "invalid type: floating point `400.0`, expected u32 at line 1 column 26"},
        {from_text<Style>, R"({"font":"A","weight":1,"color":"c","outline":5})",
         "invalid type: integer `5`, expected struct Outline at line 1 column 46"},
    });

    // Aggregate initialization follows the declaration order of the struct. Every optional is set
    // here, so no member is left out and the full key order becomes visible.
    Style style{"Inter", 700, true, "#fff", 0.5, Outline{0.06, "#000"}};
    EXPECT_EQ(write(style),
              R"({"font":"Inter","weight":700,"uppercase":true,"color":"#fff","fillOpacity":0.5,)"
              R"("outline":{"width":0.06,"color":"#000"}})");
    // Records without the flag write absent members as null.
    EXPECT_EQ(write(Detection{"g", {1, 2}, "", std::nullopt}),
              R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})");
}

TEST(JsonRecords, CustomMemberReadersAndWriters) {
    // Pairs the raw text of a limit with the value it should give. Just 5 and the capped
    // 9999999999 produce a number; the other rows fall back to an empty optional without failing
    // the record.
    for (auto [limit, expected] : std::initializer_list<std::pair<std::string_view, std::optional<std::uint32_t>>>{
             {"5", 5u}, {"0", std::nullopt}, {"-3", std::nullopt}, {"5.0", std::nullopt}, {R"("5")", std::nullopt},
             {"null", std::nullopt}, {"[5]", std::nullopt}, {"9999999999", 4294967295u}}) {
        // The limit is spliced in as raw JSON, so the entry "5" with its quotes arrives as a
        // string and 5 as a number.
        auto detection = read_text<Detection>(R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":)" +
                                              std::string(limit) + "}");
        ASSERT_TRUE(detection) << limit << ": " << detection.error().message;
        EXPECT_EQ(detection->max_clips, expected) << limit;
    }
    // A lenient member still fails on text that is not JSON.
    EXPECT_EQ(from_text<Detection>(R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":[1,)"),
              "EOF while parsing a value at line 1 column 60");

    // Keys are sorted at both levels: a before b in the map, and x before y inside the JSON value.
    EXPECT_EQ(from_text<Tally>(R"({"id":"#7","extra":{"b":[1],"a":{"y":1,"x":2}}})"),
              R"(OK {"id":"#7","extra":{"a":{"x":2,"y":1},"b":[1]}})");
    // A custom reader's error gets its place like the built-in ones: the 7 is the seventh
    // character.
    EXPECT_EQ(from_text<Tally>(R"({"id":7})"), "invalid value: integer `7`, expected a tally id at line 1 column 7");
    // The empty map is dropped by omit_when(is_empty), which reads back because extra is
    // defaulted.
    EXPECT_EQ(write(Tally{3, {}}), R"({"id":"#3"})");
}

// A value can be given as "de" or as an object with that name as its one key and null as content,
// but it is written as the plain string. A second key, or content other than null, is refused. An
// unknown name is located at its closing quote in either form: column 4 for "xx", column 5 for
// {"xx":null}. Names are case-sensitive, so "Clips" does not match.
TEST(JsonEnums, StringOrOneKeyObject) {
    check_cases({
        {from_text<Locale>, R"("de")", R"(OK "de")"},
        {from_text<Locale>, R"({"fr":null})", R"(OK "fr")"},
        {from_text<Locale>, R"("xx")", "unknown variant `xx`, expected one of `en`, `de`, `fr` at line 1 column 4"},
        {from_text<Scope>, R"("Clips")", "unknown variant `Clips`, expected `clips` or `transcribe` at line 1 column 7"},
        {from_text<Only>, R"("b")", "unknown variant `b`, expected `a` at line 1 column 3"},
        {from_text<Locale>, R"({"xx":null})", "unknown variant `xx`, expected one of `en`, `de`, `fr` at line 1 column 5"},
        {from_text<Locale>, R"({"de":1})", "invalid type: integer `1`, expected unit at line 1 column 7"},
        {from_text<Locale>, R"({"en":null,"de":null})", "invalid value: map, expected map with a single key at line 1 column 0"},
        {from_text<Locale>, "5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
        {from_value<Scope>, R"("Clips")", "unknown variant `Clips`, expected `clips` or `transcribe`"},
        {from_value<Scope>, "null", "invalid type: null, expected string or map"},
    });
    EXPECT_EQ(name_of(Scope::Transcribe), "transcribe");
    // The lookup by name has no message to give; a name that does not match exactly yields an
    // empty optional.
    EXPECT_EQ(enum_from_name<Locale>("fr"), Locale::Fr);
    EXPECT_EQ(enum_from_name<Locale>("FR"), std::nullopt);
}

// Arg is read inside a map as well as alone, which shows that a custom codec also applies to the
// elements of a container.
TEST(JsonCustomCodecs, UntaggedAndInternallyTagged) {
    check_cases({
        {from_text<std::map<std::string, Arg>>, R"({"n":-5,"t":"x"})", R"(OK {"n":-5,"t":"x"})"},
        {from_text<std::map<std::string, Arg>>, R"({"n":1.5})",
         "data did not match any variant of untagged enum Arg at line 1 column 8"},
        {from_value<Arg>, "9223372036854775808", "data did not match any variant of untagged enum Arg"},
        {from_value<Arg>, "true", "data did not match any variant of untagged enum Arg"},
    });

    // Prints the active alternative by hand, because the codec for Source writes null for any
    // value and could not tell the two kinds apart.
    auto source = [](std::string_view text) -> std::string {
        auto result = read_text<Source>(text);
        if (!result) return result.error().message;
        if (const auto* url = std::get_if<UrlSource>(&result->value)) return "url " + url->url + " " + url->title;
        return "file " + std::get<FileSource>(result->value).path;
    };
    // The tag stands between other keys, and the unknown format_name is skipped as in an ordinary
    // record.
    EXPECT_EQ(source(R"({"path":"/a.mp4","type":"file","format_name":"mov"})"), "file /a.mp4");
    // In array form the first element is the tag, and the remaining ones fill url, title and
    // duration_secs in field order.
    EXPECT_EQ(source(R"(["url","u","t",12.5])"), "url u t");
    EXPECT_EQ(source(R"({"type":"ftp"})"), "unknown variant `ftp`, expected `file` or `url` at line 1 column 13");
    EXPECT_EQ(source(R"({"type":1})"), "invalid type: integer `1`, expected variant identifier at line 1 column 9");
    EXPECT_EQ(source(R"({"path":"/a"})"), "missing field `type` at line 1 column 13");
    EXPECT_EQ(source(R"({"type":"file","type":"url"})"), "duplicate field `type` at line 1 column 21");
    // An empty array lacks its first element, which is the tag, so it is reported as a missing
    // type field and not as a wrong length.
    EXPECT_EQ(source("[]"), "missing field `type` at line 1 column 2");
    EXPECT_EQ(source("null"), "invalid type: null, expected internally tagged enum Source at line 1 column 4");
    // The members are read after the tag was taken out, yet the place still refers to the whole
    // text: column 36 is its closing brace.
    EXPECT_EQ(source(R"({"type":"url","url":"u","title":"t"})"), "missing field `duration_secs` at line 1 column 36");
}

TEST(JsonSyntax, MalformedTextNamesTheFaultAndItsPlace) {
    check_cases({
        {from_text<nlohmann::json>, "", "EOF while parsing a value at line 1 column 0"},
        {from_text<nlohmann::json>, R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {from_text<nlohmann::json>, "[1,2", "EOF while parsing a list at line 1 column 4"},
        {from_text<nlohmann::json>, R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {from_text<nlohmann::json>, R"({"a":})", "expected value at line 1 column 6"},
        {from_text<nlohmann::json>, "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {from_text<nlohmann::json>, R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {from_text<nlohmann::json>, R"({"a" 1})", "expected `:` at line 1 column 6"},
        {from_text<nlohmann::json>, "{1:2}", "key must be a string at line 1 column 2"},
        {from_text<nlohmann::json>, "[1,]", "trailing comma at line 1 column 4"},
        {from_text<nlohmann::json>, "01", "invalid number at line 1 column 2"},
        {from_text<nlohmann::json>, "-x", "invalid number at line 1 column 2"},
        {from_text<nlohmann::json>, "1.", "EOF while parsing a value at line 1 column 2"},
        {from_text<nlohmann::json>, "1e400", "number out of range at line 1 column 5"},
        {from_text<nlohmann::json>, "trUe", "expected ident at line 1 column 3"},
        {from_text<nlohmann::json>, R"("a\x")", "invalid escape at line 1 column 4"},
        {from_text<nlohmann::json>, "\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {from_text<nlohmann::json>, R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {from_text<nlohmann::json>, R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {from_text<nlohmann::json>, "\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {from_text<nlohmann::json>, R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {from_text<nlohmann::json>, "[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
        {from_text<nlohmann::json>, "[1,\n  2 3]", "expected `,` or `]` at line 2 column 5"},
        {from_text<nlohmann::json>, "{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        {from_text<nlohmann::json>, R"(["\ud83d\ude00", "\u00e9"])", "OK [\"\xF0\x9F\x98\x80\",\"\xC3\xA9\"]"},
    });
    // Calls the parser directly, without a target type, and gets the same message and position as
    // through read_text.
    auto strict = parse(R"({"a":[1,2})");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "expected `,` or `]` at line 1 column 10");
}

// The limit bounds recursion, so that deep input ends in an error and not in an exhausted stack.
// 127 levels pass, and the 128th opening bracket is refused.
TEST(JsonSyntax, NestingDepthIsLimited) {
    auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    EXPECT_TRUE(read_text<nlohmann::json>(nested(127)));
    EXPECT_EQ(from_text<nlohmann::json>(nested(128)), "recursion limit exceeded at line 1 column 128");
    // The column is the same as for 128 levels, so reading stops at the limit however much
    // follows.
    EXPECT_EQ(from_text<nlohmann::json>(nested(100000)), "recursion limit exceeded at line 1 column 128");

    nlohmann::json deep = nlohmann::json::array();
    // Wraps the empty array 200 times, giving 201 levels. The value is built in code and not from
    // text, so the limit must also hold when a parsed value is walked; that message has no
    // position.
    for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
    auto result = read_value<nlohmann::json>(deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "recursion limit exceeded");
}

TEST(JsonWriting, CompactTextAndShortestDoubles) {
    struct DoubleCase {
        double value;
        std::string_view text;
    };
    // The rows sit on both sides of the change in notation: 1e15 is written out in full and 1e16
    // with an exponent, and likewise 0.0001 and 1e-7. Whole numbers keep a ".0", which preserves
    // their kind on rereading. JSON has no NaN or infinity, so these become null.
    for (auto [value, text] : std::initializer_list<DoubleCase>{
             {0.1, "0.1"}, {1.0, "1.0"}, {-0.0, "-0.0"}, {100.0, "100.0"}, {123456.789, "123456.789"},
             {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e21, "1e21"}, {1.5e300, "1.5e300"},
             {0.0001, "0.0001"}, {1e-7, "1e-7"}, {5e-324, "5e-324"},
             {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
             {-std::numeric_limits<double>::infinity(), "null"}}) {
        EXPECT_EQ(write(value), text);
        // Null is refused by the reader for a double, so the way back is tried for finite values
        // only.
        if (std::isfinite(value)) {
            auto back = read_text<double>(text);
            ASSERT_TRUE(back) << text;
            // Exact equality is intended, as the shortest text must still identify the same
            // double. Negative zero compares equal to zero, so its sign is covered by the text
            // check above.
            EXPECT_EQ(*back, value) << text;
        }
    }
    // A float is shortened by its own precision. Widened to double first, it would come out as
    // 0.10000000149011612.
    EXPECT_EQ(write(0.1f), "0.1");
    EXPECT_EQ(write(std::optional<double>(std::nan(""))), "null");

    // Quote, backslash and control characters are escaped, with a short form for the newline. Byte
    // 7f, the slash and the non-ASCII letter pass through unchanged.
    EXPECT_EQ(write(std::string("a\"\\\n\x01\x7f/é")), "\"a\\\"\\\\\\n\\u0001\x7f/é\"");
    // Invalid UTF-8 is replaced and does not fail: ff can never occur, and c3 lacks its second
    // byte, so each becomes one replacement character. The space after c3 is kept.
    EXPECT_EQ(write(std::string("bad \xff\xc3 end")), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"");
    // Byte order puts upper case first: B is 0x42 and a is 0x61.
    EXPECT_EQ(write(std::map<std::string, int>{{"b", 1}, {"B", 2}, {"a", 3}}), R"({"B":2,"a":3,"b":1})");
    EXPECT_EQ(dump(nlohmann::json::parse(R"({"b":[1,-2,2.5e-8],"a":{"y":null,"x":"s"}})")),
              R"({"a":{"x":"s","y":null},"b":[1,-2,2.5e-8]})");
}

TEST(JsonWriting, RecordsRoundTrip) {
    // The values differ from the initializers, including y = 0 where the default is 8, so a member
    // lost on the way would show. The prompt holds quotes and a newline to send escapes through
    // both directions.
    Config config{{1.5, 61.25}, Detection{"talk \"show\"", {30, 90}, "find\nmoments", 7},
                  Branding{"/logo.png", 12.5, 0, 40}};
    std::string text = write(config);
    auto back = read_text<Config>(text);
    ASSERT_TRUE(back) << back.error().message;
    // The structs define no equality, so the written texts are compared instead.
    EXPECT_EQ(write(*back), text);
    // Takes the same text through nlohmann's sorted objects. The output still matches, because
    // writing follows the field order and not the order of the input keys.
    auto from_parsed = read_value<Config>(nlohmann::json::parse(text));
    ASSERT_TRUE(from_parsed) << from_parsed.error().message;
    EXPECT_EQ(write(*from_parsed), text);

    // uppercase is false and the opacity empty, so neither key appears in the text, and reading
    // has to restore both from their absence.
    Style style{"Anton", 400, false, "#ffffff", std::nullopt, Outline{0.06, "#000000"}};
    auto style_back = read_text<Style>(write(style));
    ASSERT_TRUE(style_back) << style_back.error().message;
    EXPECT_EQ(write(*style_back), write(style));
}

}  // namespace
