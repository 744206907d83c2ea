#pragma once
// Edit planning: for every distinct candidate moment one request asking which
// transcript segments to keep (trimmed at words inside the first and last
// line), which lines to emphasise and, when the job lets the model choose, a
// song, a colour grade and b-roll. Every answer is checked against the
// moment and the job's limits; an unusable answer, or a passing trouble of
// the hosted model, gives the moment a plain cut.
//
//   LlmClipEditor editor{"vorlane-edit-" + job_id, model, shared};
//   auto plans = TRY(editor.edit(candidates, transcript, labels, genders, pools, config, progress));

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/llm/session.h"
#include "clients/llm/text_llm.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "pipeline/edit/assets.h"
#include "pipeline/edit/prompts.h"

namespace vorlane::pipeline::edit {

using Progress = std::function<void(double)>;
using assets::AssetPools;
using assets::Catalog;

// Every asset occurs in at most this many b-roll inserts of one job.
inline constexpr unsigned kMaxBrollUses = 2;
inline constexpr std::int64_t kBrollMs = 2500;

// A word as answers and transcripts are compared: trimmed, without leading
// and trailing characters that are neither letters nor digits, lower-cased.
std::string word_key(std::string_view word);

// The candidates without those that overlap a longer (or, equally long,
// earlier) one by more than `overlap` of their union, ordered by start.
std::vector<domain::ClipCandidate> dedup_moments(const std::vector<domain::ClipCandidate>& candidates, float overlap);

// The transcript segments [first, end) a moment covers; never empty for a
// transcript with segments.
struct SegmentRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const SegmentRange&) const = default;
};
SegmentRange segment_range(const domain::transcript::Transcript& transcript, const domain::ClipCandidate& moment);

// The segments [first, end) of the transcript (those inside it).
std::span<const domain::transcript::Segment> moment_segments(const domain::transcript::Transcript& transcript,
                                                             SegmentRange range);

// The moment from its start, at most max_secs long, without music, b-roll
// or emphasis. A moment longer than that ends at the end of the last word of
// `segments` (the moment's) that lies whole inside max_secs, so the plain
// cut never stops in the middle of a word (at start + max_secs without word
// times). When no word ends between min_secs and max_secs, it ends after
// the word min_secs falls in (at min_secs when that is a pause), so that it
// never falls below the shortest length.
domain::EditedClip fallback_plan(const EditConfig& config, const domain::ClipCandidate& moment,
                                 std::span<const domain::transcript::Segment> segments);

// The plan of one answer for the moment over segments [first, end): kept
// ranges merged and capped at max_secs (at the end of the last whole word
// inside it, or just after the word the cap falls in where that keeps the
// clip from falling below min_secs), emphasis and b-roll inside them, the
// song and grade when the model may choose them. Falls back to the plain
// cut when the answer is unreadable or keeps less than min_secs.
domain::EditedClip parse_edit(std::string_view answer, const domain::transcript::Transcript& transcript,
                              std::size_t first, std::size_t end, const EditConfig& config,
                              const domain::ClipCandidate& moment, const Catalog& catalog);

// Removes each asset's inserts beyond its first `max_uses` over all plans.
std::vector<domain::EditedClip> cap_broll_reuse(std::vector<domain::EditedClip> plans, unsigned max_uses);

// The requests of one run (one per moment) on `workers` threads against one
// model; plans in moment order, b-roll reuse not yet capped.
Result<std::vector<domain::EditedClip>> edit_moments(const clients::llm::TextLlm& llm, std::uint64_t workers,
                                                     const std::vector<domain::ClipCandidate>& moments,
                                                     const domain::transcript::Transcript& transcript,
                                                     const Labels& labels, const std::string& system,
                                                     const nlohmann::json& schema, const EditConfig& config,
                                                     const Catalog& catalog, const Progress& progress);

class ClipEditor {
public:
    virtual ~ClipEditor() = default;
    virtual Result<std::vector<domain::EditedClip>> edit(const std::vector<domain::ClipCandidate>& candidates,
                                                         const domain::transcript::Transcript& transcript,
                                                         const Labels& labels, const Genders& genders,
                                                         const AssetPools& pools, const EditConfig& config,
                                                         const Progress& progress) = 0;
};

class LlmClipEditor : public ClipEditor {
public:
    LlmClipEditor(std::string cache_key, clients::llm::ResolvedModel model, clients::llm::SharedLlm& shared)
        : cache_key_(std::move(cache_key)), model_(std::move(model)), shared_(shared) {}

    Result<std::vector<domain::EditedClip>> edit(const std::vector<domain::ClipCandidate>& candidates,
                                                 const domain::transcript::Transcript& transcript,
                                                 const Labels& labels, const Genders& genders,
                                                 const AssetPools& pools, const EditConfig& config,
                                                 const Progress& progress) override;

private:
    std::string cache_key_;
    clients::llm::ResolvedModel model_;
    clients::llm::SharedLlm& shared_;
};

}  // namespace vorlane::pipeline::edit
