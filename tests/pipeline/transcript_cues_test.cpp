// Subtitle cues: items from timed and untimed segments, one boundary table
// per rule that ends a cue, the end-time post-pass, and the two-line wrap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/transcript_export/cues.h"

namespace vorlane::pipeline::transcript_export::cues {
namespace {

using model::Doc;
using model::DocSegment;
using model::DocWord;

// The speaker comes last and has a default, so a table row may leave it out: {"a", 0, 100} is a
// word without a speaker.
struct W {
    std::string text;
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::optional<std::uint32_t> speaker = std::nullopt;
};

// One segment per word, so that every word may carry its own speaker.
Doc doc_of(const std::vector<W>& words, std::vector<model::DocSpeaker> speakers = {}) {
    Doc doc;
    doc.speakers = std::move(speakers);
    for (const W& w : words) {
        // The index is read before push_back grows the list, so the first segment gets 0. Segment
        // and word share the same times and text, which lets a test state one set of numbers per
        // item.
        doc.segments.push_back(DocSegment{.text = w.text,
                                          .words = {DocWord{.text = w.text, .start_ms = w.start_ms,
                                                            .end_ms = w.end_ms, .probability = 1, .edited = false}},
                                          .speaker = w.speaker,
                                          .index = doc.segments.size(),
                                          .start_ms = w.start_ms,
                                          .end_ms = w.end_ms});
    }
    return doc;
}

// Drops times and label flags, so a comparison covers where the cues were cut and how the words
// were joined.
std::vector<std::string> texts(const std::vector<Cue>& cues) {
    std::vector<std::string> out;
    for (const Cue& c : cues) out.push_back(c.text);
    return out;
}

using Texts = std::vector<std::string>;

// Each row: two words and whether they share a cue.
struct Boundary {
    const char* name;
    // A row may hold more than two words, since the whole list of cue texts is compared.
    std::vector<W> words;
    Texts cues;
};

// Runs each row through build_vtt and through build without labels, so a rule must cut at the same
// place on both routes. EXPECT lets the remaining rows run after a failure, and the row name tells
// which one failed.
void check(const std::vector<Boundary>& table) {
    for (const Boundary& row : table) {
        EXPECT_EQ(texts(build_vtt(doc_of(row.words))), row.cues) << row.name;
        EXPECT_EQ(texts(build(doc_of(row.words), false)), row.cues) << row.name;
    }
}

// The words touch or lie 1 ms apart, far below the pause limit, so the speaker alone decides. A
// missing speaker equals another missing one but differs from speaker 1.
TEST(TranscriptCues, SpeakerChangeEndsACue) {
    check({
        {"same speaker", {{"a", 0, 100, 1}, {"b", 100, 200, 1}}, {"a b"}},
        {"both without speaker", {{"a", 0, 100}, {"b", 100, 200}}, {"a b"}},
        {"other speaker a millisecond later", {{"a", 0, 100, 1}, {"b", 101, 200, 2}}, {"a", "b"}},
        {"speaker, then none", {{"a", 0, 100, 1}, {"b", 100, 200}}, {"a", "b"}},
    });
}

// The limit is inclusive: 1600 - 100 = 1500 stays together, 1601 - 100 = 1501 cuts. In the overlap
// row the pause is 500 - 1000 = -500, so the difference has to be signed; an unsigned one would
// wrap to a huge gap and cut.
TEST(TranscriptCues, PauseOver1500MsEndsACue) {
    check({
        {"1500 ms", {{"a", 0, 100}, {"b", 1600, 1700}}, {"a b"}},
        {"1501 ms", {{"a", 0, 100}, {"b", 1601, 1700}}, {"a", "b"}},
        {"overlap", {{"a", 0, 1000}, {"b", 500, 1100}}, {"a b"}},
    });
}

TEST(TranscriptCues, PauseCountsFromTheLatestEndOfAllItems) {
    // Speaker 1's long word outlasts speaker 2's first words: "c" comes 2.3 s
    // after the open cue's end, but before speaker 1's word ends.
    const Doc doc = doc_of({{"a", 0, 5000, 1}, {"b", 100, 200, 2}, {"c", 2500, 2600, 2}});
    // "b" opens a cue because the speaker changes. For "c" the latest end so far is 5000, not 200,
    // so there is no pause. Tracking the end per cue would see 2500 - 200 = 2300 and give "a",
    // "b", "c".
    EXPECT_EQ(texts(build_vtt(doc)), (Texts{"a", "b c"}));
}

// The length runs from the cue's first start to the new word's end. With a start of 100, an end at
// 7100 gives exactly 7000 and fits, while 7101 moves only the last word to a new cue. Gaps stay at
// 1000 ms or less, so the pause rule has no part in it.
TEST(TranscriptCues, CueLastsAtMost7000Ms) {
    check({
        {"exactly 7000", {{"a", 0, 1000}, {"b", 2000, 7000}}, {"a b"}},
        {"7001", {{"a", 0, 1000}, {"b", 2000, 7001}}, {"a", "b"}},
        {"measured from the cue start", {{"a", 100, 1000}, {"b", 1000, 2000}, {"c", 2000, 7100}}, {"a b c"}},
        {"one more", {{"a", 100, 1000}, {"b", 1000, 2000}, {"c", 2000, 7101}}, {"a b", "c"}},
    });
}

// The joining space counts: 40 + 1 + 43 = 84 fits, 40 + 1 + 44 = 85 does not. Before a comma no
// space is added, so a 44-character word still fits: 40 + 44 = 84. The budget must therefore be
// checked on the joined text, not on lengths plus a fixed space.
TEST(TranscriptCues, TextBudgetOf84Characters) {
    const std::string a40(40, 'a'), b43(43, 'b'), b44(44, 'b');
    check({
        {"84 characters", {{a40, 0, 100}, {b43, 100, 200}}, {a40 + " " + b43}},
        {"85 characters", {{a40, 0, 100}, {b44, 100, 200}}, {a40, b44}},
        {"no space before a comma", {{a40, 0, 100}, {"," + b43, 100, 200}}, {a40 + "," + b43}},
    });
    // Characters, not bytes: 40 two-byte letters still leave room.
    std::string e40;
    // These letters take 80 bytes, so the joined text is 124 bytes but 84 characters; a byte count
    // would cut here.
    for (int i = 0; i < 40; ++i) e40 += "\u00e9";
    EXPECT_EQ(texts(build_vtt(doc_of({{e40, 0, 100}, {b43, 100, 200}}))), (Texts{e40 + " " + b43}));
}

TEST(TranscriptCues, SrtLabelTakesRoomOnlyInTheFirstCueOfASpeaker) {
    // "Ann: " takes 5 characters: the first cue may hold 79.
    const std::vector<model::DocSpeaker> ann = {{1, "Ann", 0}};
    // With one space, 40 + 1 + 38 = 79 just fits beside the label and 40 + 1 + 39 = 80 does not.
    const std::string a40(40, 'a'), b38(38, 'b'), b39(39, 'b');
    EXPECT_EQ(texts(build(doc_of({{a40, 0, 100, 1}, {b38, 100, 200, 1}}, ann), true)), (Texts{a40 + " " + b38}));
    EXPECT_EQ(texts(build(doc_of({{a40, 0, 100, 1}, {b39, 100, 200, 1}}, ann), true)), (Texts{a40, b39}));
    // Without labels, or for the second cue of the same speaker, 84 again.
    EXPECT_EQ(texts(build(doc_of({{a40, 0, 100, 1}, {b39, 100, 200, 1}}, ann), false)), (Texts{a40 + " " + b39}));
    // The pause from 100 to 5000 opens a second cue for the same speaker. It carries no label, so
    // 40 + 1 + 43 = 84 characters fit again.
    const std::vector<Cue> second = build(
        doc_of({{a40, 0, 100, 1}, {a40, 5000, 5100, 1}, {std::string(43, 'c'), 5100, 5200, 1}}, ann), true);
    // ASSERT stops the test here, because the lines below index both cues.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[0].show_label);
    EXPECT_FALSE(second[1].show_label);
    EXPECT_EQ(second[1].text, a40 + " " + std::string(43, 'c'));
    // A name of 83 characters leaves no budget: such a cue takes one item.
    const std::vector<model::DocSpeaker> long_name = {{1, std::string(83, 'n'), 0}};
    // Colon and space add 2 to the name: 83 + 2 = 85 is over 84. The cue must still accept its
    // first item, or the text would be lost.
    EXPECT_EQ(texts(build(doc_of({{"a", 0, 100, 1}, {"b", 100, 200, 1}}, long_name), true)), (Texts{"a", "b"}));
    const std::vector<model::DocSpeaker> name82 = {{1, std::string(82, 'n'), 0}};
    // Here 82 + 2 = 84 leaves a budget of exactly 0, the edge between none and negative.
    EXPECT_EQ(texts(build(doc_of({{"a", 0, 100, 1}, {"b", 100, 200, 1}}, name82), true)), (Texts{"a", "b"}));
    const std::vector<model::DocSpeaker> name79 = {{1, std::string(79, 'n'), 0}};
    // Here 79 + 2 = 81 leaves 3 characters, just enough for "a b".
    EXPECT_EQ(texts(build(doc_of({{"a", 0, 100, 1}, {"b", 100, 200, 1}}, name79), true)), (Texts{"a b"}));
}

// Both conditions are needed: at least 42 characters and an end mark as the last one. The joined
// texts stay far below 84 characters, so the text budget cannot cause these cuts.
TEST(TranscriptCues, FinishedSentenceOf42CharactersEndsACue) {
    const std::string s40(40, 's');
    check({
        {"41 characters with a full stop", {{s40 + ".", 0, 100}, {"next", 100, 200}}, {s40 + ". next"}},
        {"42 characters with a full stop", {{s40 + "x.", 0, 100}, {"next", 100, 200}}, {s40 + "x.", "next"}},
        {"42 characters without an end mark", {{s40 + "xy", 0, 100}, {"next", 100, 200}}, {s40 + "xy next"}},
        {"question mark", {{s40 + "x?", 0, 100}, {"n", 100, 200}}, {s40 + "x?", "n"}},
        {"ellipsis", {{s40 + "x\u2026", 0, 100}, {"n", 100, 200}}, {s40 + "x\u2026", "n"}},
        {"comma", {{s40 + "x,", 0, 100}, {"n", 100, 200}}, {s40 + "x, n"}},
    });
}

TEST(TranscriptCues, EndsAreStretchedToOneSecondButNeverPastTheNextStart) {
    auto spans = [](const std::vector<Cue>& cues) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const Cue& c : cues) out.emplace_back(c.start_ms, c.end_ms);
        return out;
    };
    using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // A 300 ms cue with nothing after it gets the full second.
    EXPECT_EQ(spans(build_vtt(doc_of({{"a", 0, 300}}))), (Spans{{0, 1000}}));
    // The first cue would reach 1000 but stops at the next start, 500. The last one has no such
    // limit: 500 + 1000 = 1500.
    EXPECT_EQ(spans(build_vtt(doc_of({{"a", 0, 300, 1}, {"b", 500, 900, 2}}))), (Spans{{0, 500}, {500, 1500}}));
    // Cues keep document order, so the next start, 800, can lie before this cue's own start. The
    // end is then cut back from 1300 to 1000, its own start, so the length is 0 and never
    // negative.
    EXPECT_EQ(spans(build_vtt(doc_of({{"a", 1000, 1300, 1}, {"b", 800, 900, 2}}))), (Spans{{1000, 1000}, {800, 1800}}));
    EXPECT_EQ(spans(build_vtt(doc_of({{"a", 0, 2500}}))), (Spans{{0, 2500}}));
}

TEST(TranscriptCues, ItemsOfTimedAndUntimedSegments) {
    Doc doc;
    // "a" has a real duration and keeps its times. "b" has none (300 to 300), so it takes the
    // segment's 50 to 900. Both inherit the segment's speaker.
    doc.segments.push_back(DocSegment{.text = "a b",
                                      .words = {DocWord{"a", 100, 200, 1, false}, DocWord{"b", 300, 300, 1, false}},
                                      .speaker = 4,
                                      .index = 0,
                                      .start_ms = 50,
                                      .end_ms = 900});
    EXPECT_EQ(items(doc.segments), (std::vector<Item>{{"a", 4, 100, 200}, {"b", 4, 50, 900}}));

    // 200 characters without word timing over 6000 ms: 40 tokens of 4 or 5
    // characters make runs of 17 tokens (84 characters), 17 and 6; their
    // times share the 6000 ms in proportion, the last ending with the segment.
    std::string text;
    // 40 tokens of 4 letters and 39 spaces make 199 characters; the added "z" makes 200 and
    // lengthens the last token to 5. A full run is 17 * 4 + 16 = 84, and the last is 5 * 4 + 5 + 5
    // = 30.
    for (int i = 0; i < 40; ++i) text += (i ? " " : "") + std::string(4, 'w');
    text += "z";
    ASSERT_EQ(text.size(), 200u);
    DocSegment untimed{.text = text, .words = {}, .speaker = std::nullopt, .index = 1, .start_ms = 1000, .end_ms = 7000};
    const std::vector<Item> runs = items({untimed});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text.size(), 84u);
    EXPECT_EQ(runs[1].text.size(), 84u);
    EXPECT_EQ(runs[2].text.size(), 30u);
    // 198 rather than 200, because the two spaces between the runs belong to no run.
    const std::size_t total = 84 + 84 + 30;
    EXPECT_EQ(runs[0].start_ms, 1000);
    // 84 * 6000 / 198 rounds down to 2545, so the first run ends at 3545.
    EXPECT_EQ(runs[0].end_ms, 1000 + static_cast<std::int64_t>(84 * 6000 / total));
    EXPECT_EQ(runs[1].start_ms, runs[0].end_ms);
    // The share is taken from the characters so far: 168 * 6000 / 198 gives 5090, hence 6090. Each
    // run starts where the one before it ends, so there are no gaps.
    EXPECT_EQ(runs[1].end_ms, 1000 + static_cast<std::int64_t>(168 * 6000 / total));
    EXPECT_EQ(runs[2].end_ms, 7000);

    // A token longer than 84 characters is a run of its own.
    DocSegment long_token{.text = "a " + std::string(90, 'x') + " b", .words = {}, .speaker = 1, .index = 2,
                          .start_ms = 0, .end_ms = 0};
    const std::vector<Item> parts = items({long_token});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].text, std::string(90, 'x'));
    EXPECT_EQ(parts[2].start_ms, 0);  // no duration to share
    EXPECT_EQ(parts[2].end_ms, 0);
}

// A text over 42 characters gets at most one break, and the line break replaces the space. Spaces
// that leave both lines within 42 are preferred. In the tie row the text has 64 characters and
// spaces at 22 and 42, both 10 from the middle at 32, and the earlier one wins. With its only
// space at 42, a 43-character text gets an empty second line.
TEST(TranscriptCues, WrapBreaksAtTheSpaceNearestTheMiddle) {
    struct Case {
        const char* name;
        std::string text;
        std::string wrapped;
    };
    const std::string x42(42, 'x');
    const Case cases[] = {
        {"42 characters stay", x42, x42},
        {"43 without a space stay", x42 + "y", x42 + "y"},
        {"only space at 42", x42 + " ", x42 + "\n"},
        {"only space at 45: a long first line", std::string(45, 'a') + " " + std::string(4, 'b'),
         std::string(45, 'a') + "\nbbbb"},
        {"nearest the middle", "aaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc dddd",
         "aaaaaaaaaa bbbbbbbbbbbbbbbbbbbb\ncccccccccccccccccccc dddd"},
        {"no space lets both lines fit: the nearest", std::string(49, 'a') + " " + std::string(50, 'b'),
         std::string(49, 'a') + "\n" + std::string(50, 'b')},
        {"tie goes to the earlier space", std::string(22, 'a') + " " + std::string(19, 'b') + " " + std::string(21, 'c'),
         std::string(22, 'a') + "\n" + std::string(19, 'b') + " " + std::string(21, 'c')},
        {"other white space never breaks", std::string(30, 'a') + "\u00a0" + std::string(30, 'b'),
         std::string(30, 'a') + "\u00a0" + std::string(30, 'b')},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap(c.text), c.wrapped) << c.name;
}

}  // namespace
}  // namespace vorlane::pipeline::transcript_export::cues
