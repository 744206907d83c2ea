/*
 * Links the faces of sampled frames into tracks over time and groups the tracks into persons.
 * build_tracks extends open tracks by box overlap, closes them at a bound or after a long gap,
 * then derives path, prominence and mean embedding for those that are long enough. The reid
 * functions turn the embeddings into person labels and choose the primary person by summed
 * prominence, so scores must be set first. merge_tracks repeats that labelling over stored and new
 * tracks together. Tracks, embeddings and labels are parallel lists tied by index.
 */
#include "pipeline/faces/track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "pipeline/cluster/cluster.h"

namespace vorlane::pipeline::faces::track {

// After the sort, a box can be dropped only by one that scores at least as high. With threshold
// 0.3, if the second box overlaps the first by 0.5 and the third overlaps it by 0.1, the first and
// third are kept, however much the third overlaps the dropped second.
std::vector<Detection> nms(std::vector<Detection> detections, std::uint64_t k, float threshold) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> kept;
    for (Detection& d : detections) {
        if (kept.size() >= k) break;
        const bool clear = std::all_of(kept.begin(), kept.end(),
                                       [&](const Detection& other) { return !(iou(d.bbox, other.bbox) > threshold); });
        if (clear) kept.push_back(std::move(d));
    }
    return kept;
}

std::int64_t path_step_ms(float fps) {
    const double q = 1000.0 / static_cast<double>(fps);
    // The negated test also sends a NaN or negative rate to 1. A rate of 0 gives infinity, which
    // the cap below brings into the range llround can convert; 30 fps gives 33.
    if (!(q >= 1.0)) return 1;
    return std::max<std::int64_t>(std::llround(std::min(q, 1e12)), 1);
}

namespace {

FaceBox lerp(const FaceBox& a, const FaceBox& b, float f) {
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.w + (b.w - a.w) * f, a.h + (b.h - a.h) * f};
}

}  // namespace

// Expects observations in ascending time. Observations at 0 and 250 ms with a step of 100 give
// points at 0, 100 and 200, then a closing one at 250, so the last interval may be shorter than
// the step.
std::vector<PathPoint> path_of(const std::vector<FaceObservation>& obs, std::int64_t step_ms, float alpha) {
    std::vector<PathPoint> path;
    if (obs.empty()) return path;
    if (obs.size() == 1) return {PathPoint{obs[0].ts_ms, obs[0].bbox}};
    const std::int64_t step = std::max<std::int64_t>(step_ms, 1);
    const std::int64_t first = obs.front().ts_ms, last = obs.back().ts_ms;
    std::size_t j = 0;
    for (std::int64_t t = first; t <= last;) {
        std::size_t lo = obs.size() - 1, hi = obs.size() - 1;
        // t only grows, so the search resumes at the last pair found instead of at the start.
        for (std::size_t k = j + 1; k < obs.size(); ++k)
            if (obs[k].ts_ms >= t) {
                lo = k - 1;
                hi = k;
                break;
            }
        j = lo;
        FaceBox box = obs[lo].bbox;
        // Two observations with the same time would divide by zero, so the earlier one's box is
        // taken as it stands.
        if (obs[hi].ts_ms != obs[lo].ts_ms) {
            const float f = std::clamp(static_cast<float>(t - obs[lo].ts_ms) / static_cast<float>(obs[hi].ts_ms - obs[lo].ts_ms),
                                       0.0f, 1.0f);
            box = lerp(obs[lo].bbox, obs[hi].bbox, f);
        }
        path.push_back({t, box});
        // Stopping before the addition keeps t from overflowing with a very large step.
        if (last - t < step) break;
        t += step;
    }
    if (path.back().ts_ms != last) path.push_back({last, obs.back().bbox});

    if (path.size() >= 2) {
        // Alpha 1 leaves the boxes as they are; smaller values pull them towards their neighbour.
        // The forward pass lags behind the motion, and the backward pass over its results pulls
        // the other way: x values 0 and 1 with alpha 0.5 become 0 and 0.5, then 0.25 and 0.5.
        for (std::size_t i = 1; i < path.size(); ++i) path[i].bbox = lerp(path[i - 1].bbox, path[i].bbox, alpha);
        for (std::size_t i = path.size() - 1; i-- > 0;) path[i].bbox = lerp(path[i + 1].bbox, path[i].bbox, alpha);
    }
    return path;
}

float prominence(const std::vector<FaceObservation>& obs, std::uint64_t max_count) {
    if (obs.empty() || max_count == 0) return 0.0f;
    float score = 0, central = 0, area = 0;
    for (const FaceObservation& o : obs) {
        score += o.score;
        const float dx = o.bbox.x + o.bbox.w / 2.0f - 0.5f, dy = o.bbox.y + o.bbox.h / 2.0f - 0.5f;
        // The divisor is the distance from the centre of the unit frame to a corner, so a centred
        // box counts 1 and one centred on or beyond a corner's distance counts 0.
        central += std::max(1.0f - std::sqrt(dx * dx + dy * dy) / 0.70710677f, 0.0f);
        area += o.bbox.w * o.bbox.h;
    }
    const float n = static_cast<float>(obs.size());
    // Mean score 0.8, 5 observations where the longest track has 10, centred boxes and mean area
    // 0.04 give 0.8 x 0.5 x 1 x 0.2 = 0.08.
    return (score / n) * (n / static_cast<float>(max_count)) * (central / n) * std::sqrt(std::max(area / n, 0.0f));
}

std::vector<float> mean_embedding(const std::vector<FaceObservation>& obs, const EmbeddingMap& embeddings) {
    std::vector<float> sum;
    std::size_t count = 0;
    for (const FaceObservation& o : obs) {
        const auto found = embeddings.find(EmbKey::of(o.ts_ms, o.bbox));
        if (found == embeddings.end()) continue;
        const std::vector<float>& e = found->second;
        if (!std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); })) continue;
        if (count == 0) sum.assign(e.begin(), e.end());
        else
            for (std::size_t i = 0; i < std::min(sum.size(), e.size()); ++i) sum[i] += e[i];
        ++count;
    }
    if (count == 0 || sum.empty()) return {};
    double norm = 0;
    for (float& v : sum) {
        v /= static_cast<float>(count);
        norm += double{v} * v;
    }
    norm = std::sqrt(norm);
    // A mean of almost no length has no usable direction and is returned undivided. Otherwise (1,
    // 0) and (0, 1) average to (0.5, 0.5) and come out as about (0.707, 0.707).
    if (norm > 1e-8)
        for (float& v : sum) v = static_cast<float>(v / norm);
    return sum;
}

namespace {

struct OpenTrack {
    std::vector<FaceObservation> observations;
    std::size_t last = 0;  // position of the frame of the last match
};

}  // namespace

std::vector<FaceTrack> build_tracks(const Sampling& sampling, std::span<const std::int64_t> cuts,
                                    const std::optional<std::vector<domain::TimeRange>>& ranges,
                                    const FaceConfig& config) {
    std::vector<std::int64_t> bounds(cuts.begin(), cuts.end());
    if (ranges)
        for (const domain::TimeRange& r : *ranges) bounds.push_back(r.start_ms);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<OpenTrack> open, closed;
    auto close_all = [&] {
        for (OpenTrack& t : open) closed.push_back(std::move(t));
        open.clear();
    };

    for (std::size_t h = 0; h < sampling.frames.size(); ++h) {
        const SampledFrame& frame = sampling.frames[h];
        const std::int64_t t = frame.ts_ms;
        bool cut = false;
        if (h > 0) {
            const std::int64_t p = sampling.frames[h - 1].ts_ms;
            const auto b = std::upper_bound(bounds.begin(), bounds.end(), p);
            // A bound separates two frames when it lies after the earlier and at or before the
            // later. Between frames at 1000 and 1200 ms, a bound at 1200 cuts and one at 1000 does
            // not.
            cut = b != bounds.end() && *b <= t;
        }
        if (cut) {
            close_all();
        } else {
            for (std::size_t i = 0; i < open.size();) {
                // The gap is counted in sampled frames, not time. With max_gap 2, a track last
                // matched at frame 10 can still link at frame 12 and is closed at 13.
                if (h - open[i].last > config.max_gap) {
                    closed.push_back(std::move(open[i]));
                    // The last open track fills the hole, so i stays put to test that one next;
                    // the check avoids moving an element onto itself.
                    if (i + 1 != open.size()) open[i] = std::move(open.back());
                    open.pop_back();
                } else {
                    ++i;
                }
            }
        }

        struct Candidate {
            float overlap;
            std::size_t track;
            std::size_t det;
        };
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < open.size(); ++i)
            for (std::size_t d = 0; d < frame.faces.size(); ++d) {
                const float o = iou(open[i].observations.back().bbox, frame.faces[d].bbox);
                if (o >= config.link_iou) candidates.push_back({o, i, d});
            }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.overlap > b.overlap; });
        std::vector<bool> track_taken(open.size(), false), det_taken(frame.faces.size(), false);
        // Best overlaps are served first. If track A overlaps face 1 by 0.8 and track B overlaps
        // face 1 by 0.7 and face 2 by 0.4, A takes face 1 and B falls back to face 2.
        for (const Candidate& c : candidates) {
            if (track_taken[c.track] || det_taken[c.det]) continue;
            track_taken[c.track] = det_taken[c.det] = true;
            const Detection& d = frame.faces[c.det];
            open[c.track].observations.push_back({t, d.bbox, d.score});
            open[c.track].last = h;
        }
        // Unmatched faces start tracks only after linking, so a new track cannot take a second
        // face of its own frame and the indexes in the candidates stay valid.
        for (std::size_t d = 0; d < frame.faces.size(); ++d)
            if (!det_taken[d])
                open.push_back(OpenTrack{{FaceObservation{t, frame.faces[d].bbox, frame.faces[d].score}}, h});
    }
    close_all();

    std::vector<FaceTrack> tracks;
    for (OpenTrack& t : closed) {
        if (t.observations.size() < config.min_track_dets) continue;
        FaceTrack track;
        // Numbering after the length filter keeps ids equal to list positions. They follow the
        // order in which tracks closed, not the order in which they began.
        track.id = track.person_id = tracks.size();
        track.observations = std::move(t.observations);
        tracks.push_back(std::move(track));
    }
    std::uint64_t max_count = 0;
    // The longest kept track sets the scale for prominence, so it must be known before the first
    // score.
    for (const FaceTrack& t : tracks) max_count = std::max<std::uint64_t>(max_count, t.observations.size());
    const std::int64_t step = path_step_ms(config.fps);
    std::vector<std::vector<float>> means;
    for (FaceTrack& t : tracks) {
        t.path = path_of(t.observations, step, config.smooth_alpha);
        t.primary_score = prominence(t.observations, max_count);
        means.push_back(mean_embedding(t.observations, sampling.embeddings));
    }
    const std::vector<std::uint64_t> labels = reid::cluster_identities(means, tracks, config.reid);
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].person_id = labels[i];
    reid::assign_primary_person(tracks, labels);
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].embedding = std::move(means[i]);
    return tracks;
}

}  // namespace vorlane::pipeline::faces::track

namespace vorlane::pipeline::faces::reid {

std::vector<std::uint64_t> cluster_identities(const std::vector<std::vector<float>>& embeddings,
                                              std::span<const domain::faces::FaceTrack> tracks, float threshold) {
    std::vector<float> weights;
    weights.reserve(tracks.size());
    // A track without observations still weighs 1, so no weight is zero.
    for (const auto& t : tracks)
        weights.push_back(static_cast<float>(std::max<std::size_t>(t.observations.size(), 1)));
    const std::vector<std::uint32_t> labels = cluster::cluster_embeddings(embeddings, weights, threshold);
    return std::vector<std::uint64_t>(labels.begin(), labels.end());
}

void assign_primary_person(std::span<domain::faces::FaceTrack> tracks, std::span<const std::uint64_t> labels) {
    if (tracks.empty()) return;
    std::map<std::uint64_t, float> totals;
    for (std::size_t i = 0; i < tracks.size() && i < labels.size(); ++i) totals[labels[i]] += tracks[i].primary_score;
    std::optional<std::uint64_t> primary;
    float best = 0;
    // The first label is taken whatever its total. If person 0 has tracks of 0.3 and 0.2 and
    // person 1 has one of 0.4, both tracks of person 0 become primary.
    for (const auto& [label, total] : totals)  // ascending labels: a tie keeps the lowest
        if (!primary || total > best) {
            primary = label;
            best = total;
        }
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].is_primary = i < labels.size() && labels[i] == primary;
}

}  // namespace vorlane::pipeline::faces::reid

namespace vorlane::pipeline::faces {

// With stored ids 0 and 4 the offset is 5, so new ids 0 and 1 become 5 and 6. Persons are labelled
// afresh, so a stored track's person_id may change while its id does not.
std::vector<domain::faces::FaceTrack> merge_tracks(std::vector<domain::faces::FaceTrack> stored,
                                                   std::vector<domain::faces::FaceTrack> fresh, float threshold) {
    std::uint64_t offset = 0;
    for (const auto& t : stored) offset = std::max(offset, t.id + 1);
    for (auto& t : fresh) {
        t.id += offset;
        stored.push_back(std::move(t));
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(stored.size());
    for (const auto& t : stored) embeddings.push_back(t.embedding);
    const std::vector<std::uint64_t> labels = reid::cluster_identities(embeddings, stored, threshold);
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i].person_id = labels[i];
    reid::assign_primary_person(stored, labels);
    return stored;
}

}  // namespace vorlane::pipeline::faces
