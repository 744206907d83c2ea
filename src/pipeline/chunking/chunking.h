#pragma once
// Time and span arithmetic of the incremental analyses: how many workers a
// stretch of time gets, how spans are cut for them, which ranges to decode,
// what of a request is not yet covered, and the covered list grown by new
// results. Pure functions; each allocates its result and changes nothing
// else. Arithmetic that could overflow saturates at the int64 limits.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/clip.h"

namespace vorlane::pipeline::chunking {

// A piece of a time line in the caller's unit (frame indices for the face
// and active-speaker analyses).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    bool operator==(const Span&) const = default;
};

// Milliseconds of the source video, the record the analysis files keep in
// their "covered" lists. Empty when start_ms >= end_ms; sorted lists are
// ascending by start, then end.
using Range = domain::TimeRange;

inline bool is_empty(const Range& r) { return r.start_ms >= r.end_ms; }

// The number of workers for `span_ms` of analysis in chunks of `chunk_ms`:
// the environment variable's count when it holds one (at least 1, no other
// limit); else 1 below 1 ms; else the number of whole chunks (at least 1)
// limited by the CPU budget and by max(cap, 1) when a cap is given.
std::uint64_t worker_count(std::int64_t span_ms, std::int64_t chunk_ms, std::string_view env_name,
                           std::optional<std::uint64_t> cap);

// The same with the CPU budget given (for tests and callers that know it).
std::uint64_t worker_count_with(std::int64_t span_ms, std::int64_t chunk_ms, std::string_view env_name,
                                std::optional<std::uint64_t> cap, std::uint64_t budget);

// Cuts the spans into pieces of at most ceil(total / workers) for that many
// workers, in order, skipping empty spans. A piece never reaches across two
// spans, so there may be more pieces than workers. Total 0: no pieces.
std::vector<Span> plan_span_chunks(const std::vector<Span>& spans, std::uint64_t workers);

// Every range widened by `widen_ms` on both sides (start not below 0, end
// not past the duration when it is > 0), empty ones dropped, sorted, and
// ranges at most `gap_ms` apart merged.
std::vector<Range> decode_ranges(const std::vector<Range>& ranges, std::int64_t widen_ms, std::int64_t gap_ms,
                                 std::int64_t duration_ms);

// The pieces of the wanted ranges that no covered range touches, in the
// order of the wanted ranges (neither sorted nor merged across them). The
// covered list must be sorted and free of overlaps, as union_ranges makes it.
std::vector<Range> subtract_ranges(const std::vector<Range>& wanted, const std::vector<Range>& covered);

// Both lists as one sorted list without empty ranges, overlapping and
// touching ranges merged.
std::vector<Range> union_ranges(const std::vector<Range>& a, const std::vector<Range>& b);

}  // namespace vorlane::pipeline::chunking
