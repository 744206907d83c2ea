// Clip detection: the chunk budget and chunking with overlap, reading
// answers (strict, then salvaged), why a run kept no moment, what counts as
// speech in a transcript, and the parallel run against an in-process model
// answering per request: skipped chunks, every chunk lost, answers cut off
// at the token limit, failures that end the stage, and a cancel between
// requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "model_fake.h"
#include "pipeline/detect/clips_schema.h"
#include "pipeline/detect/detect.h"

namespace vorlane::pipeline::detect {
namespace {

using domain::ClipCandidate;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using nlohmann::json;
using ::testing::HasSubstr;

TEST(DetectChunks, Budget) {
    DetectConfig config;
    EXPECT_EQ(chunk_budget(config, 3400), 8000u);
    config.chunk_cap_tokens = 20000;
    EXPECT_EQ(chunk_budget(config, 4000), 16384u - 2048 - 1000 - 272);
    config.context_tokens = 2000;  // smaller than what is used: the floor
    EXPECT_EQ(chunk_budget(config, 4000), 1024u);
}

TEST(DetectChunks, GreedyWithOverlap) {
    struct Case {
        const char* name;
        std::vector<std::size_t> costs;
        std::size_t budget;
        std::vector<Chunk> want;
    };
    const Case cases[] = {
        {"one segment over the budget", {5000}, 1024, {{0, 1}}},
        {"80-segment chunks repeat 12", std::vector<std::size_t>(200, 100), 8000, {{0, 80}, {68, 148}, {136, 200}}},
        {"3-segment chunks repeat nothing", std::vector<std::size_t>(7, 300), 1024, {{0, 3}, {3, 6}, {6, 7}}},
        {"10-segment chunks repeat 2", std::vector<std::size_t>(20, 100), 1024, {{0, 10}, {8, 18}, {16, 20}}},
        {"single-segment chunks advance", {2000, 2000, 2000}, 1024, {{0, 1}, {1, 2}, {2, 3}}},
        {"no segments", {}, 1024, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_chunks(c.costs, c.budget, 0.15f), c.want) << c.name;
}

// Segment i spans [10 s × i, 10 s × (i + 1)); the last one is 20 minutes long.
Transcript ten_second_segments(std::size_t n, bool long_last = false) {
    Transcript t{.language = "en", .segments = {}};
    for (std::size_t i = 0; i < n; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 10000;
        t.segments.push_back(Segment{"line " + std::to_string(i), start, start + 10000, {}});
    }
    if (long_last) t.segments.back().end_ms = t.segments.back().start_ms + 20 * 60 * 1000;
    return t;
}

std::string item(int start, int end, const std::string& title = "t") {
    return json{{"start_seg", start}, {"end_seg", end}, {"title", title}, {"reason", "r"}}.dump();
}

TEST(DetectAnswers, ReadingAndChecks) {
    const Transcript t = ten_second_segments(20, true);
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::pair<std::int64_t, std::int64_t>> want;
    };
    const Case cases[] = {
        {"reversed numbers swap", R"({"clips":[)" + item(7, 3) + "]}", {{30000, 80000}}},
        {"past the end clamps", R"({"clips":[)" + item(15, 18) + "," + item(16, 500) + "]}", {{150000, 190000}}},
        {"negative, too short and too long drop",
         R"({"clips":[)" + item(-1, 3) + "," + item(2, 2) + "," + item(17, 19) + "," + item(0, 1) + "]}",
         {{0, 20000}}},
        {"prose around a cut-off answer",
         "Sure! Here are the moments:\n```json\n{\"clips\": [" + item(0, 2) + ",\n  " + item(4, 5) +
             ", {\"start_seg\": 8, \"end_seg\": 9, \"title\": \"cut",
         {{0, 30000}, {40000, 60000}}},
        {"braces inside strings", R"(x {"clips":[{"start_seg":1,"end_seg":3,"title":"a } { b","reason":"{"}]} tail)",
         {{10000, 40000}}},
        {"unknown keys are skipped", R"({"note":1,"clips":[{"start_seg":0,"end_seg":1,"title":"t","reason":"r","x":[1]}]})",
         {{0, 20000}}},
    };
    for (const Case& c : cases) {
        auto got = parse_candidates(c.answer, t, 15000);
        ASSERT_TRUE(got) << c.name << ": " << got.error().technical_text();
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        for (const auto& candidate : *got) spans.emplace_back(candidate.start_ms, candidate.end_ms);
        EXPECT_EQ(spans, c.want) << c.name;
    }

    const auto salvaged = parse_candidates(R"(x {"clips":[{"start_seg":1,"end_seg":3,"title":"a } { b","reason":"{"}]})",
                                           t, 0);
    ASSERT_TRUE(salvaged);
    EXPECT_EQ((*salvaged)[0].title, "a } { b");
    EXPECT_EQ((*salvaged)[0].reason, "{");

    EXPECT_TRUE(parse_candidates(R"({"clips":[]})", t, 0)->empty());
    EXPECT_TRUE(parse_candidates(R"({"clips":[)" + item(0, 1) + "]}", Transcript{}, 0)->empty());
}

TEST(DetectAnswers, TitlesAndTheTwelveLimit) {
    const Transcript t = ten_second_segments(20);
    std::string many = R"({"clips":[)";
    for (int i = 0; i < 15; ++i) many += (i ? "," : "") + item(i, i + 1, "n" + std::to_string(i));
    many += "]}";
    const auto twelve = parse_candidates(many, t, 0);
    ASSERT_TRUE(twelve);
    ASSERT_EQ(twelve->size(), 12u);
    EXPECT_EQ(twelve->back().title, "n11");

    const std::string seventy(70, 'a');
    const std::string cut = std::string(69, 'a') + " b";  // 71 characters: the cut ends in a blank
    const std::string accented = std::string(69, 'a') + "\xC3\xA9\xC3\xA9";  // 71 characters, 73 bytes
    const auto titles = parse_candidates(
        R"({"clips":[)" + item(0, 1, seventy) + "," + item(2, 3, cut) + "," + item(4, 5, accented) + "]}", t, 0);
    ASSERT_TRUE(titles);
    EXPECT_EQ((*titles)[0].title, seventy);
    EXPECT_EQ((*titles)[1].title, std::string(69, 'a'));
    EXPECT_EQ((*titles)[2].title, std::string(69, 'a') + "\xC3\xA9");
}

TEST(DetectAnswers, UnreadableAnswerQuotesOnlyAnExcerpt) {
    const Transcript t = ten_second_segments(3);
    const std::string secret = "the whole transcript " + std::string(5000, 'x') + " END";
    for (const std::string& answer : {secret, "[" + secret, "{\"clips\":\"" + secret + "\"}", std::string("no json")}) {
        auto got = parse_candidates(answer, t, 0);
        ASSERT_FALSE(got) << answer.substr(0, 20);
        const std::string text = got.error().technical_text();
        EXPECT_THAT(text, HasSubstr("model returned invalid clip JSON: "));
        EXPECT_LT(text.size(), 600u);
        EXPECT_THAT(text, ::testing::Not(HasSubstr("END")));
    }
}

// Answers each chunk with one moment over its first two segments.
std::string chunk_answer(const test::Request& r) {
    const std::size_t hash = r.user.find('#');
    const int first = std::stoi(r.user.substr(hash + 1));
    return R"({"clips":[)" + item(first, first + 1, "from " + std::to_string(first)) + "]}";
}

int first_segment(const test::Request& r) { return std::stoi(r.user.substr(r.user.find('#') + 1)); }

class DetectRun : public ::testing::Test {
protected:
    // Ten one-segment chunks.
    Transcript transcript_ = ten_second_segments(10);
    std::vector<Chunk> chunks_ = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}};
    DetectConfig config_ = [] {
        DetectConfig c;
        c.min_secs = 0;
        return c;
    }();

    Result<std::vector<ClipCandidate>> run(const test::FakeLlm& llm, std::uint64_t workers,
                                           const Progress& progress = {}) {
        auto got = detect_chunks(llm, workers, transcript_, {}, "SYSTEM", chunks_, config_, progress);
        if (!got) return unexpected(std::move(got).error());
        return std::move(got->candidates);
    }
};

TEST_F(DetectRun, SomeChunksRateLimitedAreSkipped) {
    test::FakeLlm llm([](const test::Request& r) -> Result<std::string> {
        const int first = first_segment(r);
        if (first == 2 || first == 5 || first == 9) return unexpected(test::rate_limited("busy"));
        return chunk_answer(r);
    });
    std::atomic<int> reports{0};
    ::testing::internal::CaptureStderr();
    auto got = run(llm, 3, [&](double) { ++reports; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().technical_text();
    std::vector<std::string> titles;
    for (const auto& c : *got) titles.push_back(c.title);
    // Chunk order, without the lost chunks; a chunk's last segment clamps.
    EXPECT_THAT(titles, ::testing::ElementsAre("from 0", "from 1", "from 3", "from 4", "from 6", "from 7", "from 8"));
    EXPECT_EQ(err, "[detect] 3/10 chunks failed and were skipped\n");
    EXPECT_EQ(reports.load(), 10);
    const auto requests = llm.requests();
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[0].system, "SYSTEM");
    EXPECT_EQ(requests[0].max_tokens, 2048u);
    EXPECT_EQ(requests[0].schema, clips_schema());
}

TEST_F(DetectRun, EveryChunkLostFailsWithTheFirstError) {
    test::FakeLlm llm([](const test::Request& r) -> Result<std::string> {
        return unexpected(test::rate_limited("chunk " + std::to_string(first_segment(r))));
    });
    ::testing::internal::CaptureStderr();
    auto got = run(llm, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got);
    ASSERT_TRUE(got.error().openai_error());
    EXPECT_EQ(got.error().openai_error()->failure.kind, OpenAiFailure::Kind::RateLimited);
    EXPECT_THAT(got.error().technical_text(), HasSubstr("chunk 0"));
}

TEST_F(DetectRun, OtherFailuresEndTheStage) {
    // A local server failure is not absorbed, whatever succeeded beside it.
    test::FakeLlm local([](const test::Request& r) -> Result<std::string> {
        if (first_segment(r) == 4) return unexpected(Error::llama("server crashed"));
        return chunk_answer(r);
    });
    auto failed = run(local, 2);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().technical_text(), HasSubstr("server crashed"));

    // So does an answer that cannot be read.
    test::FakeLlm prose([](const test::Request&) -> Result<std::string> { return std::string("I found nothing."); });
    auto unreadable = run(prose, 2);
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error().technical_text(), HasSubstr("invalid clip JSON"));
}

// The local server's answers: the text, and finish reason "length" when
// `cut_off` says so for the request.
class CutOffLlm : public test::FakeLlm {
public:
    CutOffLlm(Answer answer, std::function<bool(const test::Request&)> cut_off)
        : FakeLlm(std::move(answer)), cut_off_(std::move(cut_off)) {}
    Result<clients::llm::Answer> answer(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                        std::uint32_t max_tokens) const override {
        auto text = complete(system, user, schema, max_tokens);
        if (!text) return unexpected(std::move(text).error());
        return clients::llm::Answer{std::move(*text), cut_off_({std::string(system), std::string(user), schema, max_tokens})};
    }

private:
    std::function<bool(const test::Request&)> cut_off_;
};

// An answer cut off at the token limit gives the whole items before the
// cut; one cut before its first whole item gives nothing and is counted,
// on the local server (finish reason "length") as on the hosted model (its
// "max_output_tokens" end after the client's retries). Neither fails the run.
TEST_F(DetectRun, AnswersCutOffAtTheTokenLimitAreCounted) {
    const auto cut = [](const test::Request& r) -> std::string {
        const int f = first_segment(r);
        // Chunk 3 got one whole item before the cut.
        if (f == 3) return R"({"clips":[)" + item(3, 3, "whole") + R"(,{"start_seg":3,"end_seg":3,"tit)";
        return R"({"clips":[{"start_seg":)" + std::to_string(f) + R"(,"end_seg":)" + std::to_string(f) + R"(,"title":"Sm)";
    };
    CutOffLlm local([&](const test::Request& r) -> Result<std::string> { return cut(r); },
                    [](const test::Request&) { return true; });
    ::testing::internal::CaptureStderr();
    auto got = detect_chunks(local, 2, transcript_, {}, "SYSTEM", chunks_, config_, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().technical_text();
    ASSERT_EQ(got->candidates.size(), 1u);
    EXPECT_EQ(got->candidates[0].title, "whole");
    EXPECT_EQ(got->findings.cut_off, 9u);
    EXPECT_EQ(got->findings.answers, 10u);
    EXPECT_THAT(err, HasSubstr("[detect] 9/10 answers were cut off at the token limit (2048 tokens)"));

    // The same cut text with a finish reason other than "length" is an
    // unreadable answer, as before.
    CutOffLlm finished([&](const test::Request& r) -> Result<std::string> { return cut(r); },
                       [](const test::Request&) { return false; });
    auto unreadable = detect_chunks(finished, 1, transcript_, {}, "SYSTEM", chunks_, config_, {});
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error().technical_text(), HasSubstr("invalid clip JSON"));

    test::FakeLlm hosted([](const test::Request&) -> Result<std::string> {
        return unexpected(Error::openai(OpenAiFailure::of(OpenAiFailure::Kind::Truncated), "max_output_tokens"));
    });
    ::testing::internal::CaptureStderr();
    auto all_cut = detect_chunks(hosted, 3, transcript_, {}, "SYSTEM", chunks_, config_, {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(all_cut) << all_cut.error().technical_text();
    EXPECT_TRUE(all_cut->candidates.empty());
    EXPECT_EQ(all_cut->findings.cut_off, 10u);
    const UserMessage shown = nothing_kept(all_cut->findings, 15).for_user();
    EXPECT_EQ(shown.msg.key, "error.detect.cutOff");
    EXPECT_FALSE(shown.support);
    EXPECT_THAT(shown.msg.render(i18n::Locale::En), HasSubstr("cut off at its token limit"));
}

// A run that keeps no moment names why, in the order the reasons are
// checked, with the lengths for moments that were too short.
TEST(DetectAnswers, ARunWithoutMomentsSaysWhy) {
    const Transcript t = ten_second_segments(10);
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::uint64_t cut_off;
        const char* key;
        const char* english;  // a part of the English text
    };
    const Case cases[] = {
        {"no moments", {R"({"clips":[]})", R"({"clips":[]})"}, 0, "error.detect.noMoments", "found no moments"},
        {"only outside the transcript", {R"({"clips":[)" + item(-1, 3) + "," + item(40, 44) + "]}"}, 0,
         "error.detect.outsideTranscript", "outside the video's transcript"},
        // Two moments of 10 s, and a cut-off answer beside them.
        {"too short, with the lengths", {R"({"clips":[)" + item(2, 2) + "," + item(9, 9) + "]}"}, 1,
         "error.detect.tooShort", "shorter than the shortest clip length of 15 s (the longest was 10 s)"},
        {"too short beats outside", {R"({"clips":[)" + item(-1, 2) + "," + item(4, 4) + "]}"}, 0,
         "error.detect.tooShort", "of 15 s (the longest was 10 s)"},
        {"cut off", {R"({"clips":[]})"}, 1, "error.detect.cutOff", "token limit"},
    };
    for (const Case& c : cases) {
        Findings findings;
        for (const std::string& a : c.answers) {
            auto got = parse_candidates(a, t, 15000, &findings);
            ASSERT_TRUE(got) << c.name;
            EXPECT_TRUE(got->empty()) << c.name;
        }
        findings.cut_off = c.cut_off;
        const Error error = nothing_kept(findings, 15);
        EXPECT_TRUE(error.is(Error::Kind::Detect)) << c.name;
        EXPECT_THAT(error.text(), ::testing::StartsWith(std::string(kNoClips))) << c.name;
        const UserMessage shown = error.for_user();
        EXPECT_EQ(shown.msg.key, c.key) << c.name << ": " << error.text();
        EXPECT_FALSE(shown.support) << c.name;
        EXPECT_THAT(shown.msg.render(i18n::Locale::En), HasSubstr(c.english)) << c.name;
        for (i18n::Locale l : {i18n::Locale::De, i18n::Locale::Pl})
            EXPECT_THAT(shown.msg.render(l), ::testing::Not(HasSubstr("{"))) << c.name;
    }
    // Lengths: whole seconds, never shown as reaching the shortest length.
    Findings almost;
    almost.too_short = 1;
    almost.longest_short_ms = 14'700;
    EXPECT_THAT(nothing_kept(almost, 15).for_user().msg.render(i18n::Locale::En), HasSubstr("(the longest was 14 s)"));
    almost.longest_short_ms = 300;
    EXPECT_THAT(nothing_kept(almost, 15).for_user().msg.render(i18n::Locale::En), HasSubstr("(the longest was 1 s)"));
}

// Moments all longer than the longest a moment may run: their own reason,
// with that length and the shortest of them in whole seconds, never shown
// as within the limit.
TEST(DetectAnswers, ARunWhoseMomentsAreAllTooLongSaysSo) {
    const Transcript t = ten_second_segments(20, true);  // the last segment is 20 minutes long
    Findings findings;
    const auto kept = parse_candidates(R"({"clips":[)" + item(17, 19) + "," + item(19, 19) + "]}", t, 15000, &findings);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->empty());
    EXPECT_EQ(findings.too_long, 2u);
    EXPECT_EQ(findings.shortest_long_ms, 1'200'000);
    const Error error = nothing_kept(findings, 15);
    EXPECT_THAT(error.text(), ::testing::StartsWith(std::string(kNoClips)));
    const UserMessage shown = error.for_user();
    EXPECT_EQ(shown.msg.key, "error.detect.tooLong");
    EXPECT_FALSE(shown.support);
    EXPECT_THAT(shown.msg.render(i18n::Locale::En),
                HasSubstr("longer than 900 s, the longest a moment may run (the shortest was 1200 s)"));
    for (i18n::Locale l : i18n::kAllLocales) EXPECT_THAT(shown.msg.render(l), ::testing::Not(HasSubstr("{")));

    Findings just;
    just.too_long = 1;
    just.shortest_long_ms = 900'200;
    EXPECT_THAT(nothing_kept(just, 15).for_user().msg.render(i18n::Locale::En), HasSubstr("(the shortest was 901 s)"));
    // Moments too short are named first, as before.
    just.too_short = 1;
    just.longest_short_ms = 3'000;
    EXPECT_EQ(nothing_kept(just, 15).for_user().msg.key, "error.detect.tooShort");
}

// Speech is a letter or a digit in a segment's text or words: a transcript
// of nothing, of blanks or of marks has none, and its run ends with its own
// reason.
TEST(DetectAnswers, SpeechIsALetterOrADigitInTheTranscript) {
    using domain::transcript::WordTimestamp;
    const auto of = [](std::vector<Segment> segments) { return Transcript{.language = "en", .segments = std::move(segments)}; };
    const struct {
        const char* name;
        Transcript transcript;
        bool speech;
    } cases[] = {
        {"no segments", of({}), false},
        {"empty segments", of({Segment{"", 0, 1000, {}}, Segment{"  ", 1000, 2000, {}}}), false},
        {"marks and notes", of({Segment{" ... \u266a - !", 0, 1000, {WordTimestamp{"\u266a", 0, 500, 0.1f}}}}), false},
        {"a word", of({Segment{"", 0, 1000, {}}, Segment{"Hi.", 1000, 2000, {}}}), true},
        {"a word only among the words", of({Segment{"", 0, 1000, {WordTimestamp{" ok", 0, 500, 0.9f}}}}), true},
        {"a number", of({Segment{"42", 0, 1000, {}}}), true},
        {"letters of other scripts", of({Segment{"\u3053\u3093\u306b\u3061\u306f", 0, 1000, {}}}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_speech(c.transcript), c.speech) << c.name;

    const Error error = no_speech();
    EXPECT_THAT(error.text(), ::testing::StartsWith(std::string(kNoClips)));
    const UserMessage shown = error.for_user();
    EXPECT_EQ(shown.msg.key, "error.detect.noSpeech");
    EXPECT_FALSE(shown.support);
    EXPECT_THAT(shown.msg.render(i18n::Locale::En), HasSubstr("No speech was heard in this video"));
}

TEST_F(DetectRun, CancelBetweenRequestsStops) {
    test::ScopedRunSlot slot;
    test::FakeLlm llm([&](const test::Request& r) -> Result<std::string> {
        slot.cancel();
        return chunk_answer(r);
    });
    auto got = run(llm, 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().technical_text().find("aborted: interrupted") != std::string::npos, true)
        << got.error().technical_text();
    EXPECT_EQ(llm.requests().size(), 1u);
}

}  // namespace
}  // namespace vorlane::pipeline::detect
