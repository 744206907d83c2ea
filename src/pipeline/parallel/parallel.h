#pragma once
// The ordered parallel map of the analysis, model and render stages, the
// tolerance of passing hosted-model failures, and worker counts read from
// the environment.
//
//   auto out = TRY(parallel::map_ordered<ClipCandidate>(chunks, workers, progress,
//       [&](const Chunk& c) -> Result<std::vector<ClipCandidate>> { ... }));
//
// All work runs on plain operating-system threads started for the call and
// joined before it returns; nothing is kept between calls.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/current_run.h"
#include "config/should_stop.h"
#include "domain/clip.h"
#include "error/error.h"

namespace vorlane::pipeline::parallel {

// The first item and the item count of one block of a map_ordered call.
struct Block {
    std::uint64_t first = 0;
    std::uint64_t count = 0;

    bool operator==(const Block&) const = default;
};

// How map_ordered cuts n items for a requested worker count: w = max(1,
// min(requested, n)) workers, blocks of ceil(n / w) consecutive items, the
// last one shorter. Empty for n = 0. There can be fewer blocks than workers
// (9 items, 6 workers: 2, 2, 2, 2, 1).
std::vector<Block> plan_blocks(std::uint64_t n, std::uint64_t requested);

// The failure of a block whose thread was stopped by a cancel request or
// shut-down, and of a block whose thread threw.
Error interrupted();
Error worker_panicked();

// Stops the process when a worker thread cannot be started: the machine is
// out of threads, which no stage can recover from.
[[noreturn]] void spawn_failed();

// Runs `op` over every item, one thread per block, and returns the outputs
// of all items in item order. Before each item a block tests
// config::should_stop and ends with "aborted: interrupted" when it holds; a
// failing item ends its block (later items of the block are not run) while
// the other blocks go on. When any block failed, the first failing block in
// block order decides the error, not the first failure in time; a thread
// that throws counts as "worker panicked". After each successful item the
// progress callback gets (items done so far) / n, from the worker thread;
// two calls may arrive out of order. No thread and no callback for 0 items.
//
// `op` maps one item to Result<std::vector<Out>> (zero or more outputs) and
// must be safe to call from several threads at once; so must `progress`.
template <class Out, class Item, class Op>
Result<std::vector<Out>> map_ordered(const std::vector<Item>& items, std::uint64_t requested,
                                     const std::function<void(double)>& progress, const Op& op) {
    const std::uint64_t n = items.size();
    const std::vector<Block> blocks = plan_blocks(n, requested);
    if (blocks.empty()) return std::vector<Out>{};

    struct Outcome {
        std::vector<Out> values;
        std::optional<Error> error;
    };
    std::vector<Outcome> outcomes(blocks.size());
    std::atomic<std::uint64_t> done{0};

    auto run_block = [&](std::size_t b) {
        Outcome& outcome = outcomes[b];
        try {
            const Block block = blocks[b];
            for (std::uint64_t i = block.first; i < block.first + block.count; ++i) {
                if (config::should_stop()) {
                    outcome.error = interrupted();
                    return;
                }
                Result<std::vector<Out>> result = op(items[i]);
                if (!result) {
                    outcome.error = std::move(result).error();
                    return;
                }
                for (Out& value : *result) outcome.values.push_back(std::move(value));
                const std::uint64_t count = done.fetch_add(1) + 1;
                if (progress) progress(static_cast<double>(count) / static_cast<double>(n));
            }
        } catch (...) {
            outcome.error = worker_panicked();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        try {
            threads.emplace_back(config::current_run::carried(run_block), b);
        } catch (const std::exception&) {
            spawn_failed();
        }
    }
    for (std::thread& t : threads) t.join();

    for (Outcome& outcome : outcomes)
        if (outcome.error) return unexpected(std::move(*outcome.error));
    std::vector<Out> joined;
    for (Outcome& outcome : outcomes)
        for (Out& value : outcome.values) joined.push_back(std::move(value));
    return joined;
}

// Whether a failure is a passing trouble of the hosted model that a stage
// may absorb: an OpenAi error of kind RateLimited, ServerTrouble, Truncated,
// StreamEnded, Unreachable or Cancelled. Everything else is not.
bool absorbable(const Error& error);

// The tolerance record of one parallel stage run: created empty before the
// run, shared by reference with every worker, checked once afterwards.
class Stragglers {
public:
    Stragglers() = default;
    Stragglers(const Stragglers&) = delete;
    Stragglers& operator=(const Stragglers&) = delete;

    // A success counts and passes unchanged. An absorbable failure counts,
    // is kept when it is the first (in time) and gives `substitute()`
    // instead. Any other failure passes unchanged and counts nothing, and so
    // does every failure while a stop is requested: a request ended by a
    // cancel or the shut-down is no passing trouble, and a stand-in for its
    // answer must never be stored as if the stage had finished.
    template <class T, class Make>
    Result<T> absorb(Result<T> result, Make&& substitute) {
        if (result) {
            successes_.fetch_add(1);
            return result;
        }
        if (config::should_stop() || !absorbable(result.error())) return result;
        failures_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            if (!first_error_) first_error_ = std::move(result).error();
        }
        return std::forward<Make>(substitute)();
    }

    // The detection-chunk instance: an empty list in place of a lost chunk.
    Result<std::vector<domain::ClipCandidate>> absorb(Result<std::vector<domain::ClipCandidate>> result);
    // The judge instance: the neutral score 0.5 in place of a lost answer.
    Result<float> absorb(Result<float> result);
    // The edit-plan instance takes the moment's plain-cut plan from its
    // caller, who knows the moment and its context.

    // Success when at least one item succeeded (whatever failed beside it)
    // or nothing failed; otherwise the first absorbed failure, taken out.
    Result<void> check();

    std::uint64_t successes() const { return successes_.load(); }
    std::uint64_t failures() const { return failures_.load(); }

private:
    std::mutex mutex_;
    std::optional<Error> first_error_;
    std::atomic<std::uint64_t> successes_{0};
    std::atomic<std::uint64_t> failures_{0};
};

// A worker count from an environment variable by the count rule (trimmed,
// one optional "+", digits only, 64 bits), 0 and 1 both giving 1. Unset,
// not UTF-8 or not parsing: `fallback`, returned as given (even 0).
std::uint64_t workers_from_env(std::string_view name, std::uint64_t fallback);

}  // namespace vorlane::pipeline::parallel
