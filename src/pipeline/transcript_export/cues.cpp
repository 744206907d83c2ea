/*
 * Builds subtitle cues in three stages: segments become timed items, items are joined greedily
 * into an open cue until a limit is hit, and a last pass settles the end times once each cue's
 * successor is known. The SRT and WebVTT entry points share this path and differ only in the
 * budget function that says how long an open cue's text may grow. Line wrapping is a separate step
 * on a cue's text and does not affect the grouping.
 */
#include "pipeline/transcript_export/cues.h"

#include <algorithm>
#include <limits>

#include "base/saturate.h"
#include "base/text.h"

namespace vorlane::pipeline::transcript_export::cues {

namespace {

using vorlane::text::char_count;

// start + duration x part / total with the fraction dropped (part <= total,
// duration >= 0), without forming the product, which may exceed 64 bits.
std::int64_t share(std::int64_t start, std::int64_t duration, std::size_t part, std::size_t total) {
    const auto d = static_cast<std::uint64_t>(duration);
    // Splitting the duration into quotient and remainder keeps the result exact: 1000 x 2 / 3 is
    // 333 x 2 + 1 x 2 / 3 = 666. With part equal to total it yields the full duration, so the last
    // run ends where the segment does. The total must not be zero.
    const std::uint64_t offset = d / total * part + d % total * part / total;
    return sat::add(start, static_cast<std::int64_t>(offset));
}

// White space a line may break at: every Unicode white space but the
// no-break spaces.
bool breakable_space(char32_t c) {
    return vorlane::text::is_white_space(c) && c != U'\u00A0' && c != U'\u2007' && c != U'\u202F';
}

// The words of a text split at breakable white space, as [begin, end) byte
// offsets; a no-break space stays inside its word.
std::vector<std::pair<std::size_t, std::size_t>> breakable_words(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t begin = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const vorlane::text::Decoded d = vorlane::text::decode_at(text, at);
        // An ill-formed byte never counts as a space, so it stays inside the word around it.
        const bool space = d.valid && breakable_space(d.code_point);
        if (space && begin != std::string_view::npos) {
            out.emplace_back(begin, at);
            begin = std::string_view::npos;
        } else if (!space && begin == std::string_view::npos) {
            begin = at;
        }
        at += d.length;
    }
    if (begin != std::string_view::npos) out.emplace_back(begin, text.size());
    return out;
}

void untimed_items(const model::DocSegment& segment, std::vector<Item>& out) {
    // Runs of whole words, each the text as it stands between its first and
    // last word (inner white space kept).
    const std::string_view text = segment.text;
    std::vector<std::string> runs;
    std::size_t run_begin = 0;
    for (const auto& [begin, end] : breakable_words(text)) {
        // Measured from the run's first word to the end of this one, so inner white space counts
        // towards the limit. The run is cut afresh from the source text each time, which keeps
        // that white space as it was.
        if (!runs.empty() && char_count(text.substr(run_begin, end - run_begin)) <= kItemChunkChars) {
            runs.back() = std::string(text.substr(run_begin, end - run_begin));
        } else {
            runs.emplace_back(text.substr(begin, end - begin));
            run_begin = begin;
        }
    }
    // A segment that ends before it starts gets duration zero, which puts all its runs at its
    // start.
    const std::int64_t duration = std::max<std::int64_t>(0, sat::sub(segment.end_ms, segment.start_ms));
    std::vector<std::size_t> lengths;
    std::size_t total = 0;
    for (const std::string& run : runs) {
        lengths.push_back(char_count(run));
        total += lengths.back();
    }
    total = std::max<std::size_t>(total, 1);
    std::size_t before = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t after = before + lengths[i];
        // One run's end and the next one's start come from the same fraction, so runs meet without
        // gap or overlap. Runs of 80 and 20 characters in a segment from 1000 to 5000 ms get 1000
        // to 4200 and 4200 to 5000.
        out.push_back(Item{.text = std::move(runs[i]),
                           .speaker = segment.speaker,
                           .start_ms = share(segment.start_ms, duration, before, total),
                           .end_ms = share(segment.start_ms, duration, after, total)});
        before = after;
    }
}

// A cue whose text has at least 42 characters and ends a sentence.
bool finished(std::string_view text) {
    if (char_count(text) < kSentenceChars) return false;
    const std::string_view trimmed = vorlane::text::trim(text);
    for (std::string_view end : {".", "!", "?", ":", ";", "\u2026"})
        if (trimmed.ends_with(end)) return true;
    return false;
}

// The text budget of an open cue: how many characters its text may reach.
using Budget = std::size_t (*)(const model::Doc&, const Cue&, bool labels);

std::size_t srt_budget(const model::Doc& doc, const Cue& cue, bool labels) {
    if (!labels || !cue.show_label || !cue.speaker) return kCueChars;
    // "<name>: " shares the line with the text.
    const std::size_t name = char_count(doc.speaker_name(*cue.speaker));
    // The sizes are unsigned, so the subtraction below would wrap round for a long name. A budget
    // of 0 lets nothing join, and the cue keeps its first item alone. A name of 10 characters
    // leaves 72.
    if (name + 2 > kCueChars) return 0;
    return kCueChars - 2 - name;
}

std::size_t vtt_budget(const model::Doc&, const Cue&, bool) { return kCueChars; }

std::vector<Cue> build_with(const model::Doc& doc, bool labels, Budget budget) {
    std::vector<Cue> cues;
    std::optional<Cue> open;
    // The latest end of all items so far, across cues: pauses are measured
    // from it, so words of an overlapping speaker do not count as a pause.
    std::int64_t latest_end = std::numeric_limits<std::int64_t>::min();

    auto open_cue = [&](Item& item) {
        // Compares with the last closed cue, so the cue before must already be in the list when
        // this runs.
        const bool show = cues.empty() || cues.back().speaker != item.speaker;
        open = Cue{.text = std::move(item.text),
                   .speaker = item.speaker,
                   .start_ms = item.start_ms,
                   .end_ms = item.end_ms,
                   .show_label = show};
        // If one speaker talks from 0 to 5000 and another has words at 1000 to 2000 and from 5500,
        // the second speaker's pause counts as 500 ms, not 3500.
        latest_end = std::max(latest_end, item.end_ms);
    };

    for (Item& item : items(doc.segments)) {
        if (!open) {
            open_cue(item);
            continue;
        }
        std::string joined;
        // The order matters: the joined text is built only after the cheaper tests pass, and its
        // length is taken after joining so that any separator counts. Whenever joins is true,
        // joined has been filled and can be moved below. The sentence test looks at the text
        // before this item, so the item that ends a sentence still belongs to the cue.
        const bool joins = item.speaker == open->speaker && sat::sub(item.start_ms, latest_end) <= kMaxPauseMs &&
                           sat::sub(item.end_ms, open->start_ms) <= kMaxCueMs &&
                           char_count(joined = model::join_words(open->text, item.text)) <=
                               budget(doc, *open, labels) &&
                           !finished(open->text);
        if (joins) {
            open->text = std::move(joined);
            open->end_ms = std::max(open->end_ms, item.end_ms);
            latest_end = std::max(latest_end, item.end_ms);
        } else {
            cues.push_back(std::move(*open));
            open_cue(item);
        }
    }
    if (open) cues.push_back(std::move(*open));

    for (std::size_t i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        // Lengthen first, then cut at the next cue, then keep the end from preceding the start. A
        // cue from 2000 to 2300 is stretched to 3000 and cut to 2600 if the next begins there; if
        // the next begins at 1800, it ends at 2000, with no length.
        cue.end_ms = std::max(cue.end_ms, sat::add(cue.start_ms, kMinCueMs));
        if (i + 1 < cues.size()) cue.end_ms = std::min(cue.end_ms, cues[i + 1].start_ms);
        cue.end_ms = std::max(cue.end_ms, cue.start_ms);
    }
    return cues;
}

}  // namespace

std::vector<Item> items(const std::vector<model::DocSegment>& segments) {
    std::vector<Item> out;
    for (const model::DocSegment& segment : segments) {
        if (segment.words.empty()) {
            untimed_items(segment, out);
            continue;
        }
        for (const model::DocWord& word : segment.words) {
            const bool timed = word.start_ms < word.end_ms;
            out.push_back(Item{.text = word.text,
                               .speaker = segment.speaker,
                               .start_ms = timed ? word.start_ms : segment.start_ms,
                               .end_ms = timed ? word.end_ms : segment.end_ms});
        }
    }
    return out;
}

std::vector<Cue> build(const model::Doc& doc, bool labels) { return build_with(doc, labels, srt_budget); }

std::vector<Cue> build_vtt(const model::Doc& doc) { return build_with(doc, false, vtt_budget); }

std::string wrap(std::string_view text) {
    const std::size_t length = char_count(text);
    if (length <= kLineChars) return std::string(text);
    const std::size_t middle = length / 2;

    struct Space {
        std::size_t byte = std::string_view::npos;
        std::size_t distance = std::numeric_limits<std::size_t>::max();
    };
    Space fitting, nearest;
    std::size_t position = 0;  // in characters
    for (std::size_t i = 0; i < text.size(); i += vorlane::text::decode_at(text, i).length) {
        if (text[i] == ' ') {
            const std::size_t distance = position > middle ? position - middle : middle - position;
            if (distance < nearest.distance) nearest = {i, distance};
            // The space itself belongs to neither line, hence the extra 1. For 60 characters,
            // positions 17 to 42 fit; above 85 none can, and the nearest space is used.
            if (position <= kLineChars && length - position - 1 <= kLineChars && distance < fitting.distance)
                fitting = {i, distance};
        }
        ++position;
    }
    const std::size_t at = fitting.byte != std::string_view::npos ? fitting.byte : nearest.byte;
    if (at == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, at));
    out += '\n';
    out.append(text.substr(at + 1));
    return out;
}

}  // namespace vorlane::pipeline::transcript_export::cues
