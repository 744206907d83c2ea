// Average-linkage clustering: the worked cases, and agreement with a naive
// greedy agglomeration on random planted clusters.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pipeline/cluster/cluster.h"
#include "support/testkit.h"

namespace vorlane::pipeline::cluster {
namespace {

using Labels = std::vector<std::uint32_t>;

// Merges the most similar pair of clusters (pair-weighted mean similarity of
// their members, recomputed from scratch) while it reaches the threshold.
Labels naive(const std::vector<std::vector<float>>& emb, const std::vector<float>& w, float threshold) {
    std::vector<std::vector<std::size_t>> clusters;
    for (std::size_t i = 0; i < emb.size(); ++i) clusters.push_back({i});
    auto sim = [&](std::size_t a, std::size_t b) {
        double dot = 0;
        for (std::size_t k = 0; k < emb[a].size(); ++k) dot += double{emb[a][k]} * emb[b][k];
        return dot;
    };
    while (clusters.size() > 1) {
        double best = -1e300;
        std::size_t ba = 0, bb = 0;
        for (std::size_t a = 0; a < clusters.size(); ++a)
            for (std::size_t b = a + 1; b < clusters.size(); ++b) {
                double num = 0, den = 0;
                for (std::size_t x : clusters[a])
                    for (std::size_t y : clusters[b]) {
                        num += double{w[x]} * w[y] * sim(x, y);
                        den += double{w[x]} * w[y];
                    }
                if (num / den > best) best = num / den, ba = a, bb = b;
            }
        if (best < threshold) break;
        clusters[ba].insert(clusters[ba].end(), clusters[bb].begin(), clusters[bb].end());
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(bb));
    }
    std::sort(clusters.begin(), clusters.end(),
              [](const auto& a, const auto& b) { return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end()); });
    Labels labels(emb.size());
    for (std::size_t c = 0; c < clusters.size(); ++c)
        for (std::size_t i : clusters[c]) labels[i] = static_cast<std::uint32_t>(c);
    return labels;
}

std::vector<float> unit(std::vector<float> v) {
    double norm = 0;
    for (float x : v) norm += double{x} * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
}

std::vector<std::vector<float>> planted(std::mt19937& rng, std::size_t n, std::size_t centres, std::size_t dim,
                                        float noise) {
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> c(centres, std::vector<float>(dim));
    for (auto& v : c)
        for (float& x : v) x = normal(rng);
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v = c[rng() % centres];
        for (float& x : v) x += noise * normal(rng);
        out.push_back(unit(v));
    }
    return out;
}

TEST(Cluster, AgreesWithNaiveAgglomeration) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> weight(0.2f, 3.0f);
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = 2 + rng() % 40;
        const auto emb = planted(rng, n, 1 + rng() % 5, 12, round % 2 ? 0.4f : 1.2f);
        std::vector<float> w(n);
        for (float& x : w) x = weight(rng);
        for (float threshold : {0.1f, 0.3f, 0.6f})
            EXPECT_EQ(cluster_embeddings(emb, w, threshold), naive(emb, w, threshold))
                << "round " << round << " threshold " << threshold;
    }
}

TEST(Cluster, ParallelMatrixMatchesSerial) {
    std::mt19937 rng(3);
    const auto emb = planted(rng, 700, 6, 8, 0.5f);  // above the parallel threshold
    std::vector<const std::vector<float>*> items;
    for (const auto& v : emb) items.push_back(&v);
    const auto sim = build_sim(items);
    for (std::size_t i = 0; i < emb.size(); i += 37)
        for (std::size_t j = 0; j < emb.size(); j += 11) {
            float dot = 0;
            for (std::size_t k = 0; k < 8; ++k) dot += emb[i][k] * emb[j][k];
            ASSERT_EQ(sim[i * emb.size() + j], i == j ? 0.0f : dot);
        }
    const std::vector<float> ones(emb.size(), 1.0f);
    EXPECT_EQ(cluster_embeddings(emb, ones, 0.5f), naive(emb, ones, 0.5f));
}

TEST(Cluster, WorkedCases) {
    EXPECT_TRUE(cluster_embeddings({}, {}, 0.3f).empty());
    EXPECT_EQ(cluster_embeddings({{1.0f}}, {}, 0.3f), Labels{0});

    // Similarities: (0,1) 0.9, third 0.1 to both.
    const std::vector<std::vector<float>> three{{1, 0, 0}, {0.9f, std::sqrt(1 - 0.81f), 0}, {0.1f, 0.1f * (1 - 0.9f) / std::sqrt(1 - 0.81f), 0}};
    std::vector<std::vector<float>> t = three;
    t[2][2] = std::sqrt(1 - t[2][0] * t[2][0] - t[2][1] * t[2][1]);
    EXPECT_EQ(cluster_embeddings(t, {}, 0.3f), (Labels{0, 0, 1}));
    EXPECT_EQ(cluster_embeddings(t, {}, 0.95f), (Labels{0, 1, 2}));

    // An item without an embedding is labelled after the clusters.
    EXPECT_EQ(cluster_embeddings({{1, 0}, {}, {1, 0}}, {}, 0.3f), (Labels{0, 1, 0}));
    EXPECT_EQ(cluster_embeddings({}, {}, 0.3f), Labels{});
    EXPECT_EQ(cluster_embeddings({{}, {}}, {}, 0.3f), (Labels{0, 1}));

    // Different lengths never attract.
    EXPECT_EQ(cluster_embeddings({{1, 0}, {1, 0, 0}}, {}, 0.3f), (Labels{0, 1}));

    // A heavy item pulls the merged similarity: X (weight 9) and Y (weight
    // 1) merge first; Z has similarity 0.2 to X and 0.65 to Y, so the merged
    // cluster sits at 0.9 x 0.2 + 0.1 x 0.65 = 0.245 from Z, below 0.3;
    // with equal weights it would be 0.425.
    const std::vector<std::vector<float>> xyz{{1, 0, 0}, {0.95f, std::sqrt(1 - 0.9025f), 0}, {0.2f, 0, 0}};
    std::vector<std::vector<float>> p = xyz;
    p[2][1] = (0.65f - 0.95f * 0.2f) / std::sqrt(1 - 0.9025f);
    p[2][2] = std::sqrt(std::max(0.0f, 1 - p[2][0] * p[2][0] - p[2][1] * p[2][1]));
    EXPECT_EQ(cluster_embeddings(p, {9, 1, 1}, 0.3f), (Labels{0, 0, 1}));
    EXPECT_EQ(cluster_embeddings(p, {1, 1, 1}, 0.3f), (Labels{0, 0, 0}));
}

TEST(Cluster, ZeroWeightsAndNotANumber) {
    // Weights that sum to 0 merge as a plain mean instead of dividing by 0.
    const std::vector<std::vector<float>> emb{{1, 0}, {1, 0}, {0.6f, 0.8f}};
    EXPECT_EQ(cluster_embeddings(emb, {0, 0, 0}, 0.5f), (Labels{0, 0, 0}));
    EXPECT_EQ(cluster_embeddings(emb, {0, 0, 0}, 0.7f), (Labels{0, 0, 1}));

    // A NaN component joins nothing; the others cluster as without it.
    const float nan = std::nanf("");
    const auto labels = cluster_embeddings({{1, 0}, {nan, 0}, {1, 0}, {0, 1}}, {}, 0.3f);
    EXPECT_EQ(labels, (Labels{0, 1, 0, 2}));
}

}  // namespace
}  // namespace vorlane::pipeline::cluster
