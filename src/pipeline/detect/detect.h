#pragma once
// Clip detection: the transcript cut into chunks that fit the model's
// context (neighbours overlapping a little), one request per chunk on
// parallel workers, each answer read leniently and turned into candidate
// moments in source milliseconds.
//
//   LlmClipDetector detector{"vorlane-detect-" + job_id, model, shared};
//   auto detection = TRY(detector.detect(transcript, labels, genders, config, progress));

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/llm/session.h"
#include "clients/llm/text_llm.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "pipeline/detect/prompts.h"

namespace vorlane::pipeline::detect {

using Progress = std::function<void(double)>;

// A half-open range of transcript segment indices.
struct Chunk {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Chunk&) const = default;
};

// The transcript tokens one chunk may hold: the context less the answer's
// reserve, the system prompt (4 characters a token) and a margin of 272,
// at most the cap and at least 1024.
std::size_t chunk_budget(const DetectConfig& config, std::size_t system_chars);

// Greedy chunks over the segments' costs: a chunk takes segments while its
// sum stays within the budget (its first segment always), and the next one
// starts round(overlap × length) segments before its end when that is past
// its start, else at its end.
std::vector<Chunk> plan_chunks(const std::vector<std::size_t>& costs, std::size_t budget, float overlap);

// What the answers of a run held besides the moments kept, so that a run
// that keeps none can say why.
struct Findings {
    std::uint64_t moments = 0;          // items read from the answers
    std::uint64_t outside = 0;          // segment numbers outside the transcript
    std::uint64_t too_short = 0;        // shorter than the shortest clip length (or empty)
    std::int64_t longest_short_ms = 0;  // the longest of those
    std::uint64_t too_long = 0;         // longer than kMaxMomentSecs
    std::int64_t shortest_long_ms = 0;  // the shortest of those (0 while there is none)
    std::uint64_t cut_off = 0;          // answers cut off at the token limit with no whole item
    std::uint64_t answers = 0;          // requests answered (cut off or not)

    void add(const Findings& other);
};

// The candidates of a run and what their answers held.
struct Detection {
    std::vector<domain::ClipCandidate> candidates;
    Findings findings;
};

// The longest moment kept: a moment longer than this is no clip's material.
inline constexpr std::int64_t kMaxMomentSecs = 15 * 60;

// The candidates of one answer: the strict read, else the complete items
// salvaged from the first "[" on. Segment numbers are clamped to the
// transcript and put in order; moments with a negative number or starting
// past the last segment (outside the transcript), shorter than min_ms,
// empty or longer than kMaxMomentSecs are dropped (counted in `findings` when
// given); titles are cut to 70 characters; at most 12. An answer with
// nothing readable fails, quoting a short excerpt of it.
Result<std::vector<domain::ClipCandidate>> parse_candidates(std::string_view answer,
                                                            const domain::transcript::Transcript& transcript,
                                                            std::int64_t min_ms, Findings* findings = nullptr);

// The error of a run that kept no moment, naming the reason its findings
// show: moments shorter than the shortest clip length (min_secs; with the
// longest of them), else moments longer than kMaxMomentSecs (with the
// shortest of them), else moments outside the transcript, else answers cut
// off at the token limit, else no moments at all. Its text starts with
// kNoClips; the user message (error/user.cpp) reads it back.
inline constexpr std::string_view kNoClips = "no clips: ";
Error nothing_kept(const Findings& findings, std::uint32_t min_secs);

// Whether the transcript holds speech: a letter or a digit in the text or
// the words of some segment. A silent or music-only video gives none, or
// only blanks and marks.
bool has_speech(const domain::transcript::Transcript& transcript);

// The error of a run on a transcript without speech, decided before any
// model is asked: there is nothing to find moments in. Its text starts with
// kNoClips.
Error no_speech();

// The requests of one run on `workers` threads against one model. Passing
// hosted-model troubles skip their chunk (one line on standard error); when
// every chunk was lost the first such failure is returned. An answer cut off
// at its token limit (the local server's finish reason "length", or the
// hosted model's "max_output_tokens" after its retries) gives the whole
// items before the cut, else nothing, and is counted in the findings. Any
// other failure, a cancel or shut-down ends the run with that error.
Result<Detection> detect_chunks(const clients::llm::TextLlm& llm, std::uint64_t workers,
                                                         const domain::transcript::Transcript& transcript,
                                                         const Labels& labels, const std::string& system,
                                                         const std::vector<Chunk>& chunks,
                                                         const DetectConfig& config, const Progress& progress);

class ClipDetector {
public:
    virtual ~ClipDetector() = default;
    virtual Result<Detection> detect(const domain::transcript::Transcript& transcript, const Labels& labels,
                                     const Genders& genders, const DetectConfig& config,
                                     const Progress& progress) = 0;
};

// The detector of a job: its model, opened through the job's SharedLlm for
// the call and released at its end.
class LlmClipDetector : public ClipDetector {
public:
    LlmClipDetector(std::string cache_key, clients::llm::ResolvedModel model, clients::llm::SharedLlm& shared)
        : cache_key_(std::move(cache_key)), model_(std::move(model)), shared_(shared) {}

    Result<Detection> detect(const domain::transcript::Transcript& transcript, const Labels& labels,
                             const Genders& genders, const DetectConfig& config, const Progress& progress) override;

private:
    std::string cache_key_;
    clients::llm::ResolvedModel model_;
    clients::llm::SharedLlm& shared_;
};

}  // namespace vorlane::pipeline::detect
