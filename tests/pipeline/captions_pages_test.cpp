// Caption pages: grouping, punctuation, silence trimming, mapping onto the
// clip timeline and gap closing.

#include "pipeline/captions/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::pipeline::captions {
namespace {

using domain::TimeRange;
using domain::peaks::SilenceSpan;
using domain::plan::PlanPage;
using domain::plan::PlanWord;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;

// Builds small transcripts from word times, runs plan_pages over them and compares the pages as
// text. The helpers make the input and show() flattens the output, so a table row reads as
// transcript, kept ranges, silences and expected pages. Input times are source times, while the
// expected ones are clip times: the kept ranges laid end to end in the order given. The last test
// plans one long transcript as a whole, then again word by word with just the nearby range and
// silences, and requires the same word times from both.
Segment segment(std::vector<WordTimestamp> words) { return Segment{.words = std::move(words)}; }
// Times are source milliseconds; the planner maps them to the clip, so a start of 5000 here can
// appear as 1100 in an expectation.
WordTimestamp w(std::string text, std::int64_t start, std::int64_t end) {
    return WordTimestamp{.word = std::move(text), .start_ms = start, .end_ms = end};
}

// The pages as "text@start-end" words with each page's span, for compact
// expectations.
std::vector<std::string> show(const std::vector<PlanPage>& pages) {
    std::vector<std::string> out;
    for (const PlanPage& page : pages) {
        std::string s = "[" + std::to_string(page.start_ms) + "," + std::to_string(page.end_ms) + "]";
        // Words show their own span because closing a gap or an overlap moves only the page's end:
        // "[0,700] a@0-100" is a page held until the next one starts at 700, while its word still
        // ends at 100.
        for (const PlanWord& word : page.words)
            s += " " + word.text + "@" + std::to_string(word.start_ms) + "-" + std::to_string(word.end_ms);
        out.push_back(s);
    }
    return out;
}

// The rows are filled by position, so changing the order of these fields changes what the rows
// mean.
struct Case {
    std::string name;
    std::vector<Segment> segments;
    // In clip order, which need not be source order; a range whose end is not after its start adds
    // no length.
    std::vector<TimeRange> kept;
    std::vector<SilenceSpan> silences;
    // One string per page in the form show() writes; an empty list means that no page is expected.
    std::vector<std::string> expected;
};

// A page holds at most four words and also ends at a pause above 1000 ms, at a new segment or at a
// cut between kept ranges. Gaps are closed after that: from 100 to 700 is 600 ms, so the first
// page is stretched to 700, while the 1500 ms from 800 to 2300 stay open. Punctuation adds text
// but no time: "wait," still ends at 300 although its comma runs to 320.
TEST(CaptionPages, Table) {
    // Starts at 0, so clip times equal source times in the rows that use it.
    const std::vector<TimeRange> all{{0, 100'000}};
    // Trimming in numbers: the word 1000-2000 starts at 1100 after the first silence, at 1300
    // after the second, and ends at 1900 where the third begins. A silence from 1020 would leave
    // 20 ms of a word starting at 1000, so its end stops at 1080. The word 900-1300 has its middle
    // at 1100: a range from 1200 drops it, a range from 1000 cuts it to 1000-1300. The offset row
    // adds 1000 + 0 + 0 + (5000 - 4900) = 1100.
    const std::vector<Case> cases = {
        {"five words 200 ms apart: four, then one",
         {segment({w("a", 0, 100), w("b", 200, 300), w("c", 400, 500), w("d", 600, 700), w("e", 800, 900)})},
         all,
         {},
         {"[0,800] a@0-100 b@200-300 c@400-500 d@600-700", "[800,900] e@800-900"}},
        {"a pause of exactly 1000 ms joins, 1001 ms opens a page",
         {segment({w("a", 0, 100), w("b", 1100, 1200), w("c", 2201, 2300)})},
         all,
         {},
         {"[0,1200] a@0-100 b@1100-1200", "[2201,2300] c@2201-2300"}},
        {"a new segment opens a new page",
         {segment({w("a", 0, 100)}), segment({w("b", 150, 250)})},
         all,
         {},
         {"[0,150] a@0-100", "[150,250] b@150-250"}},
        {"a cut between kept ranges opens a page although the words touch on the clip",
         {segment({w("a", 1000, 1100), w("b", 5000, 5100)})},
         {{1000, 1100}, {5000, 6000}},
         {},
         {"[0,100] a@0-100", "[100,200] b@100-200"}},
        {"punctuation joins the word before it, without a space",
         {segment({w("wait", 0, 300), w(" , ", 300, 320), w("what", 400, 600), w("-", 600, 610)})},
         all,
         {},
         {"[0,600] wait,@0-300 what-@400-600"}},
        {"punctuation at the start of a segment is dropped",
         {segment({w("so", 0, 200)}), segment({w("...", 300, 310), w("yes", 400, 600)})},
         all,
         {},
         {"[0,400] so@0-200", "[400,600] yes@400-600"}},
        {"blank tokens are skipped, white space trimmed (Unicode too)",
         {segment({w("  ", 0, 50), w("\u00a0hi\u3000", 100, 300)})},
         all,
         {},
         {"[100,300] hi@100-300"}},
        {"letters beyond ASCII are words of their own",
         {segment({w("été", 0, 200), w("日本", 300, 500), w("\u00bf", 500, 510)})},
         all,
         {},
         {"[0,500] été@0-200 日本¿@300-500"}},
        {"silence at the head is cut off", {segment({w("x", 1000, 1600)})}, all, {{900, 1300}},
         {"[1300,1600] x@1300-1600"}},
        {"silence over the tail ends the word at its start", {segment({w("x", 1000, 1600)})}, all, {{1450, 2000}},
         {"[1000,1450] x@1000-1450"}},
        {"a tail silence from 1550", {segment({w("x", 1000, 1600)})}, all, {{1550, 2000}},
         {"[1000,1550] x@1000-1550"}},
        {"at least 80 ms of the word stay", {segment({w("x", 1000, 1600)})}, all, {{1020, 2000}},
         {"[1000,1080] x@1000-1080"}},
        {"a word inside a silence keeps its times", {segment({w("x", 1000, 1600)})}, all, {{500, 2000}},
         {"[1000,1600] x@1000-1600"}},
        {"silences before and after the word change nothing", {segment({w("x", 1000, 1600)})}, all,
         {{0, 900}, {1000, 1000}, {1600, 1700}}, {"[1000,1600] x@1000-1600"}},
        {"a head silence starting after 250 ms is not cut", {segment({w("x", 1000, 1600)})}, all, {{1260, 1400}},
         {"[1000,1600] x@1000-1600"}},
        {"each silence works on the trimmed word", {segment({w("x", 1000, 2000)})}, all,
         {{950, 1100}, {1200, 1300}, {1900, 2500}}, {"[1300,1900] x@1300-1900"}},
        {"a word whose middle lies outside every range is dropped",
         {segment({w("a", 900, 1300), w("b", 1400, 1500)})},
         {{1200, 2000}},
         {},
         {"[200,300] b@200-300"}},
        {"words are clipped to their range",
         {segment({w("a", 900, 1300)})},
         {{1000, 2000}},
         {},
         {"[0,300] a@0-300"}},
        {"pages 600 ms apart close the gap; 1500 ms apart stay",
         {segment({w("a", 0, 100)}), segment({w("b", 700, 800)}), segment({w("c", 2300, 2400)})},
         all,
         {},
         {"[0,700] a@0-100", "[700,800] b@700-800", "[2300,2400] c@2300-2400"}},
        {"a page overlapping the next is shortened to the next start",
         {segment({w("a", 0, 500)}), segment({w("b", 300, 800)})},
         all,
         {},
         {"[0,300] a@0-500", "[300,800] b@300-800"}},
        {"offsets add up the earlier ranges, empty or reversed ones count 0",
         {segment({w("a", 5000, 5100)})},
         {{0, 1000}, {3000, 2000}, {4000, 4000}, {4900, 6000}},
         {},
         {"[1100,1200] a@1100-1200"}},
        {"ranges out of source order are searched in clip order",
         {segment({w("b", 5100, 5200)}), segment({w("a", 100, 200)})},
         {{5000, 6000}, {0, 1000}},
         {},
         {"[100,1100] b@100-200", "[1100,1200] a@1100-1200"}},
        {"no words, no pages", {segment({})}, all, {}, {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the rows share one assertion.
        SCOPED_TRACE(c.name);
        const Transcript transcript{.segments = c.segments};
        EXPECT_EQ(show(plan_pages(transcript, c.kept, c.silences)), c.expected);
    }
}

// A long transcript walked against many silences and ranges gives the same
// pages as against the few that matter to each word: the fast lookups skip
// nothing they should test.
TEST(CaptionPages, ManySilencesAndRangesMatchTheLocalOnes) {
    Transcript transcript;
    std::vector<SilenceSpan> silences;
    std::vector<TimeRange> kept;
    for (std::int64_t i = 0; i < 400; ++i) {
        const std::int64_t t = i * 1000;
        transcript.segments.push_back(segment({w("w" + std::to_string(i), t + 100, t + 700)}));
        // Together with the next silence this trims word i at both ends, to t + 200 and t + 650.
        silences.push_back({t + 50, t + 200});
        silences.push_back({t + 650, t + 900});
        // One range for ten words, with no gap between ranges, so a range starting at r in the
        // source also starts at r on the clip.
        if (i % 10 == 0) kept.push_back({t, t + 10'000});
    }
    const auto pages = plan_pages(transcript, kept, silences);
    // One word per segment gives one page per word; the loop below relies on this when it takes
    // page i for word i.
    ASSERT_EQ(pages.size(), 400u);
    for (std::int64_t i = 0; i < 400; ++i) {
        const Transcript one{.segments = {transcript.segments[static_cast<std::size_t>(i)]}};
        const std::int64_t t = i * 1000;
        const std::vector<SilenceSpan> local{{t + 50, t + 200}, {t + 650, t + 900}};
        // Integer division finds the start of the range that holds word i: 23 / 10 * 10'000 =
        // 20'000.
        const std::int64_t r = i / 10 * 10'000;
        const std::vector<TimeRange> one_range{{r, r + 10'000}};
        auto alone = plan_pages(one, one_range, local);
        ASSERT_EQ(alone.size(), 1u);
        // Same source cut, shifted by the range's offset.
        const std::int64_t offset = r;
        // Words are compared rather than page ends, because a page's end can depend on the next
        // page and the lone run has none. For i = 23 the lone word starts at 3200, and 3200 +
        // 20'000 = 23'200.
        EXPECT_EQ(pages[static_cast<std::size_t>(i)].words.front().start_ms, alone[0].words.front().start_ms + offset);
        EXPECT_EQ(pages[static_cast<std::size_t>(i)].words.front().end_ms, alone[0].words.front().end_ms + offset);
    }
}

}  // namespace
}  // namespace vorlane::pipeline::captions
