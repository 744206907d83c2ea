/*
 * Checks how source descriptions given as JSON values turn into file or link alternatives, and
 * which message each refused input gives. Accepted inputs go through a helper that returns the
 * record itself, so members are compared directly and not by rewritten text. Refused inputs sit in
 * one table whose rows carry a pointer to the reader for their type, which lets a single
 * parameterized test cover several record types. Both paths parse the text into a JSON value
 * first, so object keys reach the readers in sorted order and messages carry no position.
 */
#include "domain/source.h"
#include "record_cases.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlane;
using namespace vorlane::domain;

// Returns the record that was read. On failure it records a test failure with the reader's message
// and hands back a default T, so the calling test goes on and its own comparisons run too. T must
// therefore be default constructible.
template <class T>
T read_ok(std::string_view text) {
    auto record = json::read_value<T>(nlohmann::json::parse(text));
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a record that was read.
    EXPECT_TRUE(record) << record.error().message;
    return record ? *record : T{};
}

TEST(SourceInput, ProbeResultsWithATagAreSources) {
    // The size needs more than 32 bits, the whole number 120 is accepted for a floating point
    // duration, and format_name is an unknown key that is ignored.
    auto video = read_ok<VideoSourceInput>(
        R"({"type":"file","path":"/m/v.mp4","file_name":"v.mp4","duration_secs":120,"width":1920,)"
        R"("height":1080,"fps":29.97,"file_size_bytes":123456789012,"format_name":"mov,mp4"})");
    // decltype names the variant type through the member itself. The parentheses around the whole
    // expression keep the commas inside the braces from being taken as separators of macro
    // arguments.
    EXPECT_EQ(video.source, (decltype(video.source){VideoSourceInput::File{.path = "/m/v.mp4",
                                                                           .file_name = "v.mp4",
                                                                           .duration_secs = 120.0,
                                                                           .width = 1920,
                                                                           .height = 1080,
                                                                           .fps = 29.97,
                                                                           .file_size_bytes = 123456789012}}));

    // Here the tag comes last in the text, which makes no difference to choosing the alternative.
    // The empty thumbnail_url and extractor count as given and stay empty strings.
    auto link = read_ok<VideoSourceInput>(
        R"({"url":"https://e.com/w","title":"T","duration_secs":61.5,"width":1280,"height":720,"fps":30,)"
        R"("thumbnail_url":"","extractor":"","type":"url"})");
    EXPECT_EQ(link.source, (decltype(link.source){VideoSourceInput::Url{.url = "https://e.com/w",
                                                                        .title = "T",
                                                                        .duration_secs = 61.5,
                                                                        .width = 1280,
                                                                        .height = 720,
                                                                        .fps = 30,
                                                                        .thumbnail_url = "",
                                                                        .extractor = ""}}));

    // A link kept as given: which links may be fetched is the media tools' call.
    auto media_link = read_ok<MediaSourceInput>(
        R"({"type":"url","url":"ftp://x/a","title":"A","duration_secs":3,"width":640,"height":360,"fps":25})");
    // The width, height and fps of the input are accepted but have no place in the expected link,
    // unlike in the video source above.
    EXPECT_EQ(media_link.source,
              (decltype(media_link.source){MediaSourceInput::Url{.url = "ftp://x/a", .title = "A", .duration_secs = 3}}));

    auto audio = read_ok<MediaSourceInput>(
        R"({"type":"file","path":"/a.wav","file_name":"a.wav","duration_secs":9,"has_video":false,)"
        R"("width":null,"file_size_bytes":10})");
    // A null width and the absent height and fps all end up as nullopt, so an audio file can be
    // described either way.
    EXPECT_EQ(audio.source, (decltype(audio.source){MediaSourceInput::File{
                                .path = "/a.wav", .file_name = "a.wav", .duration_secs = 9, .has_video = false,
                                .width = std::nullopt, .height = std::nullopt, .fps = std::nullopt,
                                .file_size_bytes = 10}}));

    // A source may also be an array: the tag comes first, then the members of the chosen
    // alternative in order, here url, title and duration_secs.
    auto asset = read_ok<AssetSourceInput>(R"(["url","u","t",12.5])");
    EXPECT_EQ(asset.source, (decltype(asset.source){AssetSourceInput::Url{.url = "u", .title = "t", .duration_secs = 12.5}}));
    auto asset_file = read_ok<AssetSourceInput>(R"({"type":"file","path":"/p/x.png","size":3})");
    EXPECT_EQ(asset_file.source, (decltype(asset_file.source){AssetSourceInput::File{.path = "/p/x.png"}}));
}

TEST(SourceInput, CreateJobInputCarriesSourceAndConfiguration) {
    // Mixes both forms in one input: the source is an object, while detection and layout are
    // arrays. Captions may be an empty object because its members have defaults.
    auto input = read_ok<CreateJobInput>(
        R"({"source":{"type":"file","path":"/v.mp4","file_name":"v.mp4","duration_secs":1,"width":2,"height":3,)"
        R"("fps":4,"file_size_bytes":5},"pipeline_config":{"range":[0,1],"detection":["g",[1,2],""],)"
        R"("captions":{},"layout":["r","m"]}})");
    EXPECT_TRUE(std::holds_alternative<VideoSourceInput::File>(input.source.source));
    // The second element of ["r","m"] is the mode, which shows that the array form also works deep
    // inside a nested record.
    EXPECT_EQ(input.pipeline_config.layout.mode, "m");
}

// One refused input: the reader to run, the text to give it and the complete message expected.
struct FailCase {
    std::string_view name;
    // A plain function pointer, so that readers for different record types fit into the same
    // table.
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view message;
};
// Lets GoogleTest print a failing case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const FailCase& c) { return out << c.name; }

// Gives the reader's message without a prefix, or "read" when the input was accepted. No case
// expects "read", so an input that is wrongly accepted fails its comparison.
template <class T>
std::string message_of(std::string_view text) {
    auto record = json::read_value<T>(nlohmann::json::parse(text));
    return record ? "read" : record.error().message;
}

// Short names for the instantiations, to keep the rows of the table below readable.
constexpr auto video = &message_of<VideoSourceInput>;
constexpr auto media = &message_of<MediaSourceInput>;
constexpr auto asset = &message_of<AssetSourceInput>;
constexpr auto create_job = &message_of<CreateJobInput>;
constexpr auto create_transcription = &message_of<CreateTranscriptionInput>;

class SourceInputRefused : public ::testing::TestWithParam<FailCase> {};

TEST_P(SourceInputRefused, WithMessage) {
    EXPECT_EQ(GetParam().read(GetParam().input), GetParam().message);
}

// Present keys are read in sorted order, and missing ones are noticed only afterwards. With width
// 1.5 and duration_secs "x" the message is about duration_secs, and a width of "w" is reported
// although url is missing too. Sizes have two limits: -1 fails as not being a u64, while
// 9223372036854775808 fits a u64 but is one above the largest signed 64-bit value and gets its own
// message. In the array ["file","/a"] the tag is not counted, so the length reported is 1 out of
// 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceInputRefused,
    ::testing::Values(
        FailCase{"tag in capitals", video, R"({"type":"File","path":"/a"})",
                 "unknown variant `File`, expected `file` or `url`"},
        FailCase{"tag a number", video, R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        FailCase{"no tag", media, R"({"path":"/a"})", "missing field `type`"},
        FailCase{"empty array", asset, "[]", "missing field `type`"},
        FailCase{"unknown tag in an array", asset, R"(["ftp"])", "unknown variant `ftp`, expected `file` or `url`"},
        FailCase{"neither object nor array", media, "5",
                 "invalid type: integer `5`, expected internally tagged enum MediaSourceInput"},
        FailCase{"width with a fraction", video,
                 R"({"type":"file","path":"/a","file_name":"a","duration_secs":1,"width":1.5})",
                 "invalid type: floating point `1.5`, expected u32"},
        FailCase{"negative width", video, R"({"type":"file","width":-1})", "invalid value: integer `-1`, expected u32"},
        FailCase{"negative size", media, R"({"type":"file","file_size_bytes":-1})",
                 "invalid value: integer `-1`, expected u64"},
        FailCase{"a size no file can have", video, R"({"type":"file","file_size_bytes":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected a file size of at most 9223372036854775807 bytes"},
        FailCase{"the largest u64 as a size", media, R"({"type":"file","file_size_bytes":18446744073709551615})",
                 "invalid value: integer `18446744073709551615`, expected a file size of at most 9223372036854775807 bytes"},
        FailCase{"flag as text", media, R"({"type":"file","has_video":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        FailCase{"null for a required key", asset, R"({"type":"file","path":null})",
                 "invalid type: null, expected a string"},
        FailCase{"the key sorting first is reported first", video,
                 R"({"type":"file","width":1.5,"duration_secs":"x"})",
                 "invalid type: string \"x\", expected f64"},
        FailCase{"a wrong value before a missing key", video, R"({"type":"url","width":"w"})",
                 "invalid type: string \"w\", expected u32"},
        FailCase{"link video without thumbnail", video,
                 R"({"type":"url","url":"u","title":"t","duration_secs":1,"width":1,"height":1,"fps":1,"extractor":""})",
                 "missing field `thumbnail_url`"},
        FailCase{"link asset without duration", asset, R"({"type":"url","url":"u","title":"t","extra":[1]})",
                 "missing field `duration_secs`"},
        FailCase{"positional source too short", video, R"(["file","/a"])",
                 "invalid length 1, expected struct variant VideoSourceInput::File with 7 elements"},
        FailCase{"job input without both keys", create_job, "{}", "missing field `source`"},
        FailCase{"job input source null", create_job, R"({"source":null})",
                 "invalid type: null, expected internally tagged enum VideoSourceInput"},
        FailCase{"job input configuration null", create_job,
                 R"({"source":{"type":"url","url":"u","title":"t","duration_secs":1,"width":1,"height":1,"fps":1,)"
                 R"("thumbnail_url":"","extractor":""},"pipeline_config":null})",
                 "invalid type: null, expected struct PipelineConfig"},
        FailCase{"job input not an object", create_job, R"("x")",
                 "invalid type: string \"x\", expected struct CreateJobInput"},
        FailCase{"transcription input not an object", create_transcription, "true",
                 "invalid type: boolean `true`, expected struct CreateTranscriptionInput"}));

}  // namespace
