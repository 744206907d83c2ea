/*
 * Rates clips with a language model and picks the best ones. judge obtains the model and hands it
 * to judge_clips, which asks about one clip at a time and returns the scores in clip order. refine
 * works separately on clips that already carry a judge score: it mixes in audio energy, ranks
 * them, drops those overlapping a better one and cuts the list to the maximum.
 */
#include "pipeline/score/score.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/should_stop.h"
#include "json/record.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::pipeline::score {

struct RawScore {
    float score = 0;
};

}  // namespace vorlane::pipeline::score

namespace vorlane::json {

// This specialisation must stand before parse_score, whose read_text<RawScore> relies on it to
// find the "score" field.
template <>
struct Record<pipeline::score::RawScore> {
    using S = pipeline::score::RawScore;
    static constexpr std::string_view name = "RawScore";
    static constexpr auto fields = std::make_tuple(field("score", &S::score));
};

}  // namespace vorlane::json

namespace vorlane::pipeline::score {

namespace {

struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Runs from the first segment's start to the last one's end, gaps included, so it relies on
// segments in time order. A clip without segments gives an empty span, which iou rates 0.
Span span_of(const domain::EditedClip& clip) {
    if (clip.segments.empty()) return {};
    return {clip.segments.front().start_ms, clip.segments.back().end_ms};
}

// Shared time over combined time: 0-60 s against 30-90 s shares 30 of 90, about 0.33. Disjoint
// spans make `inter` negative and return 0.
double iou(Span a, Span b) {
    const std::int64_t inter = std::min(a.end, b.end) - std::max(a.start, b.start);
    const std::int64_t uni = (a.end - a.start) + (b.end - b.start) - inter;
    if (inter < 1 || uni < 1) return 0;
    return static_cast<double>(inter) / static_cast<double>(uni);
}

// The mean peak of the envelope's windows under the clip's segments.
std::optional<double> energy(const domain::EditedClip& clip, const peaks::Envelope& envelope) {
    const auto window = static_cast<std::int64_t>(envelope.window_ms);
    const auto count = static_cast<std::int64_t>(envelope.peaks.size());
    if (window <= 0 || count <= 0) return std::nullopt;
    double sum = 0;
    std::int64_t windows = 0;
    for (const auto& segment : clip.segments) {
        const std::int64_t from = std::max<std::int64_t>(segment.start_ms / window, 0);
        // Both ends round down and the last window is excluded: with 100 ms windows, 250-480 reads
        // windows 2 and 3. A segment lying inside one window adds nothing, and a clip made only of
        // such segments has no energy.
        const std::int64_t to = std::min(segment.end_ms / window, count);
        for (std::int64_t i = from; i < to; ++i) {
            sum += envelope.peaks[static_cast<std::size_t>(i)];
            ++windows;
        }
    }
    if (windows == 0) return std::nullopt;
    return sum / static_cast<double>(windows);
}

}  // namespace

std::string build_judge_user_prompt(const domain::transcript::Transcript& transcript, const domain::EditedClip& clip) {
    std::string joined;
    for (const auto& range : clip.segments)
        for (const auto& segment : transcript.segments) {
            // A transcript segment that merely touches the range is left out, while one partly
            // inside contributes its whole text. One that reaches into two ranges of the clip is
            // written twice.
            if (!(segment.start_ms < range.end_ms && segment.end_ms > range.start_ms)) continue;
            const std::string_view words = text::trim(segment.text);
            if (words.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += words;
        }
    return "Clip title: " + std::string(text::trim(clip.title)) + "\nClip transcript:\n" + joined;
}

// The property name must match the field that RawScore reads, or every answer would fall back to
// the neutral score.
nlohmann::json score_schema() {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"required", nlohmann::json::array({"score"})},
            {"properties", {{"score", {{"type", "number"}, {"minimum", 0}, {"maximum", 1}}}}}};
}

float parse_score(std::string_view answer) {
    auto read = json::read_text<RawScore>(answer);
    // An answer that cannot be read counts as neutral instead of failing the run; numbers outside
    // 0..1 are clamped.
    if (!read) return kNeutralScore;
    return std::clamp(read->score, 0.0f, 1.0f);
}

std::vector<ScoredClip> refine(const std::vector<JudgedClip>& judged, std::size_t max_count,
                               const std::optional<peaks::Envelope>& envelope, float overlap_limit) {
    std::vector<std::optional<double>> energies(judged.size());
    if (envelope)
        for (std::size_t i = 0; i < judged.size(); ++i) energies[i] = energy(judged[i].clip, *envelope);
    // The range covers only these clips, so energy is relative: the same clip can score
    // differently in another batch.
    std::optional<double> low, high;
    for (const auto& e : energies)
        if (e) {
            low = low ? std::min(*low, *e) : *e;
            high = high ? std::max(*high, *e) : *e;
        }

    std::vector<ScoredClip> ranked;
    ranked.reserve(judged.size());
    for (std::size_t i = 0; i < judged.size(); ++i) {
        const double j = judged[i].judge;
        double final_score = j;
        if (envelope) {
            // The missing-energy test must come first, since low and high are set only if some
            // clip has energy. The 0.15 is half the energy weight, a middle value for clips that
            // cannot be compared.
            if (!energies[i] || *high <= *low)
                final_score = 0.7 * j + 0.15;
            else
                final_score = 0.7 * j + 0.3 * (*energies[i] - *low) / (*high - *low);
        }
        ranked.push_back({judged[i].clip, static_cast<float>(final_score)});
    }
    // Equal scores keep their input order, and strong_order stays a valid ordering even if a score
    // is NaN.
    std::stable_sort(ranked.begin(), ranked.end(), [](const ScoredClip& a, const ScoredClip& b) {
        return std::strong_order(a.score, b.score) > 0;
    });

    std::vector<ScoredClip> kept;
    // Goes from best to worst, so of two clips overlapping beyond the limit the better one stays.
    // Only kept clips are compared: a dropped clip does not push out others.
    for (ScoredClip& clip : ranked) {
        const Span span = span_of(clip.clip);
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const ScoredClip& k) {
            return iou(span, span_of(k.clip)) > static_cast<double>(overlap_limit);
        });
        if (!overlaps) kept.push_back(std::move(clip));
    }
    // Cutting after the overlap test lets the next distinct clips fill the places of dropped ones.
    if (kept.size() > max_count) kept.resize(max_count);
    return kept;
}

Result<std::vector<float>> judge_clips(const clients::llm::TextLlm& llm,
                                       const domain::transcript::Transcript& transcript,
                                       const std::vector<domain::EditedClip>& clips, const JudgeSettings& settings,
                                       const Progress& progress) {
    const nlohmann::json schema = score_schema();
    parallel::Stragglers stragglers;
    std::vector<float> scores;
    scores.reserve(clips.size());
    for (const auto& clip : clips) {
        if (config::should_stop()) return unexpected(Error::score("aborted: interrupted"));
        const std::string user = build_judge_user_prompt(transcript, clip);
        // parse_score runs only on a successful answer; a request failure goes to the stragglers,
        // and one they hand back as an error ends the whole run below.
        Result<float> score = stragglers.absorb(llm.complete(kJudgeSystemPrompt, user, schema, settings.max_tokens)
                                                    .transform([](const std::string& answer) {
                                                        return parse_score(answer);
                                                    }));
        // A request ended by the stop reports its own failure; the stop decides.
        if (config::should_stop()) return unexpected(Error::score("aborted: interrupted"));
        if (!score) return unexpected(std::move(score).error());
        scores.push_back(*score);
        if (progress) progress(static_cast<double>(scores.size()) / static_cast<double>(clips.size()));
    }
    // This check can still fail the batch after the last clip, when progress has already reported
    // 1.
    TRY(stragglers.check());
    if (stragglers.failures() > 0)
        std::fprintf(stderr, "[score] %llu/%zu clips scored neutral \u2014 the judge didn't answer\n",
                     static_cast<unsigned long long>(stragglers.failures()), clips.size());
    return scores;
}

Result<std::vector<float>> LlmClipScorer::judge(const domain::transcript::Transcript& transcript,
                                                const std::vector<domain::EditedClip>& clips,
                                                const JudgeSettings& settings, const Progress& progress) {
    // With no clips, it returns before a model stage is requested.
    if (clips.empty()) return std::vector<float>{};
    const bool gpu_off = config::gpu::truthy(config::env::SCORE_DISABLE_GPU);
    const clients::llm::StageLlm stage =
        TRY(shared_.stage(model_, {settings.context, settings.slots, gpu_off}, cache_key_));
    const clients::llm::TextLlmHandle llm = stage.handle();
    return judge_clips(*llm, transcript, clips, settings, progress);
}

}  // namespace vorlane::pipeline::score
