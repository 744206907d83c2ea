#pragma once
// Judging: the language model rates each planned clip's transcript for viral
// potential, one request at a time; the rating is blended with how loud the
// clip is, clips overlapping a better one are dropped and the best few kept.
//
//   LlmClipScorer scorer{"vorlane-score-" + job_id, model, shared};
//   auto scores = TRY(scorer.judge(transcript, clips, JudgeSettings{}, progress));
//   auto kept = refine(judged, max_clips, envelope, 0.5f);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/llm/session.h"
#include "clients/llm/text_llm.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "pipeline/peaks/peaks.h"

namespace vorlane::pipeline::score {

using Progress = std::function<void(double)>;

// The system prompt of every judge request (696 characters, seven lines).
inline constexpr std::string_view kJudgeSystemPrompt =
    R"PROMPT(You are an expert short-form video editor judging finished vertical clips for viral potential.
Read the clip's transcript and rate it from 0 to 1 for how likely it is to go viral. Reward moments that provoke a strong reaction — emotional peaks, surprise, controversy, vulnerability, humor and punchlines, and clear, quotable takeaways. Penalize setup, filler, and flat delivery. Use the FULL range and be honest — most clips are not exceptional:
- 0.85-1.00: exceptional — a strong hook and payoff, would very likely go viral
- 0.60-0.85: solid, clearly worth posting
- 0.40-0.60: average
- below 0.40: weak
Respond with JSON only: an object with a "score" number between 0 and 1. Do not inflate.)PROMPT";

// The score of an answer that cannot be read, and of a lost request.
inline constexpr float kNeutralScore = 0.5f;
// Clips overlapping a better one by more than this share of their union go.
inline constexpr float kOverlapLimit = 0.5f;

struct JudgeSettings {
    std::uint32_t context = 4096;
    std::uint32_t slots = 1;
    std::uint32_t max_tokens = 64;
};

struct JudgedClip {
    domain::EditedClip clip;
    float judge = 0;
};

struct ScoredClip {
    domain::EditedClip clip;
    float score = 0;
};

// "Clip title: …" and the trimmed texts of the transcript segments that
// overlap each of the clip's segments, joined with blanks.
std::string build_judge_user_prompt(const domain::transcript::Transcript& transcript, const domain::EditedClip& clip);

nlohmann::json score_schema();

// The answer's "score" clamped to [0, 1]; 0.5 when the answer is not exactly
// such an object.
float parse_score(std::string_view answer);

// Final scores (0.7 × judge + 0.3 × the clip's loudness scaled between the
// quietest and the loudest clip; without loudness for a clip the middle,
// 0.15; without an envelope the judge score), ranked highest first, clips
// overlapping a kept one by more than `overlap_limit` dropped, at most
// `max_count` kept.
std::vector<ScoredClip> refine(const std::vector<JudgedClip>& judged, std::size_t max_count,
                               const std::optional<peaks::Envelope>& envelope, float overlap_limit);

// The requests, one per clip in order. Passing hosted-model troubles give
// the neutral score (one line on standard error); when every request was
// lost the first such failure is returned. Any other failure, a cancel or
// shut-down ("aborted: interrupted") ends the judging.
Result<std::vector<float>> judge_clips(const clients::llm::TextLlm& llm,
                                       const domain::transcript::Transcript& transcript,
                                       const std::vector<domain::EditedClip>& clips, const JudgeSettings& settings,
                                       const Progress& progress);

class ClipScorer {
public:
    virtual ~ClipScorer() = default;
    virtual Result<std::vector<float>> judge(const domain::transcript::Transcript& transcript,
                                             const std::vector<domain::EditedClip>& clips,
                                             const JudgeSettings& settings, const Progress& progress) = 0;
};

class LlmClipScorer : public ClipScorer {
public:
    LlmClipScorer(std::string cache_key, clients::llm::ResolvedModel model, clients::llm::SharedLlm& shared)
        : cache_key_(std::move(cache_key)), model_(std::move(model)), shared_(shared) {}

    Result<std::vector<float>> judge(const domain::transcript::Transcript& transcript,
                                     const std::vector<domain::EditedClip>& clips, const JudgeSettings& settings,
                                     const Progress& progress) override;

private:
    std::string cache_key_;
    clients::llm::ResolvedModel model_;
    clients::llm::SharedLlm& shared_;
};

}  // namespace vorlane::pipeline::score
