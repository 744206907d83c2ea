// Edit planning: moment de-duplication, the segment range of a moment,
// reading an answer with its caps and the plain-cut fallback, the b-roll
// reuse cap, and the run against an in-process model answering per request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_fake.h"
#include "pipeline/edit/edit.h"

namespace vorlane::pipeline::edit {
namespace {

using domain::ClipCandidate;
using domain::EditedClip;
using domain::TimeRange;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;
using nlohmann::json;
using ::testing::HasSubstr;

ClipCandidate moment(std::int64_t start_s, std::int64_t end_s, std::string title = "m") {
    return {start_s * 1000, end_s * 1000, std::move(title), "why"};
}

TEST(EditMoments, Dedup) {
    auto titles = [](const std::vector<ClipCandidate>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.title);
        return out;
    };
    using ::testing::ElementsAre;
    // 50 s of 70 s overlap: only the longer (or, equal, the earlier) stays.
    EXPECT_THAT(titles(dedup_moments({moment(0, 60, "a"), moment(10, 70, "b")}, 0.5f)), ElementsAre("a"));
    EXPECT_THAT(titles(dedup_moments({moment(10, 70, "b"), moment(0, 60, "a")}, 0.5f)), ElementsAre("b"));
    EXPECT_THAT(titles(dedup_moments({moment(15, 70, "short"), moment(0, 60, "long")}, 0.5f)), ElementsAre("long"));
    // 20 s of 100 s: both, ordered by start.
    EXPECT_THAT(titles(dedup_moments({moment(40, 100, "b"), moment(0, 60, "a")}, 0.5f)), ElementsAre("a", "b"));
    EXPECT_TRUE(dedup_moments({}, 0.5f).empty());
}

TEST(EditMoments, SegmentRange) {
    const Transcript t{.language = "en",
                       .segments = {{"a", 0, 50000, {}}, {"b", 50000, 100000, {}}, {"c", 100000, 140000, {}},
                                    {"d", 140000, 200000, {}}}};
    EXPECT_EQ(segment_range(t, moment(95, 140)), (SegmentRange{1, 3}));
    EXPECT_EQ(segment_range(t, moment(0, 10)), (SegmentRange{0, 1}));
    // Past the end: no segment ends after the start, so the first; at least one.
    EXPECT_EQ(segment_range(t, moment(500, 600)), (SegmentRange{0, 4}));
    EXPECT_EQ(segment_range(t, moment(150, 150)), (SegmentRange{3, 4}));
}

// Segment i spans [10 s × i, 10 s × (i + 1)); segment 2 has words.
Transcript ten_segments() {
    Transcript t{.language = "en", .segments = {}};
    for (int i = 0; i < 10; ++i) t.segments.push_back(Segment{"line", i * 10000, i * 10000 + 10000, {}});
    t.segments[2].words = {{"Well,", 20000, 21000, 1}, {"So,", 21000, 22000, 1}, {"the", 22000, 23000, 1},
                           {"point", 23000, 24000, 1}, {"so", 24000, 25000, 1}, {"end.", 25000, 26000, 1}};
    return t;
}

std::string answer(const json& segments, const json& extra = json::object()) {
    json a = {{"analysis", "x"}, {"segments", segments}, {"emphasis", json::array()}};
    a.update(extra);
    return a.dump();
}

json range(int a, int b) { return {{"start_seg", a}, {"end_seg", b}}; }

TEST(EditAnswers, KeptRanges) {
    const Transcript t = ten_segments();
    EditConfig config;
    config.min_secs = 0;
    const ClipCandidate m = moment(0, 100);
    const Catalog catalog;
    struct Case {
        const char* name;
        std::string answer;
        std::vector<TimeRange> want;
    };
    json words = range(2, 4);
    words["start_word"] = "so";
    json earlier_end = range(1, 2);
    earlier_end["end_word"] = "point";
    json crossed = range(2, 2);
    crossed["start_word"] = "end";
    crossed["end_word"] = "Well";
    json reversed = range(5, 3);
    reversed["start_word"] = "so";
    json unmatched = range(2, 2);
    unmatched["start_word"] = "nothing";
    unmatched["end_word"] = "...";
    const Case cases[] = {
        {"reversed numbers, words ignored", answer(json::array({reversed})), {{30000, 60000}}},
        {"start word matches the first word by key", answer(json::array({words})), {{21000, 50000}}},
        {"end word matching an earlier word", answer(json::array({earlier_end})), {{10000, 24000}}},
        {"start after end: segment bounds", answer(json::array({crossed})), {{20000, 30000}}},
        {"unmatched or empty-key words: segment bounds", answer(json::array({unmatched})), {{20000, 30000}}},
        {"touching ranges merge", answer(json::array({range(2, 2), range(1, 1)})), {{10000, 30000}}},
        {"numbers clamp to the moment", answer(json::array({range(8, 70)})), {{80000, 100000}}},
        {"negative ranges skipped", answer(json::array({range(-1, 2), range(0, 0)})), {{0, 10000}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_edit(c.answer, t, 0, 10, config, m, catalog).segments, c.want) << c.name;
}

TEST(EditAnswers, LengthCapsAndFallback) {
    const Transcript t{.language = "en",
                       .segments = {{"a", 0, 58000, {}},
                                    {"b", 60000, 70000, {}},
                                    {"c", 100000, 190000, {}},
                                    {"d", 200000, 250000, {}},
                                    {"e", 260000, 280000, {}}}};
    EditConfig config;  // 15 to 60 s
    config.color_effect = "warm";
    config.sfx = true;
    const ClipCandidate m = moment(5, 200);
    const Catalog catalog;
    auto kept = [&](const std::string& a) { return parse_edit(a, t, 0, 5, config, m, catalog).segments; };
    EXPECT_EQ(kept(answer(json::array({range(3, 3), range(4, 4)}))), (std::vector<TimeRange>{{200000, 250000}, {260000, 270000}}));
    EXPECT_EQ(kept(answer(json::array({range(0, 0), range(1, 1)}))), (std::vector<TimeRange>{{0, 58000}}));
    EXPECT_EQ(kept(answer(json::array({range(2, 2)}))), (std::vector<TimeRange>{{100000, 160000}}));

    const EditedClip plain = fallback_plan(config, m, t.segments);
    EXPECT_EQ(plain.segments, (std::vector<TimeRange>{{5000, 65000}}));  // no word times: at start + 60 s
    EXPECT_EQ(plain.title, "m");
    EXPECT_EQ(plain.reason, "why");
    EXPECT_EQ(plain.decisions.color_effect, "warm");
    EXPECT_TRUE(plain.decisions.sfx);
    EXPECT_FALSE(plain.decisions.music_asset_id);

    const Transcript short_lines = ten_segments();
    for (const std::string& bad : {std::string("not json"), std::string(R"({"segments":"x"})"),
                                   answer(json::array({range(-1, -1)})), answer(json::array({range(1, 1)})) /* 10 s < 15 s */}) {
        EXPECT_EQ(parse_edit(bad, short_lines, 0, 10, config, m, catalog), plain) << bad;
    }
    config.color_effect_auto = true;
    EXPECT_EQ(fallback_plan(config, m, t.segments).decisions.color_effect, "original");
    EXPECT_EQ(fallback_plan(config, {10000, 5000, "n", "r"}, t.segments).segments,
              (std::vector<TimeRange>{{10000, 10000}}));
}

// A talk spoken word by word: after an intro line without word times, the
// talk starts 200 ms later, at `from`; its word k lasts
// [from + 500 k + 300, from + 500 k + 700], pauses of 100 ms between.
Transcript word_by_word(std::int64_t intro_end_ms) {
    Transcript t{.language = "en", .segments = {{"uh", 0, intro_end_ms, {}}}};
    const std::int64_t from = intro_end_ms + 200;
    Segment talk{"talk", from, from + 40'000, {}};
    for (std::int64_t k = 0; k < 79; ++k)
        talk.words.push_back(WordTimestamp{"w" + std::to_string(k), from + 500 * k + 300, from + 500 * k + 700, 1});
    t.segments.push_back(std::move(talk));
    return t;
}

// A capped range ends at the end of the last whole word inside the cap;
// where that would take the edit below the shortest length (and the plain
// cut would replace it), it ends where the remaining time does, after the
// word that falls there.
TEST(EditAnswers, CappedEndFallsAfterAWholeWord) {
    EditConfig config;
    config.max_secs = 20;
    const ClipCandidate m = moment(0, 60);
    const Catalog catalog;
    struct Case {
        const char* name;
        std::uint32_t min_secs;
        std::int64_t intro_end_ms;
        json ranges;
        std::vector<TimeRange> want;
    };
    const Case cases[] = {
        // The cap at 200 + 20,000 is inside word 39 [20,000, 20,400].
        {"the cap inside a word moves back to the end of the word before", 0, 0, json::array({range(1, 1)}),
         {{200, 19'900}}},
        // After the 100 ms intro 19,900 ms remain: the cap at 20,200 is
        // inside word 39 [20,100, 20,500].
        {"a later range cut inside a word", 0, 100, json::array({range(0, 0), range(1, 1)}),
         {{0, 100}, {300, 20'000}}},
        // 3,100 ms remain after the intro: the cap at 20,200 is inside word 5
        // [19,900, 20,300]; back to 19,800 leaves 2,700 ms, too little to add.
        {"a cut remainder under 3 s after moving back is dropped", 0, 16'900,
         json::array({range(0, 0), range(1, 1)}), {{0, 16'900}}},
        // 19,800 ms remain: the cap at 20,200 falls in the pause after word
        // 38 [19,700, 20,100].
        {"a cap in a pause moves back to the end of the word before", 0, 200,
         json::array({range(0, 0), range(1, 1)}), {{0, 200}, {400, 20'100}}},
        // 19,700 ms remain: the cap at 20,200 is the end of word 38.
        {"a cap at the end of a word stays", 0, 300, json::array({range(0, 0), range(1, 1)}),
         {{0, 300}, {500, 20'200}}},
        // The same with 20 s the shortest length. Back to 19,900 would keep
        // 19,700 ms: after word 39 instead.
        {"shortest length: after the word the cap is in", 20, 0, json::array({range(1, 1)}), {{200, 20'400}}},
        // Back to 20,100 would keep 19,900 ms: the cap itself, in the pause
        // before word 39 [20,200, 20,600].
        {"shortest length: a cap in a pause stays", 20, 200, json::array({range(0, 0), range(1, 1)}),
         {{0, 200}, {400, 20'200}}},
        // Back to 19,800 would leave a remainder too short to add: the
        // remainder runs to the end of word 5 instead.
        {"shortest length: a remainder kept to its word's end", 20, 16'900, json::array({range(0, 0), range(1, 1)}),
         {{0, 16'900}, {17'100, 20'300}}},
    };
    for (const Case& c : cases) {
        config.min_secs = c.min_secs;
        const Transcript t = word_by_word(c.intro_end_ms);
        EXPECT_EQ(parse_edit(answer(c.ranges), t, 0, 2, config, m, catalog).segments, c.want) << c.name;
    }
}

// The plain cut of a moment longer than the longest clip ends at the end of
// the last whole word inside that length.
TEST(EditAnswers, PlainCutEndsAfterAWholeWord) {
    EditConfig config;
    config.max_secs = 20;
    const Transcript words = word_by_word(0);  // word k: [500 k + 500, 500 k + 900]
    const Transcript lines = ten_segments();    // no word times in its first segments
    struct Case {
        const char* name;
        const Transcript& transcript;
        ClipCandidate moment;
        TimeRange want;
    };
    const Case cases[] = {
        // 20,200 is inside word 39 [20,000, 20,400]; word 38 ends at 19,900.
        {"the length ends inside a word", words, {200, 40'000, "m", "r"}, {200, 19'900}},
        // 20,450 is in the pause after word 39.
        {"the length ends in a pause", words, {450, 40'000, "m", "r"}, {450, 20'400}},
        {"the length ends at a word's end", words, {400, 40'000, "m", "r"}, {400, 20'400}},
        {"a moment within the length is kept whole", words, {200, 15'250, "m", "r"}, {200, 15'250}},
        {"without word times: at the length", lines, {0, 40'000, "m", "r"}, {0, 20'000}},
        // A line without word times counts as one word, but where the length
        // ends inside one is all that is known.
        {"a line without word times before the words", lines, {5500, 40'000, "m", "r"}, {5500, 25'000}},
        {"the length ends in a line without word times", lines, {25'500, 70'000, "m", "r"}, {25'500, 45'500}},
    };
    for (const Case& c : cases) {
        const auto covered = moment_segments(c.transcript, segment_range(c.transcript, c.moment));
        EXPECT_EQ(fallback_plan(config, c.moment, covered).segments, std::vector<TimeRange>{c.want}) << c.name;
    }
}

// One 90 s line whose words are the given spans (in ms), each called "w".
Transcript words_at(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
    Segment line{"line", 0, 90'000, {}};
    for (const auto& [start, end] : spans) line.words.push_back(WordTimestamp{"w", start, end, 1});
    return Transcript{.language = "en", .segments = {line}};
}

// Words of 900 ms each second from `from_s` to before `to_s`.
std::vector<std::pair<std::int64_t, std::int64_t>> every_second(std::int64_t from_s, std::int64_t to_s) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t s = from_s; s < to_s; ++s) out.emplace_back(s * 1000, s * 1000 + 900);
    return out;
}

// The plain cut keeps at least the shortest length: it ends after the last
// whole word between the shortest and the longest length, and only when no
// word ends there after the word the shortest length falls in.
TEST(EditAnswers, PlainCutKeepsTheShortestLength) {
    EditConfig config;  // 15 to 60 s
    ASSERT_EQ(config.min_secs, 15u);
    ASSERT_EQ(config.max_secs, 60u);
    const auto with = [](std::vector<std::pair<std::int64_t, std::int64_t>> a,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        Transcript transcript;
        TimeRange want;
    };
    const Case cases[] = {
        // Words at 0-8 s and from 70 s: the last whole word inside 60 s ends
        // at 7.9 s; 15 s falls in the pause.
        {"a pause across the shortest length", words_at(with(every_second(0, 8), every_second(70, 90))), {0, 15'000}},
        {"a word ending between the lengths", words_at(with(every_second(0, 8), {{14'500, 15'500}, {70'000, 71'000}})),
         {0, 15'500}},
        {"the last whole word inside the longest length", words_at(with(every_second(0, 40), every_second(70, 90))),
         {0, 39'900}},
        // The word 15 s falls in ends past the longest length: a fraction of
        // a word over it rather than a cut below the shortest one.
        {"the shortest length inside a word that runs past the longest",
         words_at(with(every_second(0, 8), {{12'000, 61'500}, {70'000, 71'000}})), {0, 61'500}},
        {"a line without word times: at the longest length", words_at({}), {0, 60'000}},
    };
    for (const Case& c : cases) {
        const EditedClip plain = fallback_plan(config, {0, 90'000, "m", "r"}, c.transcript.segments);
        ASSERT_EQ(plain.segments.size(), 1u) << c.name;
        EXPECT_EQ(plain.segments[0], c.want) << c.name;
        EXPECT_GE(plain.segments[0].end_ms - plain.segments[0].start_ms, 15'000) << c.name;
    }
}

domain::Asset asset(std::string id) {
    domain::Asset a;
    a.id = std::move(id);
    a.name = a.id;
    return a;
}

TEST(EditAnswers, EmphasisBrollMusicAndColour) {
    const Transcript t = ten_segments();
    EditConfig config;
    config.min_secs = 0;
    config.music = "Auto";
    config.broll = true;
    config.color_effect_auto = true;
    AssetPools pools;
    pools.songs = {asset("song")};
    pools.footage = {asset("f0"), asset("f1")};
    const Catalog catalog = Catalog::build(pools, config);
    const ClipCandidate m = moment(0, 100);
    const json kept = json::array({range(0, 5)});  // 0 to 60 s

    const EditedClip plan = parse_edit(
        answer(kept, {{"emphasis", {3, 3, 7, 1, 9, 2, 4}},
                      {"broll", json::array({{{"catalog", 1}, {"near_seg", 2}, {"because", "x"}},
                                             {{"catalog", 5}, {"near_seg", 2}},
                                             {{"catalog", 0}, {"near_seg", 8}},
                                             {{"catalog", 0}, {"near_seg", 1}}})},
                      {"music", 0},
                      {"color", 2}}),
        t, 0, 10, config, m, catalog);
    // The first five looked at, duplicates and those outside the kept range left out.
    EXPECT_EQ(plan.decisions.emphasis_ms, (std::vector<std::int64_t>{10000, 30000}));
    // The first three looked at: an unknown catalogue number and a place outside go.
    EXPECT_EQ(plan.decisions.broll, (std::vector<domain::BrollInsert>{{"f1", 20000, 2500}}));
    EXPECT_EQ(plan.decisions.music_asset_id, "song");
    EXPECT_EQ(plan.decisions.color_effect, "warm");

    EXPECT_EQ(parse_edit(answer(kept, {{"color", 9}}), t, 0, 10, config, m, catalog).decisions.color_effect,
              "original");
    EXPECT_FALSE(parse_edit(answer(kept, {{"music", 1}}), t, 0, 10, config, m, catalog).decisions.music_asset_id);
    config.music = "None";
    config.color_effect_auto = false;
    config.color_effect = "noir";
    config.broll = false;
    const EditedClip fixed =
        parse_edit(answer(kept, {{"music", 0}, {"color", 2}, {"broll", json::array({{{"catalog", 0}, {"near_seg", 2}}})}}),
                   t, 0, 10, config, m, catalog);
    EXPECT_FALSE(fixed.decisions.music_asset_id);
    EXPECT_EQ(fixed.decisions.color_effect, "noir");
    EXPECT_TRUE(fixed.decisions.broll.empty());
}

TEST(EditAnswers, BrollReuseCap) {
    auto plan = [](std::vector<std::string> ids) {
        EditedClip p;
        for (auto& id : ids) p.decisions.broll.push_back({id, 0, 2500});
        return p;
    };
    const auto capped = cap_broll_reuse({plan({"a", "b"}), plan({"a"}), plan({"a", "b", "a"})}, 2);
    auto ids = [](const EditedClip& p) {
        std::vector<std::string> out;
        for (const auto& b : p.decisions.broll) out.push_back(b.asset_id);
        return out;
    };
    EXPECT_EQ(ids(capped[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(capped[1]), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(capped[2]), (std::vector<std::string>{"b"}));
}

TEST(EditAnswers, WordKeys) {
    EXPECT_EQ(word_key("  So, "), "so");
    EXPECT_EQ(word_key("\xC2\xBF" "Qu\xC3\x89?"), "qu\xC3\xA9");
    EXPECT_EQ(word_key("--"), "");
    EXPECT_EQ(word_key("it's"), "it's");
}

class EditRun : public ::testing::Test {
protected:
    Transcript transcript_ = ten_segments();
    std::vector<ClipCandidate> moments_ = {moment(0, 30, "a"), moment(30, 60, "b"), moment(60, 90, "c")};
    EditConfig config_ = [] {
        EditConfig c;
        c.min_secs = 0;
        return c;
    }();

    Result<std::vector<EditedClip>> run(const test::FakeLlm& llm, std::uint64_t workers) {
        return edit_moments(llm, workers, moments_, transcript_, {}, "SYSTEM", json::object(), config_, {}, {});
    }
};

// Keeps the first line of the moment.
Result<std::string> keep_first(const test::Request& r) {
    const int first = std::stoi(r.user.substr(r.user.find('#') + 1));
    return answer(json::array({range(first, first)}));
}

TEST_F(EditRun, SomeMomentsFallBackToAPlainCut) {
    test::FakeLlm llm([](const test::Request& r) -> Result<std::string> {
        if (r.user.find("#3 ") != std::string::npos) return unexpected(test::rate_limited("busy"));
        return keep_first(r);
    });
    ::testing::internal::CaptureStderr();
    auto plans = run(llm, 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plans) << plans.error().technical_text();
    ASSERT_EQ(plans->size(), 3u);
    EXPECT_EQ((*plans)[0].segments, (std::vector<TimeRange>{{0, 10000}}));
    EXPECT_EQ((*plans)[1], fallback_plan(config_, moments_[1], transcript_.segments));
    EXPECT_EQ((*plans)[2].segments, (std::vector<TimeRange>{{60000, 70000}}));
    EXPECT_EQ(err, "[edit] 1/3 moments fell back to a plain cut\n");
    const auto requests = llm.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].max_tokens, 600u);
}

TEST_F(EditRun, EveryMomentLostOrALocalFailureFails) {
    test::FakeLlm lost([](const test::Request&) -> Result<std::string> { return unexpected(test::rate_limited("busy")); });
    ::testing::internal::CaptureStderr();
    auto all = run(lost, 3);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().openai_error()->failure.kind, OpenAiFailure::Kind::RateLimited);

    test::FakeLlm local([](const test::Request& r) -> Result<std::string> {
        if (r.user.find("#6 ") != std::string::npos) return unexpected(Error::llama("server crashed"));
        return keep_first(r);
    });
    auto failed = run(local, 1);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().technical_text(), HasSubstr("server crashed"));
}

TEST_F(EditRun, CancelBetweenRequestsStops) {
    test::ScopedRunSlot slot;
    test::FakeLlm llm([&](const test::Request& r) {
        slot.cancel();
        return keep_first(r);
    });
    auto got = run(llm, 1);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().technical_text(), HasSubstr("aborted: interrupted"));
    EXPECT_EQ(llm.requests().size(), 1u);
}

}  // namespace
}  // namespace vorlane::pipeline::edit
