// The four transcript writers: golden files of a two-speaker document and of
// the empty document, the boundaries of each format, and SRT and WebVTT
// output read back by ffmpeg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/env.h"
#include "pipeline/transcript_export/cues.h"
#include "pipeline/transcript_export/render.h"
#include "pipeline/transcript_export/subtitles.h"
#include "support/testkit.h"

namespace vorlane::pipeline::transcript_export {
namespace {

using vorlane::test::read_file;

namespace fs = std::filesystem;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;
using domain::transcript_edit::ExportFormat;
using domain::transcript_edit::TranscriptEdits;
using model::Doc;
using model::DocSegment;
using ::testing::HasSubstr;
using ::testing::Not;

// Words laid out from `start`, each `step` ms long.
Segment timed(std::int64_t start, std::int64_t step, const std::vector<std::string>& texts, float p = 0.9f) {
    Segment s{.text = "", .start_ms = start, .end_ms = start + step * static_cast<std::int64_t>(texts.size()),
              .words = {}};
    std::int64_t t = start;
    for (const std::string& w : texts) {
        s.text += (s.text.empty() ? "" : " ") + w;
        s.words.push_back(WordTimestamp{.word = w, .start_ms = t, .end_ms = t + step, .probability = p});
        t += step;
    }
    return s;
}

// Two speakers: speaker 1 named "Dana", speaker 2 without a name; a
// correction, a dropped word, an untimed segment, a passage long enough to
// wrap and to split at 7 s, and text the subtitle formats must escape.
Doc two_speakers() {
    Transcript t{.language = "en", .segments = {}};
    t.segments.push_back(timed(0, 300, {"Welcome", "back", "to", "the", "show.", "Today", "we", "talk", "about", "um",
                                        "R&D", "budgets", "<and>", "taxes."}));
    t.segments.push_back(timed(4500, 450, {"Thanks", "for", "having", "me.", "It", "'s", "great", "to", "be", "here",
                                           "again", "after", "all", "these", "years", "on", "the", "road", "(really)"}));
    t.segments.push_back(Segment{.text = " Sure,  let's\ngo. ", .start_ms = 13500, .end_ms = 14500, .words = {}});
    t.segments.push_back(timed(16700, 250, {"Great", "."}, 1.0f));
    TranscriptEdits edits;
    edits.word_edits = {{9, " "}, {12, "&amp;"}};  // drop "um"; "<and>" becomes an entity the formats must keep
    edits.speaker_names = {{1, " Dana "}};
    return model::resolve("Episode 12: R&D", t, {1u, 2u, 2u, 1u}, edits,
                          [](std::uint32_t id) { return "Speaker " + std::to_string(id); });
}

const WriterOptions kAligned{.offset_ms = 1500, .speakers = true, .timestamps = true};

fs::path golden_dir() { return fs::path(VORLANE_SOURCE_DIR) / "tests" / "pipeline" / "golden"; }

// Compares with the golden file; VORLANE_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& text) {
    const fs::path path = golden_dir() / name;
    if (auto update = config::env::get("VORLANE_UPDATE_GOLDEN"); update && config::env::parse_flag(*update)) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(text, read_file(path)) << name;
}

TEST(TranscriptWriters, TwoSpeakerDocumentInAllFourFormats) {
    const Doc doc = two_speakers();
    expect_golden("two_speakers.srt", render(doc, ExportFormat::Srt, kAligned));
    expect_golden("two_speakers.vtt", render(doc, ExportFormat::Vtt, kAligned));
    expect_golden("two_speakers.txt", render(doc, ExportFormat::Txt, kAligned));
    expect_golden("two_speakers.json", render(doc, ExportFormat::Json, kAligned));
}

TEST(TranscriptWriters, EmptyDocumentInAllFourFormats) {
    const Doc empty{.title = "Nothing said", .language = "unknown", .segments = {}, .speakers = {}};
    expect_golden("empty.srt", render(empty, ExportFormat::Srt, kAligned));
    expect_golden("empty.vtt", render(empty, ExportFormat::Vtt, kAligned));
    expect_golden("empty.txt", render(empty, ExportFormat::Txt, kAligned));
    expect_golden("empty.json", render(empty, ExportFormat::Json, kAligned));
    EXPECT_EQ(read_file(golden_dir() / "empty.vtt"), "WEBVTT\n\n");
    EXPECT_EQ(fs::file_size(golden_dir() / "empty.srt"), 0u);
    EXPECT_EQ(fs::file_size(golden_dir() / "empty.txt"), 0u);
}

TEST(TranscriptWriters, SubtitleStamps) {
    struct Case {
        std::int64_t t;
        std::int64_t offset;
        const char* srt;
    };
    const Case cases[] = {
        {0, 0, "00:00:00,000"},
        {-1, 0, "00:00:00,000"},
        {500, -800, "00:00:00,000"},
        {3'723'004, 0, "01:02:03,004"},
        {359'999'999, 0, "99:59:59,999"},
        {360'000'000, 1, "100:00:00,001"},
        {std::numeric_limits<std::int64_t>::max(), 1, "2562047788015:12:55,807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(subtitle_stamp(c.t, c.offset, ','), c.srt) << c.t;
        std::string vtt = c.srt;
        vtt[vtt.size() - 4] = '.';
        EXPECT_EQ(subtitle_stamp(c.t, c.offset, '.'), vtt) << c.t;
    }
}

TEST(TranscriptWriters, SubtitleSpeakerLabels) {
    const Doc doc = two_speakers();
    const std::string srt = srt::render(doc, kAligned);
    const std::string vtt = vtt::render(doc, kAligned);
    // SRT names the speaker on the first cue of each run only; WebVTT tags
    // every cue.
    EXPECT_EQ(std::count(vtt.begin(), vtt.end(), '<'), static_cast<long>(cues::build_vtt(doc).size()));
    EXPECT_THAT(srt, HasSubstr("Dana: Welcome"));
    EXPECT_THAT(srt, HasSubstr("Speaker 2: Thanks"));

    // "timestamps" changes neither format.
    const WriterOptions no_stamps{.offset_ms = 1500, .speakers = true, .timestamps = false};
    EXPECT_EQ(srt::render(doc, no_stamps), srt);
    EXPECT_EQ(vtt::render(doc, no_stamps), vtt);

    // Speakers off: no name anywhere.
    const WriterOptions anonymous{.offset_ms = 1500, .speakers = false, .timestamps = true};
    EXPECT_THAT(srt::render(doc, anonymous), Not(HasSubstr("Dana")));
    EXPECT_THAT(vtt::render(doc, anonymous), Not(HasSubstr("<v")));
}

TEST(TranscriptWriters, SpeakersOnWithoutSpeakersUseThePlainBudget) {
    const std::string a40(40, 'a'), b43(43, 'b');
    Doc doc;
    doc.segments.push_back(DocSegment{.text = a40 + " " + b43,
                                      .words = {{a40, 0, 100, 1, false}, {b43, 100, 200, 1, false}},
                                      .speaker = std::nullopt, .index = 0, .start_ms = 0, .end_ms = 200});
    EXPECT_EQ(srt::render(doc, kAligned), "1\n00:00:01,500 --> 00:00:02,500\n" + a40 + "\n" + b43 + "\n\n");
}

TEST(TranscriptWriters, WebVttEscapesTextAndCleansVoiceNames) {
    Doc doc;
    doc.speakers = {{3, "<Ann & Bo>", 100}};
    doc.segments.push_back(DocSegment{.text = "a<b>&amp;", .words = {{"a<b>&amp;", 0, 100, 1, false}},
                                      .speaker = 3, .index = 0, .start_ms = 0, .end_ms = 100});
    EXPECT_EQ(vtt::render(doc, {}), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n<v Ann  Bo>a&lt;b&gt;&amp;amp;\n\n");
}

// A correction made of a cue number and a time line (its line breaks
// collapsed to spaces), which the wrap splits after the number: a subtitle
// reader would take the second line for the time line of a new cue.
Doc forged_doc() {
    Transcript t{.language = "en", .segments = {timed(0, 300, {"a", "b", "c"})}};
    t.segments[0].words[1].start_ms = 5000;
    t.segments[0].words[1].end_ms = 5300;
    t.segments[0].words[2].start_ms = 8000;
    t.segments[0].words[2].end_ms = 8300;
    TranscriptEdits edits;
    edits.word_edits = {{1, "7\n00:00:05,000-->00:00:09,000abcdefghijklmno"}, {2, "--->"}};
    return model::resolve("t", t, {}, edits, [](std::uint32_t) { return std::string(); });
}

TEST(TranscriptWriters, CorrectionsCannotForgeSrtCues) {
    const Doc doc = forged_doc();
    ASSERT_EQ(cues::build(doc, false).size(), 3u);
    EXPECT_EQ(srt::render(doc, {}),
              "1\n00:00:00,000 --> 00:00:01,000\na\n\n"
              "2\n00:00:05,000 --> 00:00:06,000\n7\n00:00:05,000->00:00:09,000abcdefghijklmno\n\n"
              "3\n00:00:08,000 --> 00:00:09,000\n->\n\n");
}

// A French question whose "?" is bound by a no-break space, placed where a
// wrap at that space would be nearest the middle of the cue, through the
// whole chain: resolve, cues and the SRT writer.
TEST(TranscriptWriters, WhiteSpaceOtherThanLineBreaksReachesTheSubtitles) {
    const std::string nbsp = "\u00A0", narrow = "\u202F";
    Transcript t{.language = "fr", .segments = {}};
    t.segments.push_back(timed(0, 300, {"Tu", "viens", "avec", "nous", "ce", "soir,", "vraiment" + nbsp + "?", "Oui,",
                                        "je", "viens", "avec", "ma", "soeur", "ce", "soir."}));
    t.segments.push_back(Segment{.text = "Pourquoi" + narrow + "?  Parce\tque.", .start_ms = 9000, .end_ms = 10'000,
                                 .words = {}});
    t.segments.push_back(timed(12'000, 300, {"un", "deux"}));
    TranscriptEdits edits;
    edits.word_edits = {{16, "deux  fois\n\ntrois"}};  // a line break in a correction still becomes a space
    const Doc doc = model::resolve("t", t, {}, edits, [](std::uint32_t) { return std::string(); });
    EXPECT_EQ(srt::render(doc, {}),
              "1\n00:00:00,000 --> 00:00:04,500\n"
              "Tu viens avec nous ce soir, vraiment" + nbsp + "?\nOui, je viens avec ma soeur ce soir.\n\n"
              "2\n00:00:09,000 --> 00:00:10,000\nPourquoi" + narrow + "?  Parce\tque.\n\n"
              "3\n00:00:12,000 --> 00:00:13,000\nun deux  fois trois\n\n");
}

struct Row {
    std::string text;
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::optional<std::uint32_t> speaker = std::nullopt;
};

Doc segments_doc(const std::vector<Row>& rows, std::vector<model::DocSpeaker> speakers = {}) {
    Doc doc;
    doc.speakers = std::move(speakers);
    for (const Row& row : rows)
        doc.segments.push_back(DocSegment{.text = row.text, .words = {}, .speaker = row.speaker,
                                          .index = doc.segments.size(), .start_ms = row.start_ms,
                                          .end_ms = row.end_ms});
    return doc;
}

TEST(TranscriptWriters, PlainTextStampFormIsChosenOncePerFile) {
    const WriterOptions stamps{.offset_ms = 0, .speakers = false, .timestamps = true};
    EXPECT_EQ(txt::render(segments_doc({{"a", 0, 10}, {"b", 61'000, 3'599'999}}), stamps), "[0:00] a\n[1:01] b\n");
    EXPECT_EQ(txt::render(segments_doc({{"a", 0, 10}, {"b", 61'000, 3'600'000}}), stamps),
              "[0:00:00] a\n[0:01:01] b\n");
    // The offset counts toward the choice; a negative sum shows as zero.
    const WriterOptions shifted{.offset_ms = -5000, .speakers = false, .timestamps = true};
    EXPECT_EQ(txt::render(segments_doc({{"a", 0, 10}, {"b", 3'600'000, 3'604'999}}), shifted), "[0:00] a\n[59:55] b\n");
    EXPECT_EQ(txt::stamp(7'384'000, 0, true), "[2:03:04]");
    EXPECT_EQ(txt::stamp(7'384'000, 0, false), "[123:04]");
}

TEST(TranscriptWriters, PlainTextLayouts) {
    const std::vector<model::DocSpeaker> one = {{1, "Ann", 0}};
    const Doc runs = segments_doc({{"a", 0, 10, 1}, {"b", 20, 30, 1}, {"c", 40, 50, std::nullopt}, {"d", 60'000, 61'000, 1}}, one);
    EXPECT_EQ(txt::render(runs, {.offset_ms = 0, .speakers = true, .timestamps = true}),
              "Ann  [0:00]\na b\n\n[0:00]\nc\n\nAnn  [1:00]\nd\n");
    EXPECT_EQ(txt::render(runs, {.offset_ms = 0, .speakers = true, .timestamps = false}), "Ann\na b\n\nc\n\nAnn\nd\n");

    // Speakers off: a line per segment with stamps, else paragraphs broken
    // at pauses over 2 s.
    const Doc pauses = segments_doc({{"a", 0, 1000}, {"b", 3000, 4000}, {"c", 6001, 7000}});
    EXPECT_EQ(txt::render(pauses, {.offset_ms = 0, .speakers = false, .timestamps = false}), "a b\n\nc\n");
    EXPECT_EQ(txt::render(pauses, {.offset_ms = 0, .speakers = false, .timestamps = true}),
              "[0:00] a\n[0:03] b\n[0:06] c\n");
    // Speakers on, but nobody speaks: the other layouts.
    EXPECT_EQ(txt::render(pauses, {.offset_ms = 0, .speakers = true, .timestamps = false}), "a b\n\nc\n");
}

TEST(TranscriptWriters, JsonNumbersAndSpeakers) {
    Doc doc = segments_doc({{"x", 100, 200, 2}}, {{2, "Bo", 100}});
    doc.segments[0].words = {{"x", 100, 200, 0.9f, true},
                             {"y", 150, 200, 1.0f, false},
                             {"z", 150, 200, std::numeric_limits<float>::quiet_NaN(), false}};
    const std::string on = json::render(doc, {.offset_ms = -150, .speakers = true, .timestamps = false});
    EXPECT_THAT(on, HasSubstr("\"confidence\": 0.8999999761581421,"));
    EXPECT_THAT(on, HasSubstr("\"confidence\": 1.0,"));
    EXPECT_THAT(on, HasSubstr("\"confidence\": null,"));
    EXPECT_THAT(on, HasSubstr("\"start_ms\": -50,"));  // negative sums stay negative
    EXPECT_THAT(on, HasSubstr("\"speaker\": \"Bo\",\n      \"speaker_id\": 2,"));

    const std::string off = json::render(doc, {.offset_ms = 0, .speakers = false, .timestamps = true});
    EXPECT_THAT(off, HasSubstr("\"speaker\": null,\n      \"speaker_id\": null,"));
    EXPECT_THAT(off, HasSubstr("\"speakers\": [],"));
    const auto parsed = nlohmann::json::parse(off);
    EXPECT_EQ(parsed["segments"][0]["words"][0]["edited"], true);
    EXPECT_EQ(parsed["version"], 1);
}

// The number of subtitle packets ffmpeg reads from a file, or -1 when it
// cannot decode it (to ASS, its common subtitle form).
int ffmpeg_cue_count(const fs::path& file) {
    const test::CommandResult decoded = test::run_command(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-c:s", "ass", "-f", "null", "-"});
    if (decoded.exit_code != 0) return -1;
    const test::CommandResult probe = test::run_command(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0", file.string()});
    if (probe.exit_code != 0) return -1;
    int packets = 0;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) packets += line.empty() ? 0 : 1;
    return packets;
}

TEST(TranscriptWriters, FfmpegReadsBothSubtitleFormats) {
    test::TempDir dir;
    const Doc docs[] = {two_speakers(), forged_doc()};
    for (const Doc& doc : docs) {
        const int srt_cues = static_cast<int>(cues::build(doc, true).size());
        const int vtt_cues = static_cast<int>(cues::build_vtt(doc).size());
        std::ofstream(dir / "out.srt", std::ios::binary) << srt::render(doc, kAligned);
        std::ofstream(dir / "out.vtt", std::ios::binary) << vtt::render(doc, kAligned);
        EXPECT_EQ(ffmpeg_cue_count(dir / "out.srt"), srt_cues);
        EXPECT_EQ(ffmpeg_cue_count(dir / "out.vtt"), vtt_cues);
    }
    EXPECT_EQ(cues::build(docs[0], true).size(), 5u);
}

}  // namespace
}  // namespace vorlane::pipeline::transcript_export
