/*
 * Turns candidate moments into edit plans by asking a language model which transcript segments to
 * keep and checking what it answers. LlmClipEditor::edit drops near-duplicate moments, settles the
 * number of workers and builds one catalog, prompt and schema for the run. edit_moments then sends
 * a request per moment, and parse_edit turns the answer into ranges, merges and caps them, or
 * gives way to fallback_plan. Times are source milliseconds, and segment numbers count from the
 * start of the whole transcript, not of the moment. The b-roll limit comes last because it spans
 * all plans.
 */
#include "pipeline/edit/edit.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <span>

#include "base/text.h"
#include "config/calibration.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/should_stop.h"
#include "json/record.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::pipeline::edit {

// The model's answer; "analysis" and "because" are read by nobody.
struct RawRange {
    // Signed, so that a negative number in an answer can be recognised and skipped instead of
    // wrapping to a huge index.
    std::int64_t start_seg = 0;
    std::int64_t end_seg = 0;
    // Without these words the range runs to the outer edges of its segments.
    std::optional<std::string> start_word;
    std::optional<std::string> end_word;
};

// The first number is a position in Catalog::broll_items, the second a transcript segment whose
// start places the insert.
struct RawBroll {
    std::int64_t catalog = 0;
    std::int64_t near_seg = 0;
};

// An optional part without a value does not cost the moment its plan; parse_edit leaves that one
// decision at its default.
struct RawPlan {
    std::vector<RawRange> segments;
    std::optional<std::int64_t> music;
    std::optional<std::vector<std::int64_t>> emphasis;
    std::optional<std::int64_t> color;
    std::optional<std::vector<RawBroll>> broll;
};

}  // namespace vorlane::pipeline::edit

namespace vorlane::json {

// These specialisations have to come before parse_edit, whose json::read_text<RawPlan> depends on
// them. They must sit in the namespace of the template or one enclosing it, which is why the edit
// namespace is closed and reopened around them.
template <>
struct Record<pipeline::edit::RawRange> {
    using S = pipeline::edit::RawRange;
    static constexpr std::string_view name = "RawRange";
    static constexpr auto fields = std::make_tuple(field("start_seg", &S::start_seg), field("end_seg", &S::end_seg),
                                                   field("start_word", &S::start_word),
                                                   field("end_word", &S::end_word));
};

template <>
struct Record<pipeline::edit::RawBroll> {
    using S = pipeline::edit::RawBroll;
    static constexpr std::string_view name = "RawBroll";
    static constexpr auto fields = std::make_tuple(field("catalog", &S::catalog), field("near_seg", &S::near_seg));
};

template <>
struct Record<pipeline::edit::RawPlan> {
    using S = pipeline::edit::RawPlan;
    static constexpr std::string_view name = "RawPlan";
    static constexpr auto fields =
        std::make_tuple(field("segments", &S::segments), field("music", &S::music), field("emphasis", &S::emphasis),
                        field("color", &S::color), field("broll", &S::broll));
};

}  // namespace vorlane::json

namespace vorlane::pipeline::edit {

namespace {

using domain::TimeRange;
using domain::transcript::Segment;

// Half-open: with a range of 1000 to 2000, a mark at 1000 counts and one at 2000 does not, since
// the content there is already cut away.
bool inside(const std::vector<TimeRange>& ranges, std::int64_t t) {
    return std::any_of(ranges.begin(), ranges.end(), [t](const TimeRange& r) { return r.start_ms <= t && t < r.end_ms; });
}

// For the plain cut, which has no answer to take a grade from; an automatic choice therefore
// becomes the neutral one.
std::string color_of(const EditConfig& config) { return config.color_effect_auto ? "original" : config.color_effect; }

// The segment index of an answer's number, clamped to [f, g − 1].
std::size_t clamp_seg(std::int64_t value, std::size_t f, std::size_t g) {
    // With f = 10 and g = 14, the number 20 becomes 13 and 3 becomes 10. Needs f < g, as
    // std::clamp is undefined for reversed bounds; kept_ranges tests this before its first call.
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(value, static_cast<std::int64_t>(f), static_cast<std::int64_t>(g) - 1));
}

// The start of the first word of `segment` whose key is `key`.
std::optional<std::int64_t> first_word_start(const Segment& segment, const std::string& key) {
    // The key must already come from word_key, so that "Hello," in the transcript matches "hello"
    // in the answer.
    for (const auto& word : segment.words)
        if (word_key(word.word) == key) return word.start_ms;
    return std::nullopt;
}

// The end of the last word of `segment` whose key is `key`.
std::optional<std::int64_t> last_word_end(const Segment& segment, const std::string& key) {
    // Searched from the back, so the latest of several equal words wins. With the forward search
    // for the start word, this keeps the longest stretch the two words allow.
    for (auto it = segment.words.rbegin(); it != segment.words.rend(); ++it)
        if (word_key(it->word) == key) return it->end_ms;
    return std::nullopt;
}

// The answer's ranges in source milliseconds, in answer order.
std::vector<TimeRange> kept_ranges(const RawPlan& plan, const std::vector<Segment>& segments, std::size_t f,
                                   std::size_t g) {
    std::vector<TimeRange> out;
    // Keeps the clamping and indexing below within the transcript. The empty result sends
    // parse_edit to the plain cut before it indexes any segment itself.
    if (g == 0 || f >= g || g > segments.size()) return out;
    for (const RawRange& range : plan.segments) {
        // A negative number drops the range, while one past the moment is pulled back to its
        // nearest segment.
        if (range.start_seg < 0 || range.end_seg < 0) continue;
        const std::size_t a = clamp_seg(range.start_seg, f, g);
        const std::size_t b = clamp_seg(range.end_seg, f, g);
        TimeRange kept;
        // A reversed answer such as 7 to 4 is read as 4 to 7. Its words are ignored, because they
        // were given for the opposite ends.
        if (a > b) {
            kept = {segments[b].start_ms, segments[a].end_ms};
        } else {
            kept = {segments[a].start_ms, segments[b].end_ms};
            if (range.start_word) {
                const std::string key = word_key(*range.start_word);
                // A word of punctuation alone has an empty key, which would match any transcript
                // entry that is also only punctuation.
                if (!key.empty())
                    if (auto t = first_word_start(segments[a], key)) kept.start_ms = *t;
            }
            if (range.end_word) {
                const std::string key = word_key(*range.end_word);
                if (!key.empty())
                    if (auto t = last_word_end(segments[b], key)) kept.end_ms = *t;
            }
            // The trims can cross when both words lie in one segment: a start word at 5200 and an
            // end word ending at 4800 leave nothing, so the whole segments are kept instead.
            if (kept.start_ms >= kept.end_ms) kept = {segments[a].start_ms, segments[b].end_ms};
        }
        if (kept.end_ms - kept.start_ms >= 1) out.push_back(kept);
    }
    return out;
}

// Sorted by start; overlapping and touching ranges joined.
std::vector<TimeRange> merged(std::vector<TimeRange> ranges) {
    // The joining below looks only at the last range taken, which is enough only when the starts
    // ascend.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start_ms < b.start_ms; });
    std::vector<TimeRange> out;
    for (const TimeRange& r : ranges) {
        // The comparison with <= joins 0–5000 and 5000–8000 into 0–8000. The maximum matters when
        // a range lies inside the previous one: 2000–4000 after 0–9000 must not shorten it to
        // 4000.
        if (!out.empty() && r.start_ms <= out.back().end_ms)
            out.back().end_ms = std::max(out.back().end_ms, r.end_ms);
        else
            out.push_back(r);
    }
    return out;
}

// Where a range cut at `cut` (start < cut) ends: at the end of the last word
// that lies whole inside [start, cut], so that a clip never stops in the
// middle of a word. A segment without word times counts as one word, but a
// cut inside one stays where it is (where its words lie is unknown), as
// does a cut with no word before it.
std::int64_t whole_word_end(std::span<const Segment> segments, std::int64_t start, std::int64_t cut) {
    // Stays empty until a whole word is found, which tells "no word before the cut" apart from a
    // real end time.
    std::optional<std::int64_t> end;
    const auto consider = [&](std::int64_t from, std::int64_t to) {
        // With start 1000 and cut 4000, a word at 3000–3700 qualifies and one at 3800–4300 does
        // not, so the end is 3700. Comparing with the best so far means the words need not be
        // sorted by end.
        if (from >= start && to > start && to <= cut && (!end || to > *end)) end = to;
    };
    for (const Segment& segment : segments) {
        // Relies on segments ordered by start; one out of order would hide those after it.
        if (segment.start_ms > cut) break;
        if (!segment.words.empty()) {
            for (const auto& word : segment.words) consider(word.start_ms, word.end_ms);
        } else if (segment.start_ms < cut && cut < segment.end_ms) {
            // Overrides an end found in earlier segments, since falling back to it would discard
            // speech of unknown extent.
            return cut;
        } else {
            consider(segment.start_ms, segment.end_ms);
        }
    }
    return end.value_or(cut);
}

// Where a range cut at `cut` ends when it must not end before it: at the
// end of the word `cut` falls inside, else at `cut` itself (a pause, or no
// word times).
std::int64_t end_of_word_at(std::span<const Segment> segments, std::int64_t cut) {
    for (const Segment& segment : segments) {
        // Nothing that starts after the cut can contain it, provided the segments are in start
        // order.
        if (segment.start_ms > cut) break;
        // Both comparisons are strict, so a cut exactly on a word's edge stays put. A cut at 4000
        // inside a word at 3800–4300 moves to 4300.
        for (const auto& word : segment.words)
            if (word.start_ms < cut && cut < word.end_ms) return word.end_ms;
    }
    return cut;
}

// The ranges taken in order until max_ms of content; a range that does not
// fit is cut at the end of the last whole word inside the remaining time,
// and such a cut remainder of 3 s or less is not added after other content.
// When ending at that word would leave less than min_ms in all, the range
// ends where the remaining time does, after the word that falls there: a
// fraction of a word over the longest length, rather than an edit below the
// shortest one, which would give way to the plain cut.
std::vector<TimeRange> capped(const std::vector<TimeRange>& ranges, std::int64_t max_ms, std::int64_t min_ms,
                              std::int64_t& total, std::span<const Segment> segments) {
    std::vector<TimeRange> taken;
    total = 0;
    for (const TimeRange& r : ranges) {
        // Can be negative as well as zero in principle, hence the test with <= before any cut is
        // computed from it.
        const std::int64_t remaining = max_ms - total;
        if (remaining <= 0) break;
        const std::int64_t length = r.end_ms - r.start_ms;
        if (length <= remaining) {
            taken.push_back(r);
            total += length;
            continue;
        }
        // With max_ms 60000, 50000 already taken and a range of 100000–115000, 10000 remain and
        // the cut is 110000. If the last whole word ends at 109600, the total becomes 59600.
        const std::int64_t cut = r.start_ms + remaining;
        std::int64_t end = whole_word_end(segments, r.start_ms, cut);
        // Continuing that example with min_ms 58000: a last whole word ending at 107000 would give
        // only 57000, so the word around 110000 is finished instead. If it ends at 110400, the
        // total is 60400. The range's own end stays the limit, so no content outside the answer
        // comes in.
        if (total + (end - r.start_ms) < min_ms) end = std::min(end_of_word_at(segments, cut), r.end_ms);
        // After other content, a cut piece of 3000 ms is added and one of 2999 ms is not. The
        // first piece is taken whatever its length, as there would be nothing else to show.
        if (end - r.start_ms > 2999 || taken.empty()) {
            taken.push_back({r.start_ms, end});
            total += end - r.start_ms;
        }
        // Ranges after a cut one are not tried, even if a short one would fit, so the clip is a
        // run of the earliest kept content.
        break;
    }
    return taken;
}

}  // namespace

// Punctuation inside a word survives: "(Don't!)" becomes "don't". A word without letters or digits
// gives an empty key, which callers must not use for matching.
std::string word_key(std::string_view word) {
    std::string_view w = text::trim(word);
    // Bytes that do not decode count as punctuation, so they are stripped at the edges like it.
    auto alnum_at = [&](std::size_t at) {
        const text::Decoded d = text::decode_at(w, at);
        return d.valid && text::is_letter_or_number(d.code_point);
    };
    std::size_t begin = 0;
    while (begin < w.size() && !alnum_at(begin)) begin += text::decode_at(w, begin).length;
    std::size_t end = begin;
    // The end moves only past a letter or digit, which leaves trailing punctuation out while
    // keeping what stands between letters. Stepping by decoded length keeps multi-byte characters
    // whole.
    for (std::size_t at = begin; at < w.size();) {
        const std::size_t len = text::decode_at(w, at).length;
        if (alnum_at(at)) end = at + len;
        at += len;
    }
    return text::to_lower(w.substr(begin, end - begin));
}

std::vector<domain::ClipCandidate> dedup_moments(const std::vector<domain::ClipCandidate>& candidates,
                                                 float overlap) {
    std::vector<domain::ClipCandidate> order = candidates;
    // Longest first, so a moment is only ever dropped in favour of one at least as long. The
    // stable sort lets the earlier entry win among equals.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return (a.end_ms - a.start_ms) > (b.end_ms - b.start_ms);
    });
    std::vector<domain::ClipCandidate> kept;
    for (const auto& c : order) {
        const bool repeats = std::any_of(kept.begin(), kept.end(), [&](const domain::ClipCandidate& k) {
            // At a limit of 0.5, 0–30000 and 10000–40000 share 20000 of 40000, exactly the limit,
            // and both stay. Moving the second to 9000–39000 gives 21000 of 39000, about 0.54, and
            // it is dropped.
            const std::int64_t inter = std::min(c.end_ms, k.end_ms) - std::max(c.start_ms, k.start_ms);
            const std::int64_t uni = (c.end_ms - c.start_ms) + (k.end_ms - k.start_ms) - inter;
            // Moments that are apart give a negative intersection; the test on the union also
            // keeps zero out of the division.
            if (inter < 1 || uni < 1) return false;
            return static_cast<float>(inter) / static_cast<float>(uni) > overlap;
        });
        if (!repeats) kept.push_back(c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
    return kept;
}

std::span<const Segment> moment_segments(const domain::transcript::Transcript& transcript, SegmentRange range) {
    const std::span<const Segment> all(transcript.segments);
    // Bounds past the transcript shrink to it and a reversed range becomes empty. The span points
    // into the transcript's own segments, which must outlive it.
    const std::size_t first = std::min(range.first, all.size());
    const std::size_t end = std::max(first, std::min(range.end, all.size()));
    return all.subspan(first, end - first);
}

SegmentRange segment_range(const domain::transcript::Transcript& transcript, const domain::ClipCandidate& moment) {
    const auto& segments = transcript.segments;
    const std::size_t n = segments.size();
    std::size_t first = 0;
    // The first segment still running after the moment starts; one that ends exactly at the start
    // is left out.
    for (std::size_t i = 0; i < n; ++i)
        if (segments[i].end_ms > moment.start_ms) {
            first = i;
            break;
        }
    std::size_t stop = n;
    // A segment starting exactly at the moment's end is left out too: segments at 0–4, 4–9 and
    // 9–12 s with a moment of 4–9 s give {1, 2}.
    for (std::size_t i = 0; i < n; ++i)
        if (segments[i].start_ms >= moment.end_ms) {
            stop = i;
            break;
        }
    // A moment inside a pause finds first and stop equal and gets the segment after the pause: 0–4
    // and 6–9 s with a moment of 4.5–5.5 s give {1, 2}. The outer minimum keeps an empty
    // transcript at {0, 0}.
    return {first, std::min(n, std::max(stop, first + 1))};
}

domain::EditedClip fallback_plan(const EditConfig& config, const domain::ClipCandidate& moment,
                                 std::span<const Segment> segments) {
    // A moment whose end precedes its start counts as empty rather than giving a negative length.
    const std::int64_t length = std::max<std::int64_t>(moment.end_ms - moment.start_ms, 0);
    const std::int64_t keep = std::min<std::int64_t>(static_cast<std::int64_t>(config.max_secs) * 1000, length);
    std::int64_t end = moment.start_ms + keep;
    // Only a shortened moment needs a word boundary; otherwise its own end stands.
    if (keep < length) {
        end = whole_word_end(segments, moment.start_ms, moment.start_ms + keep);
        // No word ends between the shortest and the longest length: after
        // the word the shortest length falls in (at it, in a pause).
        const std::int64_t min_ms = std::min<std::int64_t>(static_cast<std::int64_t>(config.min_secs) * 1000, keep);
        // With 15 and 60 s as limits, a last word ending at 12 s and silence until after 60 s, the
        // clip ends at 15 s.
        if (end - moment.start_ms < min_ms)
            end = std::min(end_of_word_at(segments, moment.start_ms + min_ms), moment.end_ms);
    }
    domain::EditedClip plan;
    plan.segments = {{moment.start_ms, end}};
    plan.title = moment.title;
    plan.reason = moment.reason;
    plan.decisions.color_effect = color_of(config);
    plan.decisions.sfx = config.sfx;
    return plan;
}

domain::EditedClip parse_edit(std::string_view answer, const domain::transcript::Transcript& transcript,
                              std::size_t first, std::size_t end, const EditConfig& config,
                              const domain::ClipCandidate& moment, const Catalog& catalog) {
    const auto& segments = transcript.segments;
    const std::size_t f = first, g = end;
    // Cuts look for word ends only among the moment's own segments.
    const std::span<const Segment> covered = moment_segments(transcript, {f, g});
    auto read = json::read_text<RawPlan>(answer);
    if (!read) return fallback_plan(config, moment, covered);
    const RawPlan& plan = *read;

    const std::vector<TimeRange> ranges = kept_ranges(plan, segments, f, g);
    if (ranges.empty()) return fallback_plan(config, moment, covered);
    const std::int64_t min_ms = static_cast<std::int64_t>(config.min_secs) * 1000;
    std::int64_t total = 0;
    // Merging has to precede the cap, or overlapping ranges would use up the allowed length twice.
    const std::vector<TimeRange> taken =
        capped(merged(ranges), static_cast<std::int64_t>(config.max_secs) * 1000, min_ms, total, covered);
    // Tested on the capped total: with min_secs 15, an answer that keeps 12 s is given up
    // entirely, together with its emphasis, b-roll, song and grade.
    if (total < min_ms) return fallback_plan(config, moment, covered);

    domain::EditedClip out;
    out.segments = taken;
    out.title = moment.title;
    out.reason = moment.reason;
    auto& decisions = out.decisions;

    if (plan.emphasis) {
        // Five entries are examined, not five accepted; rejected ones use up their place.
        const std::size_t look = std::min<std::size_t>(plan.emphasis->size(), 5);
        for (std::size_t i = 0; i < look; ++i) {
            const std::int64_t seg = (*plan.emphasis)[i];
            if (seg < 0) continue;
            // The non-empty ranges above prove that f < g and that g lies within the transcript,
            // which this index relies on.
            const std::int64_t t = segments[clamp_seg(seg, f, g)].start_ms;
            // The duplicate search is needed even for distinct numbers, because clamping can send
            // two of them to the same segment.
            if (inside(taken, t) &&
                std::find(decisions.emphasis_ms.begin(), decisions.emphasis_ms.end(), t) == decisions.emphasis_ms.end())
                decisions.emphasis_ms.push_back(t);
        }
        std::sort(decisions.emphasis_ms.begin(), decisions.emphasis_ms.end());
    }

    if (config.broll && plan.broll) {
        // As with emphasis, skipped entries count towards the three.
        const std::size_t look = std::min<std::size_t>(plan.broll->size(), 3);
        for (std::size_t i = 0; i < look; ++i) {
            const RawBroll& b = (*plan.broll)[i];
            if (b.near_seg < 0) continue;
            const std::int64_t t = segments[clamp_seg(b.near_seg, f, g)].start_ms;
            // Catalog numbers are rejected rather than clamped, since the nearest item would be an
            // unrelated asset, while the nearest segment is still close in time.
            if (!inside(taken, t) || b.catalog < 0 ||
                b.catalog >= static_cast<std::int64_t>(catalog.broll_items.size()))
                continue;
            decisions.broll.push_back({catalog.broll_items[static_cast<std::size_t>(b.catalog)].id, t, kBrollMs});
        }
    }

    // A song number outside the list leaves the music unset; without the automatic setting the
    // answer's song is ignored.
    if (music_is_auto(config) && plan.music && *plan.music >= 0 &&
        *plan.music < static_cast<std::int64_t>(catalog.song_items.size()))
        decisions.music_asset_id = catalog.song_items[static_cast<std::size_t>(*plan.music)].id;

    // A missing or out-of-range number keeps the neutral grade.
    if (config.color_effect_auto) {
        decisions.color_effect = "original";
        if (plan.color && *plan.color >= 0 && *plan.color < static_cast<std::int64_t>(kColorGrades.size()))
            decisions.color_effect = std::string(kColorGrades[static_cast<std::size_t>(*plan.color)]);
    } else {
        decisions.color_effect = config.color_effect;
    }
    decisions.sfx = config.sfx;
    return out;
}

// Uses are counted across the plans in their given order, so earlier clips keep theirs. With
// max_uses 2, an asset inserted once in each of three plans disappears from the third.
std::vector<domain::EditedClip> cap_broll_reuse(std::vector<domain::EditedClip> plans, unsigned max_uses) {
    std::map<std::string, unsigned> uses;
    for (auto& plan : plans) {
        auto& inserts = plan.decisions.broll;
        inserts.erase(std::remove_if(inserts.begin(), inserts.end(),
                                     [&](const domain::BrollInsert& b) { return ++uses[b.asset_id] > max_uses; }),
                      inserts.end());
    }
    return plans;
}

Result<std::vector<domain::EditedClip>> edit_moments(const clients::llm::TextLlm& llm, std::uint64_t workers,
                                                     const std::vector<domain::ClipCandidate>& moments,
                                                     const domain::transcript::Transcript& transcript,
                                                     const Labels& labels, const std::string& system,
                                                     const nlohmann::json& schema, const EditConfig& config,
                                                     const Catalog& catalog, const Progress& progress) {
    // One instance for all workers, so its count covers the whole run and check can judge it once
    // the mapping is over.
    parallel::Stragglers stragglers;
    auto mapped = parallel::map_ordered<domain::EditedClip>(
        moments, workers, progress, [&](const domain::ClipCandidate& moment) -> Result<std::vector<domain::EditedClip>> {
            // The same range serves the prompt, the parsing and the plain cut, so a segment number
            // means the same line in each.
            const SegmentRange range = segment_range(transcript, moment);
            const std::string user = build_edit_user_prompt(transcript, labels, range.first, range.end);
            Result<domain::EditedClip> plan = stragglers.absorb(
                llm.complete(system, user, schema, config.max_output_tokens).transform([&](const std::string& answer) {
                    return parse_edit(answer, transcript, range.first, range.end, config, moment, catalog);
                }),
                [&] {
                    return Result<domain::EditedClip>(
                        fallback_plan(config, moment, moment_segments(transcript, range)));
                });
            if (!plan) return unexpected(std::move(plan).error());
            // map_ordered expects a list per item; exactly one plan each keeps the plans aligned
            // with the moments.
            return std::vector<domain::EditedClip>{std::move(*plan)};
        });
    // A stop ends the requests in flight, whatever each of them then reports.
    if (config::should_stop()) return unexpected(parallel::interrupted());
    auto plans = TRY(std::move(mapped));
    // Can fail the run even though each moment has a plan, so it has to come before the plans are
    // handed out.
    TRY(stragglers.check());
    if (stragglers.failures() > 0)
        std::fprintf(stderr, "[edit] %llu/%zu moments fell back to a plain cut\n",
                     static_cast<unsigned long long>(stragglers.failures()), moments.size());
    return plans;
}

Result<std::vector<domain::EditedClip>> LlmClipEditor::edit(const std::vector<domain::ClipCandidate>& candidates,
                                                            const domain::transcript::Transcript& transcript,
                                                            const Labels& labels, const Genders& genders,
                                                            const AssetPools& pools, const EditConfig& config,
                                                            const Progress& progress) {
    // Returns before a model is requested, as there is nothing to ask about.
    if (candidates.empty() || transcript.segments.empty()) return std::vector<domain::EditedClip>{};
    const std::vector<domain::ClipCandidate> moments = dedup_moments(candidates, config.dedup_overlap);

    const std::uint64_t fallback = clients::llm::calibrated_slots(model_, config::calibration::edit(), 4);
    const std::uint64_t count = parallel::workers_from_env(config::env::EDIT_WORKERS, fallback);
    // More workers than moments would idle: a count of 8 with 3 moments gives 3. The fixed bound
    // keeps the value within 32 bits.
    const auto cap = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, moments.size(), 1u << 16}));
    const bool gpu_off = config::gpu::truthy(config::env::EDIT_DISABLE_GPU);
    const clients::llm::StageLlm stage =
        TRY(shared_.stage(model_, {config.context_tokens, std::max<std::uint32_t>(cap, 1), gpu_off}, cache_key_));
    // The stage may allow fewer workers than asked for: 6 wanted and 4 allowed run as 4. The lower
    // bound of 1 keeps the run from having no worker.
    const std::uint64_t workers =
        std::max<std::uint64_t>(std::min<std::uint64_t>(stage.max_workers(cap), moments.size()), 1);
    const clients::llm::TextLlmHandle llm = stage.handle();

    // Prompt, schema and parsing must share this one catalog, because answers name songs and
    // b-roll only by position in it.
    const Catalog catalog = Catalog::build(pools, config);
    const std::string system = build_edit_system_prompt(config, catalog, detect::any_label(labels), genders);
    const nlohmann::json schema = edit_schema(config, catalog);
    auto plans = TRY(edit_moments(*llm, workers, moments, transcript, labels, system, schema, config, catalog, progress));
    // Applied after the workers are done, so that moment order and not the order of finishing
    // decides which inserts stay.
    return cap_broll_reuse(std::move(plans), kMaxBrollUses);
}

}  // namespace vorlane::pipeline::edit
