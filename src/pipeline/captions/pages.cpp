#include "pipeline/captions/pages.h"

#include "base/text.h"
#include "pipeline/captions/text_clean.h"

#include <algorithm>
#include <optional>

namespace vorlane::pipeline::captions {
namespace {

// Silences trimmed off a word's head shorter than this keep the word.
constexpr std::int64_t kMinWordMs = 80;
// A silence starting later than this after the word start is not a head.
constexpr std::int64_t kHeadSilenceMs = 250;
// Longest pause inside a page, and longest gap closed between pages.
constexpr std::int64_t kMaxPauseMs = 1000;
constexpr std::size_t kMaxWordsPerPage = 4;

// Finds the silences that touch a word. The running maximum of the span
// ends tells which spans ended before a word starts, however the spans
// overlap: those are skipped. Words mostly come in time order, so the first
// span to look at is found by walking on from the previous word's; a word
// that goes back in time is found by bisection.
class SilenceIndex {
public:
    explicit SilenceIndex(std::span<const domain::peaks::SilenceSpan> spans) : spans_(spans) {
        max_end_.reserve(spans.size());
        std::int64_t running = INT64_MIN;
        for (const auto& span : spans) {
            running = std::max(running, span.end_ms);
            max_end_.push_back(running);
        }
    }

    // Trims [s, e] against the silences, in place.
    void trim(std::int64_t& s, std::int64_t& e) {
        if (s < last_start_) {
            first_ = static_cast<std::size_t>(std::upper_bound(max_end_.begin(), max_end_.end(), s) - max_end_.begin());
        } else {
            while (first_ < max_end_.size() && max_end_[first_] <= s) ++first_;
        }
        last_start_ = s;
        for (std::size_t i = first_; i < spans_.size(); ++i) {
            const std::int64_t a = spans_[i].start_ms;
            const std::int64_t b = spans_[i].end_ms;
            if (a >= e) break;
            if (b <= s) continue;
            if (a <= s && b >= e) continue;
            if (b <= e - kMinWordMs && a <= s + kHeadSilenceMs) s = b;
            if (b >= e) e = std::min(e, std::max(a, s + kMinWordMs));
        }
    }

private:
    std::span<const domain::peaks::SilenceSpan> spans_;
    std::vector<std::int64_t> max_end_;
    std::size_t first_ = 0;              // the first span whose running end lies after last_start_
    std::int64_t last_start_ = INT64_MIN;
};

// Finds the first kept range holding a source time. Ranges that ascend
// without overlapping are searched from the previous answer (or by
// bisection); any other list is scanned.
class RangeIndex {
public:
    explicit RangeIndex(std::span<const domain::TimeRange> ranges) : ranges_(ranges) {
        offsets_.reserve(ranges.size());
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            offsets_.push_back(offset);
            offset += std::max<std::int64_t>(0, ranges[k].end_ms - ranges[k].start_ms);
            if (k > 0 && ranges[k].start_ms < ranges[k - 1].end_ms) ordered_ = false;
            if (ranges[k].end_ms < ranges[k].start_ms) ordered_ = false;
        }
    }

    std::optional<std::size_t> find(std::int64_t t) {
        if (ordered_) {
            // The first range ending after t is the only candidate; as with
            // the silences, walk on from the previous answer when t grows.
            if (t < last_t_) {
                next_ = static_cast<std::size_t>(
                    std::upper_bound(ranges_.begin(), ranges_.end(), t,
                                     [](std::int64_t v, const domain::TimeRange& r) { return v < r.end_ms; }) -
                    ranges_.begin());
            } else {
                while (next_ < ranges_.size() && ranges_[next_].end_ms <= t) ++next_;
            }
            last_t_ = t;
            if (next_ == ranges_.size() || ranges_[next_].start_ms > t) return std::nullopt;
            return next_;
        }
        for (std::size_t k = 0; k < ranges_.size(); ++k)
            if (ranges_[k].start_ms <= t && t < ranges_[k].end_ms) return k;
        return std::nullopt;
    }

    const domain::TimeRange& range(std::size_t k) const { return ranges_[k]; }
    std::int64_t offset(std::size_t k) const { return offsets_[k]; }

private:
    std::span<const domain::TimeRange> ranges_;
    std::vector<std::int64_t> offsets_;
    bool ordered_ = true;
    std::size_t next_ = 0;  // the first range ending after last_t_
    std::int64_t last_t_ = INT64_MIN;
};

// (s + e) / 2 truncated toward zero, without overflow.
std::int64_t midpoint(std::int64_t s, std::int64_t e) {
    __extension__ using Wide = __int128;
    return static_cast<std::int64_t>((static_cast<Wide>(s) + static_cast<Wide>(e)) / 2);
}

}  // namespace

std::vector<domain::plan::PlanPage> plan_pages(const domain::transcript::Transcript& transcript,
                                               std::span<const domain::TimeRange> kept,
                                               std::span<const domain::peaks::SilenceSpan> silences) {
    SilenceIndex silence_index(silences);
    RangeIndex ranges(kept);

    // Pages are built in place as plan pages: `end_ms` holds the largest word
    // end seen so far and `start_ms` is set from the first word at the end.
    std::vector<domain::plan::PlanPage> pages;
    struct Placed {
        std::size_t segment = 0;
        std::size_t range = 0;
    };
    std::optional<Placed> last;

    for (std::size_t j = 0; j < transcript.segments.size(); ++j) {
        for (const auto& word : transcript.segments[j].words) {
            const std::string_view trimmed = text::trim(word.word);
            if (trimmed.empty()) continue;

            if (!has_alphanumeric(trimmed)) {
                if (last && last->segment == j && !pages.empty()) pages.back().words.back().text += trimmed;
                continue;
            }

            std::int64_t s = word.start_ms;
            std::int64_t e = word.end_ms;
            silence_index.trim(s, e);

            const auto k = ranges.find(midpoint(s, e));
            if (!k) continue;
            const domain::TimeRange& range = ranges.range(*k);
            const std::int64_t start_tl = ranges.offset(*k) + std::max(s, range.start_ms) - range.start_ms;
            const std::int64_t end_tl = ranges.offset(*k) + std::min(e, range.end_ms) - range.start_ms;
            if (end_tl <= start_tl) continue;

            const bool joins = last && last->segment == j && last->range == *k && !pages.empty() &&
                               pages.back().words.size() < kMaxWordsPerPage &&
                               start_tl - pages.back().words.back().end_ms <= kMaxPauseMs;
            if (!joins) {
                pages.push_back(domain::plan::PlanPage{.end_ms = end_tl});
                pages.back().words.reserve(kMaxWordsPerPage);
            }
            domain::plan::PlanPage& page = pages.back();
            page.words.push_back(domain::plan::PlanWord{std::string(trimmed), start_tl, end_tl});
            page.end_ms = std::max(page.end_ms, end_tl);
            last = Placed{j, *k};
        }
    }

    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].start_ms = pages[i].words.front().start_ms;
        if (i + 1 < pages.size()) {
            const std::int64_t next_start = pages[i + 1].words.front().start_ms;
            if (next_start - pages[i].end_ms <= kMaxPauseMs) pages[i].end_ms = next_start;
        }
    }
    return pages;
}

}  // namespace vorlane::pipeline::captions
