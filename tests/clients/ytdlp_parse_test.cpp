// yt-dlp argument lists and the readers of its output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clients/ytdlp/args.h"
#include "clients/ytdlp/output.h"

namespace vorlane::clients::ytdlp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The extension field stays in yt-dlp's own syntax. The builders pass this string through as it
// is; doubling percent signs is left to output_template.
const std::string kTemplate = "/data/cache/proxies/v1.%(ext)s";
const std::string kLink = "https://example.com/watch?v=1";

TEST(YtdlpArgs, VideoDownloadListsEveryArgumentInOrderWithTheLinkAfterTheSeparator) {
    // The whole list is compared, so an added, dropped or moved argument fails here. 720 goes into
    // both the format filter and the sort key, and a missing frame rate leaves the sort without an
    // fps part.
    const Args proxy = video_download_args(kLink, kTemplate, 720, std::nullopt, 4, "/usr/bin/ffmpeg");
    EXPECT_THAT(proxy, ElementsAreArray<std::string>({
                           "--no-playlist", "--extractor-args", "generic:impersonate", "--newline", "-N", "4",
                           "--ffmpeg-location", "/usr/bin/ffmpeg", "-f", "bv*[height<=720]+ba/b[height<=720]/b",
                           "-S", "res:720,vcodec:h264,acodec:aac", "--merge-output-format", "mp4", "--remux-video",
                           "mp4", "--progress-template", "download:[vlprog]%(progress._percent_str)s", "-o",
                           kTemplate, "--", kLink}));

    const Args master = video_download_args(kLink, kTemplate, 1080, 30, 4, "/usr/bin/ffmpeg");
    // Indexes 9 and 11 are the values after -f and -S in the list above. An argument put in before
    // them shifts both.
    EXPECT_EQ(master[9], "bv*[height<=1080]+ba/b[height<=1080]/b");
    // With a rate given, fps:30 stands between the resolution and the codecs.
    EXPECT_EQ(master[11], "res:1080,fps:30,vcodec:h264,acodec:aac");
}

TEST(YtdlpArgs, AudioDownloadAsksForM4aSound) {
    // The format choice falls back from left to right: sound whose codec starts with mp4a, then
    // other separate sound, then a file with both picture and sound.
    EXPECT_THAT(audio_download_args(kLink, kTemplate, 4, "/ff"),
                ElementsAreArray<std::string>({"--no-playlist", "--extractor-args", "generic:impersonate",
                                               "--newline", "-N", "4", "--ffmpeg-location", "/ff", "-f",
                                               "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a",
                                               "--progress-template",
                                               "download:[vlprog]%(progress._percent_str)s", "-o", kTemplate, "--",
                                               kLink}));
}

TEST(YtdlpArgs, SectionTimesHaveThreeDecimalsAndNeverGoBelowZero) {
    EXPECT_THAT(section_args(12.5, 30), ElementsAre("--download-sections", "*12.500-30.000", "--force-keyframes-at-cuts"));
    // A start of -3 is raised to 0, and 4.25 is padded to three decimals.
    EXPECT_EQ(section_args(-3, 4.25)[1], "*0.000-4.250");
    // NaN needs a case of its own: each ordering comparison with it is false, so a plain "less
    // than zero" test would let it through.
    EXPECT_EQ(section_args(std::nan(""), 1)[1], "*0.000-1.000");
}

TEST(YtdlpArgs, SectionGoesBeforeTheSeparatorSoItIsNeverReadAsALink) {
    Args args = audio_download_args(kLink, kTemplate, 4, "/ff");
    // The list already ends with the separator and the link, so add_section has to insert before
    // them. Appended arguments would be taken by yt-dlp as further links.
    add_section(args, 1, 2);
    // Stops the test before end() - 5 could point ahead of the first element of a short list.
    ASSERT_GE(args.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(args.end() - 5, args.end()),
                ElementsAre("--download-sections", "*1.000-2.000", "--force-keyframes-at-cuts", "--", kLink));
}

TEST(YtdlpArgs, MetadataProbeListEndsWithTheLinkAfterTheSeparator) {
    // The probe shares the playlist and extractor flags with the downloads, but has no output
    // template, ffmpeg folder or progress template, as it just prints JSON.
    EXPECT_THAT(metadata_args(kLink), ElementsAre("--dump-json", "--no-download", "--no-playlist", "--extractor-args",
                                                  "generic:impersonate", "--", kLink));
}

TEST(YtdlpArgs, OutputTemplateKeepsPercentSignsOfThePathLiteral) {
    // yt-dlp expands percent fields in its output template, so the three signs that come from the
    // folder and the stem are doubled. The extension field added at the end keeps its single sign,
    // because yt-dlp has to fill it in.
    EXPECT_EQ(output_template("/data/a%(id)s/b%", "v%1"), "/data/a%%(id)s/b%%/v%%1.%(ext)s");
    EXPECT_EQ(output_template("/plain", "stem"), "/plain/stem.%(ext)s");
}

TEST(YtdlpArgs, OnlyHttpAndHttpsLinksAreWebLinks) {
    struct Case {
        const char* link;
        bool web;
    };
    // The scheme is matched without regard to case and a host must follow it. Refused are other
    // schemes, texts with a leading dash that would read as options, yt-dlp's search prefix, and
    // links with a space or line break inside.
    const Case cases[] = {
        {"https://example.com/v", true},  {"HTTP://example.com", true},     {"http://127.0.0.1:8080/a.mp4", true},
        {"file:///etc/passwd", false},    {"-o/tmp/x", false},             {"--exec=rm -rf ~", false},
        {"ftp://example.com/a", false},   {"https://", false},             {"https:///path", false},
        {"example.com/video", false},     {"https://ex ample.com", false}, {"https://a.com/\nb", false},
        {"", false},                      {"ytsearch:cats", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_web_link(c.link), c.web) << c.link;
        // Both functions run on each row, so the yes-or-no answer and the one that carries an
        // error cannot drift apart.
        EXPECT_EQ(require_web_link(c.link).has_value(), c.web) << c.link;
    }
    const auto refused = require_web_link("file:///x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidInput);
    EXPECT_EQ(refused.error().msg()->key, "error.link.unsupported");
}

TEST(YtdlpOutput, ProgressLinesGiveClampedFractions) {
    struct Case {
        const char* line;
        std::optional<double> fraction;
    };
    // The number after the first marker is divided by 100 and clamped to 0..1: 150% gives 1.0 and
    // -5% gives 0.0. With two markers on a line the first counts, so 20% wins over 90%. A line
    // without the marker, or with nan or N/A after it, gives no value.
    const Case cases[] = {
        {"[vlprog] 45.2%", 0.452},       {"[vlprog]100.0%", 1.0},     {"[vlprog]150%", 1.0},
        {"[vlprog]  3.1% ", 0.031},      {"[vlprog]-5%", 0.0},         {"[vlprog] N/A%", std::nullopt},
        {"[vlprog]nan%", std::nullopt},  {"[download] 45.2%", std::nullopt}, {"", std::nullopt},
        {"x [vlprog] 20% [vlprog] 90%", 0.2}, {"[vlprog] 50 %%", 0.5},
    };
    for (const Case& c : cases) {
        const auto got = parse_progress(c.line);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.fraction.has_value()) << c.line;
        if (got) {
            // A quotient such as 45.2 / 100 need not be the same double as the literal 0.452,
            // hence the tolerance.
            EXPECT_NEAR(*got, *c.fraction, 1e-12) << c.line;
        }
    }
}

TEST(YtdlpOutput, ErrorLinesKeepEveryErrorOrElseTheLastLine) {
    // Lines are trimmed before the ERROR: prefix is looked for, which drops the carriage return
    // and the indentation. The kept lines are joined in order with no line break at the end.
    EXPECT_EQ(error_lines("WARNING: a\r\n  ERROR: first  \nWARNING: b\nERROR: second\n"), "ERROR: first\nERROR: second");
    // Without an error line the last line that is not blank stands in, so the blank tail is
    // skipped.
    EXPECT_EQ(error_lines("WARNING: a\nWARNING: last\n\n  \n"), "WARNING: last");
    EXPECT_EQ(error_lines("error: lower case is no error line\nlast"), "last");
    EXPECT_EQ(error_lines(""), "");
    // Blank output gives an empty text, and a caller that shows it needs words of its own.
    EXPECT_EQ(error_lines("\n \n"), "");
}

TEST(YtdlpOutput, MetadataFillsEveryFieldFromTheTopLevel) {
    // The page address in the JSON wins over the link passed in, and extractor_key over extractor.
    // The title is trimmed, while the thumbnail keeps its leading space.
    const auto meta = parse_output(R"({"webpage_url":"https://site/v/1","title":"  A talk  ","duration":61.5,
        "width":1920,"height":1080,"fps":29.97,"thumbnail":" https://site/t.jpg","extractor_key":"Site",
        "extractor":"site"})",
                                   "https://short/1");
    ASSERT_TRUE(meta) << meta.error().technical_text();
    EXPECT_EQ(*meta, (domain::UrlVideoMeta{"https://site/v/1", "A talk", 61.5, 1920, 1080, 29.97,
                                           " https://site/t.jpg", "Site"}));
    // Comparing the written text pins the field names and their order, for instance duration_secs
    // for the length.
    EXPECT_EQ(json::write(*meta),
              R"({"url":"https://site/v/1","title":"A talk","duration_secs":61.5,"width":1920,"height":1080,)"
              R"("fps":29.97,"thumbnail_url":" https://site/t.jpg","extractor":"Site"})");
}

TEST(YtdlpOutput, MetadataFallsBackToTheFormatsAndDefaults) {
    // No top-level size or rate: the last video format with integer values
    // wins; audio-only formats and fractional rates are passed over.
    const auto meta = parse_output(R"({"title":"t","duration":12,"width":-1,"height":"720","extractor":"generic",
        "formats":[{"vcodec":"avc1","width":640,"height":360,"fps":30},
                   {"vcodec":"avc1","width":1280,"height":720,"fps":29.97},
                   {"vcodec":"none","width":9999,"height":9999,"fps":60},
                   {"acodec":"mp4a","fps":50}]})",
                                   "https://l/1");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->url, "https://l/1");
    // The top-level width of -1 and the height given as text count as absent. From the end, the
    // entry without a video codec and the one with "none" are skipped, which leaves 1280 by 720.
    EXPECT_EQ(meta->width, 1280u);
    EXPECT_EQ(meta->height, 720u);
    // The rate is looked up on its own: 29.97 in the 1280 entry is no integer, so the walk goes on
    // to 30 in the 640 entry. Size and rate can thus come from different formats.
    EXPECT_EQ(meta->fps, 30.0);
    EXPECT_EQ(meta->extractor, "generic");
    EXPECT_EQ(meta->thumbnail_url, "");

    const auto bare = parse_output(R"({"title":"only a title"})", "https://l/2");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (domain::UrlVideoMeta{"https://l/2", "only a title", 0, 0, 0, 0, "", "unknown"}));
}

TEST(YtdlpOutput, MetadataWithoutDurationOrTitleIsNoInformation) {
    // Zero or negative lengths and blank titles count as missing. An array is valid JSON, so it
    // ends as "no information" and not as a parse error.
    for (const char* text : {R"({"duration":0})", R"({"title":"   "})", R"({"duration":-3,"title":""})", "[]", "{}"}) {
        const auto meta = parse_output(text, "https://l");
        ASSERT_FALSE(meta) << text;
        EXPECT_EQ(meta.error().kind(), Error::Kind::InvalidInput) << text;
        EXPECT_EQ(meta.error().msg()->key, "error.link.noInfo");
    }
    // One of the two is enough: with a length given, a blank title is accepted and comes out
    // empty.
    const auto untitled = parse_output(R"({"title":" ","duration":12})", "https://l");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title, "");

    const auto broken = parse_output("not json", "https://l");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), Error::Kind::Json);
}

TEST(YtdlpOutput, BestFormatFieldWalksFromTheLastVideoFormat) {
    const auto meta = nlohmann::json::parse(R"({"formats":[{"vcodec":"vp9","height":1080},
        {"vcodec":"avc1","height":720.0},{"vcodec":null,"height":480},{"height":360}]})");
    // From the end, the entries without a codec name (360 and 480) are passed over, and 720.0 is a
    // float and no integer, so the answer is 1080.
    EXPECT_EQ(best_format_field(meta, "height"), 1080u);
    EXPECT_EQ(best_format_field(meta, "width"), std::nullopt);
    // An object where the list should be gives no value, the same as a missing list.
    EXPECT_EQ(best_format_field(nlohmann::json::parse(R"({"formats":{}})"), "height"), std::nullopt);
    EXPECT_EQ(best_format_field(nlohmann::json::parse("{}"), "height"), std::nullopt);
}

}  // namespace
}  // namespace vorlane::clients::ytdlp
