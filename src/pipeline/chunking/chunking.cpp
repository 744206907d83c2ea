/*
 * Does the planning arithmetic for analysing a recording piece by piece. union_ranges returns the
 * sorted list without overlaps that subtract_ranges needs as its covered argument, and
 * decode_ranges uses the same sort-and-sweep merge with a tolerance. plan_span_chunks cuts work
 * for a worker count like the one worker_count gives. Only the worker counts depend on anything
 * beyond their arguments: the environment, and in worker_count the CPU budget.
 */
#include "pipeline/chunking/chunking.h"

#include <algorithm>
#include <limits>

#include "base/saturate.h"
#include "config/cpu.h"
#include "config/env.h"

namespace vorlane::pipeline::chunking {
namespace {

bool before(const Range& a, const Range& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
}

}  // namespace

std::uint64_t worker_count_with(std::int64_t span_ms, std::int64_t chunk_ms, std::string_view env_name,
                                std::optional<std::uint64_t> cap, std::uint64_t budget) {
    // A forced count wins over everything below, even for an empty span, the cap and the budget.
    if (auto forced = config::env::workers(env_name)) return std::max<std::uint64_t>(*forced, 1);
    if (span_ms < 1) return 1;
    // Division rounds down, so 95,000 ms in chunks of 30,000 makes 3, and a cap of 2 lowers that
    // to 2.
    const auto chunks = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(span_ms / std::max<std::int64_t>(chunk_ms, 1)), 1);
    std::uint64_t limit = budget;
    if (cap) limit = std::min(limit, std::max<std::uint64_t>(*cap, 1));
    return std::max<std::uint64_t>(1, std::min(chunks, limit));
}

std::uint64_t worker_count(std::int64_t span_ms, std::int64_t chunk_ms, std::string_view env_name,
                           std::optional<std::uint64_t> cap) {
    return worker_count_with(span_ms, chunk_ms, env_name, cap, config::cpu::budget());
}

std::vector<Span> plan_span_chunks(const std::vector<Span>& spans, std::uint64_t workers) {
    std::uint64_t total = 0;
    for (const Span& s : spans) total = sat::add_unsigned(total, s.length);
    std::vector<Span> pieces;
    if (total == 0) return pieces;
    const std::uint64_t w = std::max<std::uint64_t>(workers, 1);
    // Rounds up without computing total + w - 1, which could overflow. Two spans of 5 for 3
    // workers give ceil(10 / 3) = 4 and the pieces 4, 1, 4, 1. As total is above 0, a piece is at
    // least 1 and the loop below advances.
    const std::uint64_t piece = total / w + (total % w != 0 ? 1 : 0);
    for (const Span& s : spans) {
        for (std::uint64_t offset = 0; offset < s.length;) {
            const std::uint64_t length = std::min(piece, s.length - offset);
            pieces.push_back({s.start + offset, length});
            offset += length;
        }
    }
    return pieces;
}

std::vector<Range> decode_ranges(const std::vector<Range>& ranges, std::int64_t widen_ms, std::int64_t gap_ms,
                                 std::int64_t duration_ms) {
    std::vector<Range> widened;
    widened.reserve(ranges.size());
    for (const Range& r : ranges) {
        Range w{std::max<std::int64_t>(sat::sub(r.start_ms, widen_ms), 0), sat::add(r.end_ms, widen_ms)};
        if (duration_ms > 0) w.end_ms = std::min(w.end_ms, duration_ms);
        // Emptiness is tested after widening, so an empty range at 2000 widened by 500 stays as
        // 1500 to 2500, while one wholly past the duration goes.
        if (!is_empty(w)) widened.push_back(w);
    }
    std::sort(widened.begin(), widened.end(), before);
    std::vector<Range> merged;
    for (const Range& r : widened) {
        // The gap is measured between widened ranges. With widen 500 and gap 1000, 2000-3000 and
        // 4500-5000 become 1500-3500 and 4000-5500, then merge into 1500-5500.
        if (!merged.empty() && r.start_ms <= sat::add(merged.back().end_ms, gap_ms))
            merged.back().end_ms = std::max(merged.back().end_ms, r.end_ms);
        else
            merged.push_back(r);
    }
    return merged;
}

std::vector<Range> subtract_ranges(const std::vector<Range>& wanted, const std::vector<Range>& covered) {
    std::vector<Range> out;
    for (const Range& want : wanted) {
        if (is_empty(want)) continue;
        // Everything in the wanted range before the cursor is settled, either covered or already
        // output. Wanted 0-100 with 10-20 and 50-60 covered gives 0-10, 20-50 and 60-100.
        std::int64_t cursor = want.start_ms;
        bool finished = false;
        for (const Range& c : covered) {
            if (c.end_ms <= cursor) continue;
            // Stopping here relies on the sort order: later covered ranges start no earlier.
            if (c.start_ms >= want.end_ms) break;
            if (cursor < c.start_ms) out.push_back({cursor, c.start_ms});
            cursor = c.end_ms;
            if (c.end_ms >= want.end_ms) {
                finished = true;
                break;
            }
        }
        if (!finished && cursor < want.end_ms) out.push_back({cursor, want.end_ms});
    }
    return out;
}

std::vector<Range> union_ranges(const std::vector<Range>& a, const std::vector<Range>& b) {
    std::vector<Range> all;
    all.reserve(a.size() + b.size());
    for (const Range& r : a)
        if (!is_empty(r)) all.push_back(r);
    for (const Range& r : b)
        if (!is_empty(r)) all.push_back(r);
    std::sort(all.begin(), all.end(), before);
    std::vector<Range> merged;
    for (const Range& r : all) {
        if (!merged.empty() && r.start_ms <= merged.back().end_ms)
            merged.back().end_ms = std::max(merged.back().end_ms, r.end_ms);
        else
            merged.push_back(r);
    }
    return merged;
}

}  // namespace vorlane::pipeline::chunking
