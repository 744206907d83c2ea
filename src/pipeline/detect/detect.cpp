/*
 * Turns a transcript into candidate moments by asking a language model about overlapping runs of
 * segments. LlmClipDetector::detect writes the system prompt first, since its length lowers the
 * chunk budget, then plans the chunks, settles the worker count and opens the model. detect_chunks
 * sends the requests, and parse_candidates maps the segment numbers in an answer back to
 * milliseconds. The workers share one Findings total behind a mutex and one Stragglers object that
 * sorts failures into skipped chunks and ended runs. Moments found twice in an overlap are not
 * merged here.
 */
#include "pipeline/detect/detect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/excerpt.h"
#include "base/saturate.h"
#include "base/text.h"
#include "config/calibration.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/should_stop.h"
#include "json/record.h"
#include "pipeline/captions/text_clean.h"
#include "pipeline/detect/clips_schema.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::pipeline::detect {

// One item of the model's answer.
struct RawClip {
    // Signed, so that a negative number from the model can be read and then counted as outside.
    std::int64_t start_seg = 0;
    std::int64_t end_seg = 0;
    std::string title;
    std::string reason;
};

struct RawClips {
    std::vector<RawClip> clips;
};

}  // namespace vorlane::pipeline::detect

namespace vorlane::json {

// The keys must match those clips_schema asks for. The strict read reaches this record through
// RawClips, while salvage reads single items with it.
template <>
struct Record<pipeline::detect::RawClip> {
    using S = pipeline::detect::RawClip;
    static constexpr std::string_view name = "RawClip";
    static constexpr auto fields = std::make_tuple(field("start_seg", &S::start_seg), field("end_seg", &S::end_seg),
                                                   field("title", &S::title), field("reason", &S::reason));
};

template <>
struct Record<pipeline::detect::RawClips> {
    using S = pipeline::detect::RawClips;
    static constexpr std::string_view name = "RawClips";
    static constexpr auto fields = std::make_tuple(field("clips", &S::clips));
};

}  // namespace vorlane::json

namespace vorlane::pipeline::detect {

namespace {

// 900,000 ms; a moment of exactly this length is still kept.
constexpr std::int64_t kMaxMomentMs = kMaxMomentSecs * 1000;

// The complete items of a damaged answer, scanning from its first "[";
// strings are skipped, so braces inside titles do not count.
std::vector<RawClip> salvage(std::string_view answer) {
    std::vector<RawClip> out;
    // Starting behind the bracket leaves the outer object's brace out of the depth, so an item
    // opens at depth 0. Without a bracket there is nothing to salvage.
    const std::size_t open = answer.find('[');
    if (open == std::string_view::npos) return out;
    int depth = 0;
    bool started = false;
    bool in_string = false;
    std::size_t object_start = 0;
    for (std::size_t i = open + 1; i < answer.size(); ++i) {
        const char c = answer[i];
        if (in_string) {
            // Steps over the escaped character as well, so an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            if (depth == 0) {
                object_start = i;
                started = true;
            }
            ++depth;
        } else if (c == '}') {
            // This brace closes an object nested inside an item, so the item itself goes on.
            if (depth >= 2) {
                --depth;
                continue;
            }
            // An item that does not read as a RawClip is dropped and the scan goes on. An item cut
            // off before its closing brace never gets here: [{A}, {B gives A alone. A stray
            // closing brace finds started false and is ignored.
            if (started) {
                if (auto item = json::read_text<RawClip>(answer.substr(object_start, i - object_start + 1)))
                    out.push_back(std::move(*item));
            }
            depth = 0;
            started = false;
        } else if (c == ']' && depth == 0) {
            // The end of the array; text after it is not scanned. A bracket inside an item has a
            // depth above 0 and does not stop the loop.
            break;
        }
    }
    return out;
}

// The limit counts characters but resize takes bytes, so prefix_bytes converts between them.
// trim_end returns a view into the local title, which is why the result is copied into a new
// string.
std::string cut_title(std::string title) {
    if (text::char_count(title) <= static_cast<std::size_t>(kMaxTitleChars)) return title;
    title.resize(text::prefix_bytes(title, kMaxTitleChars));
    return std::string(trim_end(title));
}

// Keeps the shorter of `shortest` and `ms`; 0 in `shortest` is none yet.
void keep_shortest(std::int64_t& shortest, std::int64_t ms) { shortest = shortest > 0 ? std::min(shortest, ms) : ms; }

}  // namespace

// With the default settings and a system prompt of 4,000 characters, 2048 + 1000 + 272 = 3320
// tokens are used, 13064 remain and the cap brings that to 8000. With a context of 4096 just 776
// would remain, which is raised to 1024. The sums saturate and the subtraction is guarded, because
// unsigned values would wrap round.
std::size_t chunk_budget(const DetectConfig& config, std::size_t system_chars) {
    const std::size_t used = sat::add_unsigned(sat::add_unsigned(config.output_reserve_tokens, system_chars / 4), 272);
    const std::size_t room = config.context_tokens > used ? config.context_tokens - used : 0;
    return std::max<std::size_t>(std::min(room, config.chunk_cap_tokens), 1024);
}

// For 20 segments costing 100 each, a budget of 1000 and an overlap of 0.15, the chunks are [0,
// 10), [8, 18) and [16, 20): round(1.5) = 2 segments are repeated each time.
std::vector<Chunk> plan_chunks(const std::vector<std::size_t>& costs, std::size_t budget, float overlap) {
    std::vector<Chunk> chunks;
    const std::size_t n = costs.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        std::size_t sum = 0;
        while (end < n) {
            sum = sat::add_unsigned(sum, costs[end]);
            // The test on end lets a first segment over the budget in; otherwise the chunk would
            // be empty and the outer loop would never advance.
            if (end > start && sum > budget) break;
            ++end;
        }
        chunks.push_back({start, end});
        // Stepping back from here would add a last chunk made up of segments already covered.
        if (end == n) break;
        const float wanted = overlap * static_cast<float>(end - start);
        // A negative overlap counts as none; cast to an unsigned type it would become a huge step.
        const auto back = static_cast<std::size_t>(std::max(0L, std::lround(wanted)));
        const std::size_t next = back > end ? 0 : end - back;
        // Keeps the start moving forward: a chunk of one segment with an overlap of 1 would
        // otherwise be planned again without end.
        start = next > start ? next : end;
    }
    return chunks;
}

// Counts are summed, while the two lengths keep their extremes. A shortest_long_ms of 0 means the
// other side had no long moment, so it is passed over rather than taken as the new minimum.
void Findings::add(const Findings& other) {
    moments += other.moments;
    outside += other.outside;
    too_short += other.too_short;
    longest_short_ms = std::max(longest_short_ms, other.longest_short_ms);
    too_long += other.too_long;
    if (other.shortest_long_ms > 0) keep_shortest(shortest_long_ms, other.shortest_long_ms);
    cut_off += other.cut_off;
    answers += other.answers;
}

Result<std::vector<domain::ClipCandidate>> parse_candidates(std::string_view answer,
                                                            const domain::transcript::Transcript& transcript,
                                                            std::int64_t min_ms, Findings* findings) {
    std::vector<RawClip> clips;
    if (auto strict = json::read_text<RawClips>(answer)) {
        clips = std::move(strict->clips);
    } else {
        // The strict error is kept for the message in case the salvage finds nothing either. That
        // early return leaves the caller's findings untouched.
        clips = salvage(answer);
        if (clips.empty())
            return unexpected(Error::detect("model returned invalid clip JSON: " + excerpt(strict.error().message, 200) + ": " +
                                            excerpt(answer)));
    }

    Findings found;
    found.moments = clips.size();
    std::vector<domain::ClipCandidate> out;
    const auto& segments = transcript.segments;
    const auto last = static_cast<std::int64_t>(segments.size()) - 1;
    for (RawClip& clip : clips) {
        // A moment is outside when either number is negative or both lie past the end. With 10
        // segments, 8 to 14 is clamped to 8 to 9, while 12 to 14 is dropped. For an empty
        // transcript last is -1, so no item gets as far as the indexing below.
        if (clip.start_seg < 0 || clip.end_seg < 0 || std::min(clip.start_seg, clip.end_seg) > last) {
            ++found.outside;
            continue;
        }
        const std::int64_t a = std::min(clip.start_seg, last);
        const std::int64_t b = std::min(clip.end_seg, last);
        const auto first = static_cast<std::size_t>(std::min(a, b));
        const auto final = static_cast<std::size_t>(std::max(a, b));
        const std::int64_t start_ms = segments[first].start_ms;
        const std::int64_t end_ms = segments[final].end_ms;
        const std::int64_t duration = end_ms - start_ms;
        // The second test matters when min_ms is 0: an empty or backward time span must still be
        // dropped. Such a span enters the longest length as 0.
        if (duration < min_ms || duration <= 0) {
            ++found.too_short;
            found.longest_short_ms = std::max(found.longest_short_ms, std::max<std::int64_t>(duration, 0));
            continue;
        }
        if (duration > kMaxMomentMs) {
            ++found.too_long;
            keep_shortest(found.shortest_long_ms, duration);
            continue;
        }
        out.push_back({start_ms, end_ms, cut_title(std::move(clip.title)), std::move(clip.reason)});
        // Items after the twelfth kept one are not examined, though they are already counted in
        // moments.
        if (out.size() == static_cast<std::size_t>(kMaxMoments)) break;
    }
    if (findings) findings->add(found);
    return out;
}

// Names just the first reason that applies, even when several counts are set, for example "no
// clips: too short: 3 moments under the shortest clip length of 15 s, the longest 9000 ms". As the
// user message is read back from this text, a change of wording must be matched there.
Error nothing_kept(const Findings& findings, std::uint32_t min_secs) {
    std::string text(kNoClips);
    if (findings.too_short > 0)
        text += "too short: " + std::to_string(findings.too_short) +
                " moments under the shortest clip length of " + std::to_string(min_secs) + " s, the longest " +
                std::to_string(findings.longest_short_ms) + " ms";
    else if (findings.too_long > 0)
        text += "too long: " + std::to_string(findings.too_long) + " moments over the longest moment length of " +
                std::to_string(kMaxMomentSecs) + " s, the shortest " + std::to_string(findings.shortest_long_ms) +
                " ms";
    else if (findings.outside > 0)
        text += "outside the transcript: " + std::to_string(findings.outside) + " moments";
    else if (findings.cut_off > 0)
        text += "cut off at the token limit: " + std::to_string(findings.cut_off) + " of " +
                std::to_string(findings.answers) + " answers";
    else
        text += "no moments in the model's answers";
    return Error::detect(std::move(text));
}

// The words are searched too, so a segment with a blank text but a spoken word counts as speech.
bool has_speech(const domain::transcript::Transcript& transcript) {
    using captions::has_alphanumeric;
    return std::any_of(transcript.segments.begin(), transcript.segments.end(), [](const auto& segment) {
        return has_alphanumeric(segment.text) ||
               std::any_of(segment.words.begin(), segment.words.end(),
                           [](const auto& w) { return has_alphanumeric(w.word); });
    });
}

Error no_speech() { return Error::detect(std::string(kNoClips) + "no speech in the transcript"); }

namespace {

// The hosted model's "max_output_tokens" end, which its client has already
// retried with a larger allowance.
bool cut_off_failure(const Error& error) {
    const Error::OpenAi* failure = error.openai_error();
    return failure != nullptr && failure->failure.kind == OpenAiFailure::Kind::Truncated;
}

}  // namespace

Result<Detection> detect_chunks(const clients::llm::TextLlm& llm, std::uint64_t workers,
                                const domain::transcript::Transcript& transcript, const Labels& labels,
                                const std::string& system, const std::vector<Chunk>& chunks,
                                const DetectConfig& config, const Progress& progress) {
    const nlohmann::json schema = clips_schema();
    const std::int64_t min_ms = static_cast<std::int64_t>(config.min_secs) * 1000;
    parallel::Stragglers stragglers;
    std::mutex findings_mutex;
    Findings findings;
    auto mapped = parallel::map_ordered<domain::ClipCandidate>(
        chunks, workers, progress, [&](const Chunk& chunk) -> Result<std::vector<domain::ClipCandidate>> {
            const std::string user = build_user_prompt(transcript, labels, chunk.start, chunk.end);
            // Belongs to this request alone, so parsing needs no lock; it is merged into the
            // shared total below.
            Findings found;
            Result<std::vector<domain::ClipCandidate>> result;
            if (auto answer = llm.answer(system, user, schema, config.output_reserve_tokens)) {
                ++found.answers;
                result = parse_candidates(answer->text, transcript, min_ms, &found);
                // A cut before the first whole item leaves nothing to read:
                // the limit, not the model's judgement, ended the answer.
                if (answer->cut_off && (!result || found.moments == 0)) {
                    // Replacing a parse error with an empty list keeps a cut answer from counting
                    // as a failed chunk.
                    ++found.cut_off;
                    result = std::vector<domain::ClipCandidate>{};
                }
            } else if (cut_off_failure(answer.error())) {
                // Treated like a cut answer with no whole item, so both kinds of model give the
                // same findings.
                ++found.answers;
                ++found.cut_off;
                result = std::vector<domain::ClipCandidate>{};
            } else {
                result = unexpected(std::move(answer).error());
            }
            {
                // Held for the merge alone, so workers do not wait for each other's requests.
                std::lock_guard lock(findings_mutex);
                findings.add(found);
            }
            return stragglers.absorb(std::move(result));
        });
    // A stop ends the requests in flight, whatever each of them then reports.
    if (config::should_stop()) return unexpected(parallel::interrupted());
    // Failures that were not absorbed as skipped chunks end the run here.
    auto found = TRY(std::move(mapped));
    // Comes after the mapping, since only then is it known whether every chunk was lost; that is
    // an error and not an empty result.
    TRY(stragglers.check());
    if (stragglers.failures() > 0)
        std::fprintf(stderr, "[detect] %llu/%zu chunks failed and were skipped\n",
                     static_cast<unsigned long long>(stragglers.failures()), chunks.size());
    if (findings.cut_off > 0)
        std::fprintf(stderr, "[detect] %llu/%zu answers were cut off at the token limit (%u tokens)\n",
                     static_cast<unsigned long long>(findings.cut_off), chunks.size(), config.output_reserve_tokens);
    return Detection{std::move(found), findings};
}

Result<Detection> LlmClipDetector::detect(const domain::transcript::Transcript& transcript, const Labels& labels,
                                          const Genders& genders, const DetectConfig& config,
                                          const Progress& progress) {
    // Returns before the model is opened; with no segments there would be no chunk to send.
    if (transcript.segments.empty()) return Detection{};
    const std::string system = build_system_prompt(config, transcript.language, any_label(labels), genders);

    std::vector<std::size_t> costs;
    costs.reserve(transcript.segments.size());
    for (const auto& segment : transcript.segments) costs.push_back(segment_token_cost(segment));
    const std::vector<Chunk> chunks =
        plan_chunks(costs, chunk_budget(config, text::char_count(system)), config.overlap);

    const std::uint64_t fallback = clients::llm::calibrated_slots(model_, config::calibration::detect(), 2);
    const std::uint64_t count = parallel::workers_from_env(config::env::DETECT_WORKERS, fallback);
    // More workers than chunks would have nothing to do. The bound of 65,536 also keeps the cast
    // to 32 bits from losing digits.
    const auto cap = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, chunks.size(), 1u << 16}));
    const bool gpu_off = config::gpu::truthy(config::env::DETECT_DISABLE_GPU);
    const clients::llm::StageLlm stage =
        TRY(shared_.stage(model_, {config.context_tokens, std::max<std::uint32_t>(cap, 1), gpu_off}, cache_key_));
    // The stage may allow fewer workers than were asked for; at least one is needed to send the
    // requests.
    const std::uint64_t workers =
        std::max<std::uint64_t>(std::min<std::uint64_t>(stage.max_workers(cap), chunks.size()), 1);
    // Declared after the stage, so the handle is destroyed before it, once the requests have
    // ended.
    const clients::llm::TextLlmHandle llm = stage.handle();
    return detect_chunks(*llm, workers, transcript, labels, system, chunks, config, progress);
}

}  // namespace vorlane::pipeline::detect
