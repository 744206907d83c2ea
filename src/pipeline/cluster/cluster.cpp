/*
 * Groups embeddings by repeatedly merging pairs of clusters that are each other's nearest, reading
 * and updating one similarity matrix in place. Merging runs until a single cluster is left,
 * whatever the threshold; a separate union-find forest records only the merges that reach it.
 * Labels are then read from that forest, not from the merge order. Positions in the matrix count
 * only the non-empty embeddings, and "valid" maps them back to input indices.
 */
#include "pipeline/cluster/cluster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "config/cpu.h"
#include "config/current_run.h"

namespace vorlane::pipeline::cluster {
namespace {

constexpr std::size_t kParallelFrom = 512;
constexpr float kLowest = std::numeric_limits<float>::lowest();

float similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0.0f;
    float dot = 0.0f;
    for (std::size_t k = 0; k < a.size(); ++k) dot += a[k] * b[k];
    // A NaN would make every comparison in the nearest search false, so it is replaced by a value
    // that still orders.
    return std::isfinite(dot) ? dot : kLowest;
}

// Both halves of the matrix are computed, so each row depends on no other and threads with
// separate row ranges need no lock.
void fill_rows(const std::vector<const std::vector<float>*>& items, std::vector<float>& sim, std::size_t from,
               std::size_t to) {
    const std::size_t e = items.size();
    for (std::size_t i = from; i < to; ++i)
        for (std::size_t j = 0; j < e; ++j) sim[i * e + j] = i == j ? 0.0f : similarity(*items[i], *items[j]);
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x) {
    std::size_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) x = std::exchange(parent[x], root);
    return root;
}

}  // namespace

std::vector<float> build_sim(const std::vector<const std::vector<float>*>& items) {
    const std::size_t e = items.size();
    // The matrix is e x e floats: 16 MB at 2,000 items, 100 MB at 5,000,
    // 400 MB at 10,000. Diarization clusters only segments of 1.5 s and
    // more, which keeps e to a few thousand for the longest recordings.
    std::vector<float> sim(e * e, 0.0f);
    const std::size_t workers = std::min<std::size_t>(e, config::cpu::budget());
    // This return also takes the cases of no items and a budget of 0, so the division below has at
    // least 2 workers.
    if (e < kParallelFrom || workers < 2) {
        fill_rows(items, sim, 0, e);
        return sim;
    }
    // Rounded up so the blocks reach the last row: 1,000 items for 7 workers make six blocks of
    // 143 and one of 142.
    const std::size_t block = (e + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::size_t from = 0;
    for (; from < e; from += block) {
        const std::size_t to = std::min(e, from + block);
        try {
            threads.emplace_back(config::current_run::carried(fill_rows), std::cref(items), std::ref(sim), from, to);
        } catch (const std::system_error&) {
            break;  // no more threads: this thread does the rest
        }
    }
    // After a failed start "from" still marks the block that got no thread, so no row is skipped
    // or done twice.
    if (from < e) fill_rows(items, sim, from, e);
    // The threads hold references to items and sim, so they must finish before the matrix is
    // returned.
    for (std::thread& t : threads) t.join();
    return sim;
}

std::vector<std::uint32_t> cluster_embeddings(const std::vector<std::vector<float>>& embeddings,
                                              const std::vector<float>& weights, float threshold) {
    const std::size_t n = embeddings.size();
    std::vector<std::size_t> valid;  // input index of each position
    for (std::size_t i = 0; i < n; ++i)
        if (!embeddings[i].empty()) valid.push_back(i);
    std::vector<std::uint32_t> labels(n);
    if (valid.empty()) {
        std::iota(labels.begin(), labels.end(), 0u);
        return labels;
    }

    const std::size_t e = valid.size();
    std::vector<const std::vector<float>*> items;
    items.reserve(e);
    for (std::size_t i : valid) items.push_back(&embeddings[i]);
    std::vector<float> sim = build_sim(items);
    auto s = [&](std::size_t i, std::size_t j) -> float& { return sim[i * e + j]; };

    std::vector<double> weight(e);
    for (std::size_t p = 0; p < e; ++p) {
        const float w = valid[p] < weights.size() ? weights[valid[p]] : 1.0f;
        weight[p] = std::isfinite(w) && w > 0.0f ? w : 0.0;
    }
    std::vector<char> active(e, 1);
    std::vector<std::size_t> parent(e);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::vector<std::size_t> chain;
    chain.reserve(e);

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // Joining e items takes e - 1 merges; a single item skips the loop. Passes that only lengthen
    // the chain do not count.
    for (std::size_t merges = 0; merges + 1 < e;) {
        if (chain.empty()) {
            std::size_t lowest = 0;
            while (!active[lowest]) ++lowest;
            chain.push_back(lowest);
        }
        const std::size_t a = chain.back();
        const std::size_t prev = chain.size() > 1 ? chain[chain.size() - 2] : kNone;
        std::size_t best = kNone;
        float best_sim = 0.0f;
        for (std::size_t k = 0; k < e; ++k) {
            if (k == a || !active[k]) continue;
            const float v = s(a, k);
            // On equal similarity the previous chain member wins. Without that, three equally
            // similar items could keep extending the chain in a circle and never merge.
            if (best == kNone || v > best_sim || (v == best_sim && k == prev)) {
                best = k;
                best_sim = v;
            }
        }
        if (best != prev) {
            chain.push_back(best);
            continue;
        }

        // a and prev are each other's nearest: merge them into the lower position.
        chain.pop_back();
        // The rest of the chain stays usable: under average linkage a merged cluster is no nearer
        // to an earlier member than the closer of its two parts was.
        chain.pop_back();
        const std::size_t i = std::min(a, prev), j = std::max(a, prev);
        const double wi = weight[i], wj = weight[j], total = wi + wj;
        for (std::size_t k = 0; k < e; ++k) {
            if (k == i || k == j || !active[k]) continue;
            // Weights 3 and 1 with similarities 0.8 and 0.4 give 2.8 / 4 = 0.7. The sum is kept in
            // double because the lowest float times a weight can exceed the float range.
            const double merged = total > 0.0 ? (wi * s(i, k) + wj * s(j, k)) / total : 0.5 * (double{s(i, k)} + s(j, k));
            s(i, k) = s(k, i) = static_cast<float>(merged);
        }
        weight[i] = total;
        active[j] = 0;
        ++merges;
        // The chain does not find merges in order of similarity, so one below the threshold is
        // left unrecorded and the loop goes on.
        if (best_sim >= threshold) {
            const std::size_t ri = find_root(parent, i), rj = find_root(parent, j);
            // The lower position becomes the root, which makes each root the first member of its
            // cluster; the numbering below relies on this.
            if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
        }
    }

    std::vector<std::uint32_t> label_of_root(e, 0);
    std::uint32_t next = 0;
    for (std::size_t p = 0; p < e; ++p)
        if (find_root(parent, p) == p) label_of_root[p] = next++;
    for (std::size_t p = 0; p < e; ++p) labels[valid[p]] = label_of_root[find_root(parent, p)];
    // Inputs A, empty, A again and B end up with labels 0, 2, 0 and 1, provided A and B stay
    // apart.
    for (std::size_t i = 0; i < n; ++i)
        if (embeddings[i].empty()) labels[i] = next++;
    return labels;
}

}  // namespace vorlane::pipeline::cluster
