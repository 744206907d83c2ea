// Caption page planning over a whole transcript: the time must grow linearly
// with the transcript. Compare BM_PlanPages/180 (a 3-hour transcript) with
// BM_PlanPages/6 (6 minutes): the target is at most 30 times as long.
//
// The synthetic transcript speaks 2.5 words a second in segments of 12
// words, with a punctuation token after every segment; the loudness summary
// has a short silence every 2 s; the clip keeps the first 50 s of every
// minute, so both lookups per word see many spans.
//
// The allocator is told to keep freed memory (no trimming, no mmap for
// blocks under 32 MiB): otherwise it hands the previous repetition's pages
// back to the kernel and the next repetition pays for fresh zeroed pages,
// which the 6-minute case (under the trim threshold) never does. That cost
// belongs to the allocator and the kernel, not to the planning; a loaded
// machine makes it dominate the 3-hour time.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/captions/pages.h"

namespace {

namespace captions = vorlane::pipeline::captions;
using vorlane::domain::TimeRange;
using vorlane::domain::peaks::SilenceSpan;
using vorlane::domain::transcript::Segment;
using vorlane::domain::transcript::Transcript;
using vorlane::domain::transcript::WordTimestamp;

struct Input {
    Transcript transcript;
    std::vector<TimeRange> kept;
    std::vector<SilenceSpan> silences;
};

[[maybe_unused]] const bool kKeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

Input make_input(std::int64_t minutes) {
    Input in;
    const std::int64_t total_ms = minutes * 60'000;
    Segment segment;
    for (std::int64_t t = 0, n = 0; t + 400 < total_ms; t += 400, ++n) {
        segment.words.push_back(WordTimestamp{.word = " word" + std::to_string(n % 97), .start_ms = t, .end_ms = t + 330});
        if (segment.words.size() == 12) {
            segment.words.push_back(WordTimestamp{.word = ",", .start_ms = t + 330, .end_ms = t + 340});
            in.transcript.segments.push_back(std::move(segment));
            segment = Segment{};
        }
    }
    if (!segment.words.empty()) in.transcript.segments.push_back(std::move(segment));
    for (std::int64_t t = 1'900; t < total_ms; t += 2'000) in.silences.push_back({t, t + 180});
    for (std::int64_t t = 0; t < total_ms; t += 60'000) in.kept.push_back({t, t + 50'000});
    return in;
}

void BM_PlanPages(benchmark::State& state) {
    const Input in = make_input(state.range(0));
    std::size_t pages = 0;
    for (auto _ : state) {
        auto out = captions::plan_pages(in.transcript, in.kept, in.silences);
        pages = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanPages)->Arg(6)->Arg(30)->Arg(180)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
