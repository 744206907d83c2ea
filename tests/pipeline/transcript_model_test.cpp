// The resolved export document: corrections by global word position,
// dropped words and segments, speaker overrides and names, talk time, the
// join rule, the page's export options, and the transcript summary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pipeline/transcript_export/model.h"
#include "pipeline/transcript_export/summary.h"

namespace vorlane::pipeline::transcript_export {
namespace {

using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;
using domain::transcript_edit::TranscriptEdits;
using model::Doc;
using model::resolve;

// Stands in for the caller's naming of speakers, which resolve takes as a callback.
std::string default_name(std::uint32_t id) { return "Speaker " + std::to_string(id); }

// A segment of words, each 100 ms long from `start`.
Segment words(std::int64_t start, std::int64_t end, std::vector<std::string> texts) {
    // The segment's end is stored as given and need not match its words: three words from 0 end at
    // 300 even when the segment ends at 1000.
    Segment s{.text = "", .start_ms = start, .end_ms = end, .words = {}};
    std::int64_t t = start;
    for (std::string& w : texts) {
        // This has to come before the next line, which moves the string out of w.
        s.text += (s.text.empty() ? "" : " ") + w;
        s.words.push_back(WordTimestamp{.word = std::move(w), .start_ms = t, .end_ms = t + 100, .probability = 0.5f});
        t += 100;
    }
    return s;
}

Doc resolve_with(const Transcript& t, const TranscriptEdits& edits,
                 const std::vector<std::optional<std::uint32_t>>& labels = {}) {
    // Fixes the title and the default names, so a test states only the transcript, the edits and
    // the labels. Without labels, a segment's speaker can come only from the edits.
    return resolve("Title", t, labels, edits, default_name);
}

TEST(TranscriptModel, CorrectionsCountWordsOverTheWholeTranscript) {
    const Transcript t{.language = "en",
                       .segments = {words(0, 1000, {"one", "two", "three"}), words(1000, 2000, {"four", "five"})}};
    TranscriptEdits edits;
    // Positions count the stored words: 0 to 2 lie in the first segment, 3 and 4 in the second.
    // Dropping word 1 does not shift the later keys, so 3 still means "four".
    edits.word_edits = {{1, "   "}, {3, "FOUR"}, {4, "five"}};  // drop "two"; key 3 is the first word of segment 1
    const Doc doc = resolve_with(t, edits);
    ASSERT_EQ(doc.segments.size(), 2u);
    EXPECT_EQ(doc.segments[0].text, "one three");
    EXPECT_EQ(doc.segments[1].text, "FOUR five");
    ASSERT_EQ(doc.segments[1].words.size(), 2u);
    EXPECT_TRUE(doc.segments[1].words[0].edited);
    EXPECT_TRUE(doc.segments[1].words[1].edited);  // a correction to the same text still counts
    EXPECT_FALSE(doc.segments[0].words[0].edited);
    // "three" moves up to place 1 in the list, since the dropped word leaves no empty entry.
    EXPECT_EQ(doc.segments[0].words[1].text, "three");
    EXPECT_EQ(doc.segments[0].words[1].start_ms, 200);  // the stored word's own times
}

TEST(TranscriptModel, ASegmentWithoutTextIsLeftOutAndIndexesSkip) {
    const Transcript t{.language = "de",
                       .segments = {words(0, 500, {"a"}), words(500, 900, {"b", "c"}),
                                    Segment{.text = "  \n ", .start_ms = 900, .end_ms = 950, .words = {}},
                                    Segment{.text = " untimed\ttext ", .start_ms = 1000, .end_ms = 1500, .words = {}}}};
    TranscriptEdits edits;
    // Keys 1 and 2 are "b" and "c". An empty correction and one of white space both drop the word,
    // so the second segment loses all its text and goes too.
    edits.word_edits = {{1, ""}, {2, "\t"}};
    const Doc doc = resolve_with(t, edits);
    ASSERT_EQ(doc.segments.size(), 2u);
    EXPECT_EQ(doc.segments[0].index, 0u);
    // The index is the position in the stored transcript, not in the resolved list, so it jumps
    // from 0 to 3 over the two segments left out.
    EXPECT_EQ(doc.segments[1].index, 3u);
    EXPECT_EQ(doc.segments[1].text, "untimed\ttext");  // inner white space kept, only the ends trimmed
    EXPECT_TRUE(doc.segments[1].words.empty());
    EXPECT_EQ(doc.language, "de");
    EXPECT_EQ(doc.title, "Title");
}

TEST(TranscriptModel, CorrectionsCannotCarryLineBreaks) {
    // A correction holding a line break or an empty line would otherwise end
    // a subtitle cue early and start another one.
    const Transcript t{.language = "en", .segments = {words(0, 1000, {"a", "b"})}};
    TranscriptEdits edits;
    edits.word_edits = {{0, "x\n\n2\n00:00:01,000 --> 00:00:02,000\ny"}};
    edits.speaker_names = {{1, " Ann\n\nLee "}};
    const Doc doc = resolve_with(t, edits, {1u});
    // Each run of line breaks becomes one space, so the two after "x" leave a single space. The
    // rest of the text is kept, and the names below get the same treatment.
    EXPECT_EQ(doc.segments[0].words[0].text, "x 2 00:00:01,000 --> 00:00:02,000 y");
    EXPECT_EQ(doc.speakers[0].name, "Ann Lee");
}

TEST(TranscriptModel, SpeakersComeFromOverridesThenLabels) {
    const Transcript t{.language = "en",
                       .segments = {words(0, 1000, {"a"}), words(1000, 3000, {"b"}), words(3000, 3500, {"c"}),
                                    words(4000, 3000, {"d"}), words(5000, 6000, {"e"})}};
    TranscriptEdits edits;
    // Keys are segment positions and values are speaker ids, where 0 means no speaker.
    edits.segment_speakers = {{1, 0}, {2, 7}};
    edits.speaker_names = {{2, "  "}, {7, " Guest "}};
    // Four labels for five segments: the last segment has none.
    const Doc doc = resolve_with(t, edits, {2u, 2u, std::nullopt, 2u});
    ASSERT_EQ(doc.segments.size(), 5u);
    EXPECT_EQ(doc.segments[0].speaker, 2u);
    EXPECT_EQ(doc.segments[1].speaker, std::nullopt);  // override 0 beats the label
    EXPECT_EQ(doc.segments[2].speaker, 7u);
    EXPECT_EQ(doc.segments[3].speaker, 2u);
    EXPECT_EQ(doc.segments[4].speaker, std::nullopt);
    // The stored end, 3000, lies before the start, 4000. Without the raise this segment would take
    // 1000 ms off its speaker's talk time.
    EXPECT_EQ(doc.segments[3].end_ms, 4000);  // raised to its start

    ASSERT_EQ(doc.speakers.size(), 2u);
    // Speaker 2 has segments 0 and 3: 1000 + 0 = 1000. The 2000 ms of segment 1 count for nobody,
    // because its override removed the speaker.
    EXPECT_EQ(doc.speakers[0], (model::DocSpeaker{2, "Speaker 2", 1000}));  // blank name: default; 0-length adds 0
    EXPECT_EQ(doc.speakers[1], (model::DocSpeaker{7, "Guest", 500}));
    EXPECT_EQ(doc.speaker_name(7), "Guest");
    // An id that is not in the list gives an empty name, not the default one.
    EXPECT_EQ(doc.speaker_name(3), "");
}

TEST(TranscriptModel, DefaultNamesAreAskedOnlyWhenNeeded) {
    const Transcript t{.language = "en", .segments = {words(0, 1000, {"a"}), words(1000, 2000, {"b"})}};
    TranscriptEdits edits;
    edits.speaker_names = {{1, "Ann"}};
    // Counts the callback's calls. Speaker 1 has a name in the edits, so only speaker 2 needs a
    // default.
    int asked = 0;
    const Doc doc = resolve("T", t, {1u, 2u}, edits, [&](std::uint32_t id) {
        ++asked;
        return "S" + std::to_string(id);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(doc.speakers[1].name, "S2");
}

// The start of the second text decides: closing punctuation and both kinds of apostrophe attach
// without a space, while an opening bracket or a quote gets one. An opening bracket at the end of
// the first text changes nothing, hence "( aside". If either side is empty, no space is added.
TEST(TranscriptModel, JoinRule) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    const Case cases[] = {
        {"word", "next", "word next"},   {"word", ",", "word,"},        {"word", ".", "word."},
        {"it", "'s", "it's"},            {"it", "\u2019s", "it\u2019s"}, {"50", "%", "50%"},
        {"(", "aside", "( aside"},       {"a", "(b)", "a (b)"},         {"", "alone", "alone"},
        {"alone", "", "alone"},          {"wait", "\u2026", "wait\u2026"}, {"x", "]", "x]"},
        {"x", "}", "x}"},                {"x", "!", "x!"},              {"x", ";", "x;"},
        {"x", "?", "x?"},                {"x", ":", "x:"},              {"x", ")", "x)"},
        {"end.", "\u00e9t\u00e9", "end. \u00e9t\u00e9"}, {"x", "\"q\"", "x \"q\""},
    };
    for (const Case& c : cases) EXPECT_EQ(model::join_words(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(TranscriptModel, ExportOptionsReadLikeThePageSendsThem) {
    // A missing option counts as true, so an empty object turns everything on.
    EXPECT_EQ(json::read_text<ExportOptions>("{}").value(), (ExportOptions{true, true, true}));
    // Unknown keys are skipped, whatever their value. The fields stand in the order speakers,
    // timestamps, align_to_source.
    EXPECT_EQ(json::read_text<ExportOptions>(R"({"timestamps":false,"other":[1]})").value(),
              (ExportOptions{true, false, true}));
    EXPECT_EQ(json::read_value<ExportOptions>(nlohmann::json{{"align_to_source", false}}).value(),
              (ExportOptions{true, true, false}));

    // A repeated key is an error rather than the last value winning.
    auto twice = json::read_text<ExportOptions>(R"({"speakers":true,"speakers":false})");
    ASSERT_FALSE(twice);
    EXPECT_THAT(twice.error().message, ::testing::StartsWith("duplicate field `speakers` at line 1"));
    // A number is not converted to a boolean, so 1 does not pass as true.
    auto mistyped = json::read_text<ExportOptions>(R"({"speakers":1})");
    ASSERT_FALSE(mistyped);
    EXPECT_THAT(mistyped.error().message,
                ::testing::StartsWith("invalid type: integer `1`, expected a boolean at line 1"));
}

TEST(TranscriptSummary, FiguresOfATranscript) {
    Transcript t{.language = "fr",
                 .segments = {words(0, 900, {"a", "b", "c"}),
                              Segment{.text = "  two\u00a0tokens ", .start_ms = 900, .end_ms = 2500, .words = {}},
                              Segment{.text = " ", .start_ms = 2500, .end_ms = 2400, .words = {}}}};
    const store::transcript::Figures f = summary(t);
    EXPECT_EQ(f.language, "fr");
    // The blank segment counts here, although it adds neither words nor preview text.
    EXPECT_EQ(f.segment_count, 3u);
    // 3 stored words plus 2 from the segment without word timing, whose text is split at white
    // space. U+00A0 separates words here too, or the sum would be 4.
    EXPECT_EQ(f.word_count, 5u);
    // The latest end of all segments, not the end of the last one, which is 2400.
    EXPECT_EQ(f.duration_ms, 2500);
    // Segment texts are trimmed and joined by one space; the U+00A0 inside a text stays as it is.
    EXPECT_EQ(f.preview, "a b c two\u00a0tokens");

    EXPECT_EQ(summary(Transcript{.language = "en", .segments = {}}),
              (store::transcript::Figures{"en", "", 0, 0, 0}));
}

TEST(TranscriptSummary, PreviewIsCutAt280Characters) {
    struct Case {
        std::vector<std::string> texts;
        std::string preview;
    };
    const std::string a139(139, 'a');
    // 140 characters in 280 bytes, so a limit counted in bytes would cut the first case, which
    // must stay whole.
    const std::string e140 = [] {
        std::string s;
        for (int i = 0; i < 140; ++i) s += "\u00e9";
        return s;
    }();
    // A cut preview is at most 279 characters plus the ellipsis. In the second case 140 + 1 + 138
    // = 279. In the third, the 278 letters and the joining space make 279; with the space trimmed,
    // the result is one character shorter than the limit.
    const Case cases[] = {
        // 140 + 1 + 139 = 280 characters, multi-byte ones included: whole.
        {{e140, a139}, e140 + " " + a139},
        // 281: the first 279 and an ellipsis.
        {{e140, a139 + "b"}, e140 + " " + std::string(138, 'a') + "\u2026"},
        // The 279th character is a space: it is trimmed before the ellipsis.
        {{std::string(278, 'x'), "yy", "zz"}, std::string(278, 'x') + "\u2026"},
        // Joining stops once the text is over the limit.
        {{std::string(300, 'x'), "tail"}, std::string(279, 'x') + "\u2026"},
    };
    for (const Case& c : cases) {
        Transcript t{.language = "en", .segments = {}};
        for (const std::string& text : c.texts)
            t.segments.push_back(Segment{.text = text, .start_ms = 0, .end_ms = 1, .words = {}});
        // The first 8 bytes of the first text name the failing case. For the two-byte letters that
        // is four whole characters, so none is split.
        EXPECT_EQ(summary(t).preview, c.preview) << c.texts.front().substr(0, 8);
    }
}

}  // namespace
}  // namespace vorlane::pipeline::transcript_export
