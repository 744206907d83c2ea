/*
 * Holds the parts of the parallel map that need no template: the cutting of items into blocks, the
 * fixed errors, and the rule for which model failures a stage may survive. Workers pass results
 * through Stragglers::absorb, and check gives the verdict after they have been joined.
 */
#include "pipeline/parallel/parallel.h"

#include <algorithm>

#include "config/env.h"

namespace vorlane::pipeline::parallel {

std::vector<Block> plan_blocks(std::uint64_t n, std::uint64_t requested) {
    std::vector<Block> blocks;
    if (n == 0) return blocks;
    const std::uint64_t workers = std::max<std::uint64_t>(1, std::min(requested, n));
    // Rounded up so that the blocks never outnumber the workers: 10 items for 4 workers give 3, 3,
    // 3 and 1.
    const std::uint64_t length = (n + workers - 1) / workers;
    for (std::uint64_t first = 0; first < n; first += length)
        blocks.push_back({first, std::min(length, n - first)});
    return blocks;
}

Error interrupted() { return Error::internal("aborted: interrupted"); }

Error worker_panicked() { return Error::internal("worker panicked"); }

void spawn_failed() {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
}

bool absorbable(const Error& error) {
    const Error::OpenAi* failure = error.openai_error();
    // An error of another family is never absorbed, whatever its text says.
    if (!failure) return false;
    using Kind = OpenAiFailure::Kind;
    switch (failure->failure.kind) {
        case Kind::RateLimited:
        case Kind::ServerTrouble:
        case Kind::Truncated:
        case Kind::StreamEnded:
        case Kind::Unreachable:
        case Kind::Cancelled:
            return true;
        default:
            return false;
    }
}

Result<std::vector<domain::ClipCandidate>> Stragglers::absorb(Result<std::vector<domain::ClipCandidate>> result) {
    return absorb(std::move(result), [] { return std::vector<domain::ClipCandidate>{}; });
}

Result<float> Stragglers::absorb(Result<float> result) {
    return absorb(std::move(result), [] { return 0.5f; });
}

Result<void> Stragglers::check() {
    // One success outweighs all absorbed failures.
    if (successes_.load() > 0) return {};
    std::optional<Error> kept;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the record, so the error is handed out once.
        kept.swap(first_error_);
    }
    if (kept) return unexpected(std::move(*kept));
    return {};
}

std::uint64_t workers_from_env(std::string_view name, std::uint64_t fallback) {
    return config::env::workers_or(name, fallback);
}

}  // namespace vorlane::pipeline::parallel
