// Judging: reading the judge's answer, the loudness blend, overlap removal
// and the clip limit, and the requests against an in-process model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_fake.h"
#include "pipeline/score/score.h"

namespace vorlane::pipeline::score {
namespace {

using domain::EditedClip;
using domain::transcript::Transcript;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;

// Numbers outside 0 to 1 are clamped, whole numbers are accepted and extra members are ignored.
TEST(ScoreAnswers, ParseScore) {
    EXPECT_FLOAT_EQ(parse_score(R"({"score": 1.7})"), 1.0f);
    EXPECT_FLOAT_EQ(parse_score(R"({"score": -2})"), 0.0f);
    EXPECT_FLOAT_EQ(parse_score(R"({"score":0.25,"why":"x"})"), 0.25f);
    EXPECT_FLOAT_EQ(parse_score(R"({"score": 1})"), 1.0f);
    // Prose, a score of the wrong type, text after the object, a missing member and an empty
    // answer all give the neutral score instead of an error.
    for (const char* bad : {"Great clip, 0.9", R"({"score": "high"})", R"({"score": 0.3} extra)", R"({"rating": 1})", ""})
        EXPECT_FLOAT_EQ(parse_score(bad), kNeutralScore) << bad;
}

// Builds a clip of one range; the title serves as its name in the checks below.
EditedClip clip(std::int64_t start_ms, std::int64_t end_ms, std::string title) {
    EditedClip c;
    c.segments = {{start_ms, end_ms}};
    c.title = std::move(title);
    return c;
}

// Refining reorders and drops clips, so the tests compare the titles that are left, in order.
std::vector<std::string> titles(const std::vector<ScoredClip>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.clip.title);
    return out;
}

TEST(ScoreRefine, LoudnessBlend) {
    // 1 s windows: 0.2 under the first clip, 0.4 under the second.
    peaks::Envelope envelope;
    // With 1000 ms windows, entries 0 and 1 lie under the clip from 0 to 2000 ms, and entries 10
    // and 11 under the one from 10000 to 12000 ms.
    envelope.window_ms = 1000;
    envelope.peaks = std::vector<float>(20, 0.0f);
    envelope.peaks[0] = envelope.peaks[1] = 0.2f;
    envelope.peaks[10] = envelope.peaks[11] = 0.4f;
    const std::vector<JudgedClip> judged = {{clip(0, 2000, "quiet"), 0.8f}, {clip(10000, 12000, "loud"), 0.6f}};
    // The result is 0.7 of the judge's score plus 0.3 of the loudness, scaled so that the quietest
    // clip has 0 and the loudest 1. That gives 0.7 * 0.6 + 0.3 = 0.72 for "loud" and 0.7 * 0.8 + 0
    // = 0.56 for "quiet", which swaps their order.
    const auto blended = refine(judged, 10, envelope, kOverlapLimit);
    EXPECT_THAT(titles(blended), ElementsAre("loud", "quiet"));
    EXPECT_THAT(blended[0].score, FloatNear(0.72f, 1e-6f));
    EXPECT_THAT(blended[1].score, FloatNear(0.56f, 1e-6f));

    // Without an envelope the judge's score stands.
    const auto plain = refine(judged, 10, std::nullopt, kOverlapLimit);
    EXPECT_THAT(titles(plain), ElementsAre("quiet", "loud"));
    EXPECT_FLOAT_EQ(plain[0].score, 0.8f);

    // Equal loudness, or a clip past the envelope: the middle term; judge order, ties in input order.
    envelope.peaks.assign(20, 0.5f);
    // The envelope covers 20 s, so the clip at 90 s has no window to read. With no spread to scale
    // by, loudness counts as 0.5 and adds 0.15: "b" gets 0.78, "a" and "c" get 0.5 and "outside"
    // gets 0.22.
    const std::vector<JudgedClip> even = {{clip(0, 1000, "a"), 0.5f},
                                          {clip(2000, 3000, "b"), 0.9f},
                                          {clip(4000, 5000, "c"), 0.5f},
                                          {clip(90000, 95000, "outside"), 0.1f}};
    const auto equal = refine(even, 10, envelope, kOverlapLimit);
    EXPECT_THAT(titles(equal), ElementsAre("b", "a", "c", "outside"));
    EXPECT_THAT(equal[0].score, FloatNear(0.7f * 0.9f + 0.15f, 1e-6f));
    EXPECT_THAT(equal[3].score, FloatNear(0.7f * 0.1f + 0.15f, 1e-6f));
}

TEST(ScoreRefine, OverlapAndLimit) {
    // 60 % of the union overlaps the better clip: dropped; exactly 50 %: kept.
    const std::vector<JudgedClip> judged = {{clip(0, 100000, "best"), 0.9f},
                                            {clip(25000, 125000, "sixty"), 0.8f},
                                            {clip(0, 50000, "half"), 0.7f},
                                            {clip(200000, 210000, "apart"), 0.6f},
                                            {EditedClip{}, 0.5f}};
    EXPECT_THAT(titles(refine(judged, 10, std::nullopt, kOverlapLimit)), ElementsAre("best", "half", "apart", ""));
    // The limit counts the clips that are kept: the dropped "sixty" uses up no place, so "half"
    // comes second.
    EXPECT_THAT(titles(refine(judged, 2, std::nullopt, kOverlapLimit)), ElementsAre("best", "half"));
}

// Six lines of 10 s each, back to back, so a clip cut at multiples of 10000 ms covers whole lines.
Transcript lines() {
    Transcript t{.language = "en", .segments = {}};
    for (int i = 0; i < 6; ++i) t.segments.push_back({"line " + std::to_string(i), i * 10000, i * 10000 + 10000, {}});
    return t;
}

TEST(ScoreJudge, SomeRequestsLostScoreNeutral) {
    const std::vector<EditedClip> clips = {clip(0, 10000, "a"), clip(20000, 30000, "b"), clip(40000, 50000, "c")};
    // The fake decides by the title in the prompt, not by a call counter, so the same clip fails
    // in whatever order the requests come.
    test::FakeLlm llm([](const test::Request& r) -> Result<std::string> {
        if (r.user.find("Clip title: b") != std::string::npos) return unexpected(test::rate_limited("busy"));
        return std::string(R"({"score":0.9})");
    });
    std::vector<double> reports;
    ::testing::internal::CaptureStderr();
    auto scores = judge_clips(llm, lines(), clips, JudgeSettings{}, [&](double f) { reports.push_back(f); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scores) << scores.error().technical_text();
    // The lost clip takes the neutral 0.5 at its own position, so scores still match clips by
    // index.
    EXPECT_THAT(*scores, ElementsAre(0.9f, 0.5f, 0.9f));
    EXPECT_EQ(err, "[score] 1/3 clips scored neutral \u2014 the judge didn't answer\n");
    // A lost request also counts as progress, so the fraction reaches 1.
    EXPECT_THAT(reports, ElementsAre(1.0 / 3, 2.0 / 3, 1.0));
    const auto requests = llm.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].system, kJudgeSystemPrompt);
    EXPECT_EQ(requests[0].user, "Clip title: a\nClip transcript:\nline 0");
    EXPECT_EQ(requests[0].max_tokens, 64u);
    EXPECT_EQ(requests[0].schema, score_schema());
}

TEST(ScoreJudge, FailuresThatEndTheJudging) {
    const std::vector<EditedClip> clips = {clip(0, 10000, "a"), clip(20000, 30000, "b")};
    // The counter sits behind a shared pointer because std::function needs a copyable target and
    // an atomic can't be copied.
    test::FakeLlm lost([n = std::make_shared<std::atomic<int>>(0)](const test::Request&) -> Result<std::string> {
        return unexpected(test::rate_limited("request " + std::to_string((*n)++)));
    });
    ::testing::internal::CaptureStderr();
    auto all = judge_clips(lost, lines(), clips, JudgeSettings{}, {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(all);
    // When no request gets an answer, the first failure is reported, not the latest.
    EXPECT_THAT(all.error().technical_text(), HasSubstr("request 0"));

    // A failure of this kind is not replaced by a neutral score: it ends the judging at once, so
    // the second clip is never asked about.
    test::FakeLlm local([](const test::Request&) -> Result<std::string> { return unexpected(Error::llama("gone")); });
    auto failed = judge_clips(local, lines(), clips, JudgeSettings{}, {});
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().technical_text(), HasSubstr("gone"));
    EXPECT_EQ(local.requests().size(), 1u);

    // The slot also marks this thread as working for the run, which is how the judging relates the
    // cancel to itself.
    test::ScopedRunSlot slot;
    test::FakeLlm cancelled([&](const test::Request&) -> Result<std::string> {
        // The cancel comes during the first request, whose answer is still valid. The second
        // request is not sent, and the judging returns an error instead of the score it already
        // has.
        slot.cancel();
        return std::string(R"({"score":0.9})");
    });
    auto stopped = judge_clips(cancelled, lines(), clips, JudgeSettings{}, {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), Error::Kind::Score);
    EXPECT_THAT(stopped.error().technical_text(), HasSubstr("aborted: interrupted"));
    EXPECT_EQ(cancelled.requests().size(), 1u);
}

}  // namespace
}  // namespace vorlane::pipeline::score
