#pragma once
// Agglomerative clustering of embeddings (voices of transcript segments,
// faces of tracks) with weighted average linkage on the dot-product
// similarity, cut at a threshold. Callers pass unit vectors, so the
// similarity is the cosine. The merge tree is built with the
// nearest-neighbour chain: O(e^2) time over one e x e matrix.
//
//   auto labels = cluster::cluster_embeddings(embeddings, seconds, 0.3f);
//   // labels[i]: 0, 1, ... in order of each cluster's first member

#include <cstdint>
#include <vector>

namespace vorlane::pipeline::cluster {

// Items with an empty embedding take no part; each gets a label of its own
// after all cluster labels, in input order. An item beyond the end of
// `weights` weighs 1; a weight that is negative or not finite counts as 0,
// and two clusters whose weights sum to 0 merge as a plain mean. A
// similarity that is not a number (a NaN or infinite component) counts as
// the lowest there is: such items attract nothing and join nothing.
// Embeddings of different lengths have similarity 0.
std::vector<std::uint32_t> cluster_embeddings(const std::vector<std::vector<float>>& embeddings,
                                              const std::vector<float>& weights, float threshold);

// The e x e similarity matrix of the given embeddings, row-major, diagonal 0;
// rows are filled by worker threads from 512 items upward.
std::vector<float> build_sim(const std::vector<const std::vector<float>*>& items);

}  // namespace vorlane::pipeline::cluster
