/*
 * Works out who speaks in each transcript segment. analyze turns segment times into sample ranges,
 * splits the segments into contiguous blocks for worker threads, and joins their embeddings back
 * in segment order. assign_speakers then clusters the longer segments, keeps the clusters with
 * enough speech as voices, and moves items between voices until they settle. Its labels are
 * arbitrary numbers, so analyze finally renumbers them by first appearance. The workers share only
 * a progress counter and a vector of results with one slot per block.
 */
#include "pipeline/diarize/diarize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "config/cpu.h"
#include "config/current_run.h"
#include "config/env.h"
#include "config/should_stop.h"
#include "pipeline/cluster/cluster.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::pipeline::diarize {

using domain::diarize::SegmentSpeaker;
using Embedding = std::vector<float>;

float threshold_from_env() { return static_cast<float>(config::env::diarize_threshold()); }

namespace assign {
namespace {

// For unit-length vectors this is the cosine similarity. Vectors of different lengths score 0
// instead of reading past the shorter one.
float dot(const Embedding& a, const Embedding& b) {
    if (a.size() != b.size()) return 0.0f;
    float s = 0.0f;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

// Weighted sums of the anchors of each voice, with embeddings of the first
// anchor's length only, normalised when not zero.
std::vector<Embedding> centroids(const std::vector<const Embedding*>& anchors, const std::vector<float>& weights,
                                 const std::vector<std::optional<std::uint32_t>>& voice, std::size_t voices) {
    // anchors must not be empty. The caller has already returned when there are fewer than two.
    const std::size_t dim = anchors.front()->size();
    std::vector<Embedding> out(voices, Embedding(dim, 0.0f));
    for (std::size_t a = 0; a < anchors.size(); ++a) {
        // An anchor without a voice, because its cluster held too little speech, must not pull on
        // any centroid.
        if (!voice[a] || anchors[a]->size() != dim) continue;
        for (std::size_t k = 0; k < dim; ++k) out[*voice[a]][k] += weights[a] * (*anchors[a])[k];
    }
    for (Embedding& c : out) {
        // A voice that gathered no anchors keeps its all-zero vector, which assign_speakers
        // recognises and does not take as a new centre.
        double norm = 0.0;
        for (float v : c) norm += double{v} * v;
        if (norm > 0.0)
            for (float& v : c) v = static_cast<float>(v / std::sqrt(norm));
    }
    return out;
}

}  // namespace

std::vector<std::uint32_t> assign_speakers(const std::vector<Embedding>& embeddings, const std::vector<float>& weights,
                                           float threshold) {
    const std::size_t n = embeddings.size();
    std::vector<std::size_t> anchor_index;
    // An item may lack a weight when weights is the shorter vector; it is then no anchor but still
    // gets a voice below.
    for (std::size_t i = 0; i < n; ++i)
        if (!embeddings[i].empty() && i < weights.size() && weights[i] >= kAnchorSeconds) anchor_index.push_back(i);
    if (anchor_index.size() <= 1) return cluster::cluster_embeddings(embeddings, weights, threshold);

    std::vector<Embedding> anchor_embeddings;
    std::vector<float> anchor_weights;
    std::vector<const Embedding*> anchors;
    // The clusterer needs vectors of its own, while centroids reads through pointers. The pointers
    // stay valid because embeddings is not changed here. Position a means the same anchor in all
    // three vectors and in anchor_index.
    for (std::size_t i : anchor_index) {
        anchor_embeddings.push_back(embeddings[i]);
        anchor_weights.push_back(weights[i]);
        anchors.push_back(&embeddings[i]);
    }
    const std::vector<std::uint32_t> labels = cluster::cluster_embeddings(anchor_embeddings, anchor_weights, threshold);
    // Labels are taken as numbers counted from 0, so the highest plus one sizes the tables below.
    const std::uint32_t clusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    std::vector<double> speech(clusters, 0.0);
    for (std::size_t a = 0; a < labels.size(); ++a) speech[labels[a]] += anchor_weights[a];

    std::vector<std::optional<std::uint32_t>> voice_of_cluster(clusters);
    std::uint32_t voices = 0;
    // Voices are numbered without gaps, skipping short clusters: speech of 7, 2 and 9 s gives
    // voice 0, none and voice 1.
    for (std::uint32_t c = 0; c < clusters; ++c)
        if (speech[c] >= kMinVoiceSeconds) voice_of_cluster[c] = voices++;
    // When no cluster reaches the minimum, the one with the most speech becomes the single voice,
    // so centres[0] below exists. Speech of 3, 4 and 4 s picks the third cluster.
    if (voices == 0) {
        std::uint32_t largest = 0;
        for (std::uint32_t c = 0; c < clusters; ++c)
            if (speech[c] >= speech[largest]) largest = c;  // a later cluster wins a tie
        voice_of_cluster[largest] = voices++;
    }

    std::vector<std::optional<std::uint32_t>> anchor_voice(anchors.size());
    for (std::size_t a = 0; a < anchors.size(); ++a) anchor_voice[a] = voice_of_cluster[labels[a]];
    std::vector<Embedding> centres = centroids(anchors, anchor_weights, anchor_voice, voices);

    std::vector<std::optional<std::uint32_t>> item_voice(n);
    // Each pass scores items against fixed centres, then rebuilds the centres from the anchors
    // alone. item_voice starts unset, so the first pass counts every item with an embedding as
    // moved. The loop ends once nothing moves, or after kRefinePasses.
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        bool moved = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (embeddings[i].empty()) continue;
            std::uint32_t best = 0;
            float best_score = dot(embeddings[i], centres[0]);
            for (std::uint32_t v = 1; v < voices; ++v) {
                const float score = dot(embeddings[i], centres[v]);
                // The strict comparison leaves a tie with the lower voice number, so equal scores
                // cannot make an item switch back and forth.
                if (score > best_score) best = v, best_score = score;
            }
            if (item_voice[i] != best) {
                item_voice[i] = best;
                moved = true;
            }
        }
        if (!moved) break;
        // Every anchor has an embedding, so it has a voice by now, including those whose cluster
        // was dropped.
        for (std::size_t a = 0; a < anchors.size(); ++a) anchor_voice[a] = item_voice[anchor_index[a]];
        std::vector<Embedding> next = centroids(anchors, anchor_weights, anchor_voice, voices);
        // A voice that lost all its anchors comes back as zeros. Keeping its previous centre lets
        // it still win items in the next pass.
        for (std::uint32_t v = 0; v < voices; ++v)
            if (std::any_of(next[v].begin(), next[v].end(), [](float x) { return x != 0.0f; })) centres[v] = next[v];
    }

    std::vector<std::uint32_t> out(n);
    // Items without an embedding must not share a label: with 2 voices, two such items get 2 and
    // 3.
    std::uint32_t fresh = voices;
    for (std::size_t i = 0; i < n; ++i) out[i] = embeddings[i].empty() ? fresh++ : *item_voice[i];
    return out;
}

}  // namespace assign

// With more than one block, factory and progress are called from several threads at once, so both
// must allow that.
Result<std::vector<SegmentSpeaker>> analyze(const EmbedderFactory& factory,
                                            const domain::transcript::Transcript& transcript,
                                            std::span<const float> samples, std::uint32_t sample_rate,
                                            const events::pipeline::ProgressFn& progress) {
    const auto& segments = transcript.segments;
    const std::size_t count = segments.size();
    if (count == 0) {
        if (progress) progress(1.0);
        return std::vector<SegmentSpeaker>{};
    }

    const std::size_t n = samples.size();
    std::vector<std::pair<std::size_t, std::size_t>> ranges(count);
    std::vector<float> weights(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Converts milliseconds to a sample position within 0..n. At 16000 Hz, 1500 ms gives
        // 24000; multiplying before dividing keeps the fraction of a second.
        const auto at = [&](std::int64_t ms) {
            return std::min(n, static_cast<std::size_t>(std::max<std::int64_t>(ms, 0)) * sample_rate / 1000);
        };
        const std::size_t a = at(segments[i].start_ms);
        // An end before the start becomes an empty range, which later yields an empty embedding
        // and speaker 0.
        ranges[i] = {a, std::max(a, at(segments[i].end_ms))};
        weights[i] = static_cast<float>(std::max<std::int64_t>(segments[i].end_ms - segments[i].start_ms, 0)) / 1000.0f;
    }

    const std::uint64_t workers = parallel::workers_from_env("VORLANE_DIARIZE_WORKERS", config::cpu::budget());
    std::size_t blocks = std::min<std::size_t>(workers, count);
    if (blocks <= 1) blocks = 1;
    // Rounded up so that the blocks cover every segment. 5 segments in 4 blocks give 2, 2, 1 and
    // 0; the loop in work does not run for the last one.
    const std::size_t per_block = (count + blocks - 1) / blocks;

    std::atomic<std::size_t> done{0};
    // All slots exist before a thread starts, and each block writes only its own, so no lock is
    // needed. The vector must not grow while workers run.
    std::vector<Result<std::vector<Embedding>>> results;
    for (std::size_t b = 0; b < blocks; ++b) results.emplace_back(std::vector<Embedding>{});
    auto work = [&](std::size_t b) -> Result<std::vector<Embedding>> {
        auto embedder = TRY(factory());
        std::vector<Embedding> out;
        const std::size_t first = b * per_block, last = std::min(count, first + per_block);
        for (std::size_t i = first; i < last; ++i) {
            // A stop request is seen between segments; an embedding already under way is finished
            // first.
            if (config::should_stop()) return unexpected(Error::diarize("aborted: interrupted"));
            const auto [a, e] = ranges[i];
            Embedding embedding;
            // An empty range still pushes an empty embedding, which keeps one entry per segment
            // and so the indexes aligned.
            if (a < e) embedding = TRY(embedder->embed(samples.subspan(a, e - a)));
            out.push_back(std::move(embedding));
            // The count is shared by all workers, so calls from different threads may arrive out
            // of order. With 10 segments, the fifth to finish reports 0.45.
            const std::size_t finished = ++done;
            if (progress) progress(static_cast<double>(finished) / static_cast<double>(count) * kEmbedShare);
        }
        return out;
    };
    {
        // Leaving this scope joins the threads, so results is complete before it is read and the
        // captured references outlive their users.
        std::vector<std::jthread> threads;
        for (std::size_t b = 0; b < blocks; ++b) {
            // b is captured by value because the loop goes on changing it. An exception leaving a
            // thread would end the process, so it is turned into the block's result here.
            auto guarded = [&, b] {
                try {
                    results[b] = work(b);
                } catch (...) {
                    results[b] = unexpected(Error::diarize("a diarize worker thread panicked"));
                }
            };
            try {
                threads.emplace_back(config::current_run::carried(guarded));
            } catch (const std::system_error&) {
                guarded();  // no thread to be had: the block runs here
            }
        }
    }

    std::vector<Embedding> embeddings;
    embeddings.reserve(count);
    // Joining in block order restores segment order whichever worker finished first. A failure in
    // one block does not stop the others; it surfaces here after all have ended.
    for (auto& r : results) {
        if (!r) return unexpected(std::move(r).error());
        for (Embedding& e : *r) embeddings.push_back(std::move(e));
    }

    const std::vector<std::uint32_t> labels = assign::assign_speakers(embeddings, weights, threshold_from_env());
    std::map<std::uint32_t, std::uint64_t> numbers;
    std::vector<SegmentSpeaker> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t speaker = 0;
        if (!embeddings[i].empty()) {
            // The size is read before the insertion, so labels 3, 0, 3 become speakers 1, 2, 1.
            // Segments without an embedding use up no number.
            auto [it, fresh] = numbers.try_emplace(labels[i], numbers.size() + 1);
            speaker = it->second;
        }
        out.push_back({segments[i].start_ms, segments[i].end_ms, speaker});
    }
    if (progress) progress(1.0);
    return out;
}

}  // namespace vorlane::pipeline::diarize
