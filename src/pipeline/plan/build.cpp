#include "pipeline/plan/build.h"

#include "pipeline/broll/broll.h"
#include "pipeline/cuts/cuts.h"
#include "pipeline/plan/aim.h"
#include "pipeline/plan/caption_pages.h"
#include "pipeline/plan/layout.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vorlane::pipeline::plan {

using domain::plan::RenderPlan;

namespace {

bool usable(double fps) { return fps > 0 && std::isfinite(fps); }

// The time of frame k at `fps` frames a second in whole ms, not after it.
double frame_ms(double k, double fps) { return std::floor(k * 1000.0 / fps + 1e-6); }

// A frame time as a whole number of ms; t itself when out of range.
std::int64_t whole(double ms, std::int64_t t) {
    return std::fabs(ms) < 9.0e18 ? static_cast<std::int64_t>(ms) : t;
}

// The frame time nearest t; t itself without a usable frame rate.
std::int64_t on_frame(std::int64_t t, double fps) {
    if (!usable(fps)) return t;
    return whole(frame_ms(std::round(static_cast<double>(t) * fps / 1000.0), fps), t);
}

// The latest frame time at or before t.
std::int64_t frame_at_or_before(std::int64_t t, double fps) {
    if (!usable(fps)) return t;
    const double x = static_cast<double>(t);
    double k = std::floor(x * fps / 1000.0);
    if (frame_ms(k + 1, fps) <= x) k += 1;
    if (frame_ms(k, fps) > x) k -= 1;
    return whole(frame_ms(k, fps), t);
}

// The earliest frame time at or after t.
std::int64_t frame_at_or_after(std::int64_t t, double fps) {
    if (!usable(fps)) return t;
    const double x = static_cast<double>(t);
    double k = std::ceil(x * fps / 1000.0);
    if (frame_ms(k - 1, fps) >= x) k -= 1;
    if (frame_ms(k, fps) < x) k += 1;
    return whole(frame_ms(k, fps), t);
}

// The kept ranges widened to the frame grid: each start to the frame time
// at or before it, each end to the one at or after it, so that a range never
// loses time it keeps and no word it holds whole is cut. Ranges that then
// overlap (they were less than a frame apart) become one.
std::vector<domain::TimeRange> on_frame_grid(std::vector<domain::TimeRange> ranges, double fps) {
    std::vector<domain::TimeRange> out;
    for (domain::TimeRange r : ranges) {
        if (r.end_ms > r.start_ms) {
            r.start_ms = frame_at_or_before(r.start_ms, fps);
            r.end_ms = frame_at_or_after(r.end_ms, fps);
        }
        if (!out.empty() && out.back().start_ms <= r.start_ms && r.start_ms < out.back().end_ms) {
            out.back().end_ms = std::max(out.back().end_ms, r.end_ms);
            continue;
        }
        out.push_back(r);
    }
    return out;
}

// The caption's height: where the settings put it, except that over people
// stacked one above the other (Split, Three and Four on a tall frame) a
// caption at the default place would sit on the lower person's face, so it
// goes on the seam between them instead. A place the settings chose stays.
double caption_y(const domain::CaptionConfig& captions, layout::Layout layout, const Sizes& sizes) {
    const domain::CaptionConfig defaults;
    const bool default_place =
        std::fabs(captions.x - defaults.x) < 1e-9 && std::fabs(captions.y - defaults.y) < 1e-9;
    if (!default_place) return captions.y;
    const auto seam =
        layout::people_seam(layout::preset_windows(layout, sizes.out_w, sizes.out_h, sizes.src_w, sizes.src_h));
    return seam ? *seam : captions.y;
}

}  // namespace

std::optional<RenderPlan> build(const domain::Clip& clip, const PlanInputs& in) {
    const std::vector<domain::TimeRange> ranges =
        on_frame_grid(cuts::plan_cuts(clip.segments, in.silences, cuts::snap_window_ms()), in.fps);

    std::int64_t total = 0;
    for (const auto& r : ranges) total += std::max<std::int64_t>(0, r.end_ms - r.start_ms);
    if (total == 0) return std::nullopt;

    std::set<std::string> known;
    if (in.broll != nullptr)
        for (const auto& [id, _] : *in.broll) known.insert(id);
    std::vector<broll::BrollWindow> windows = broll::plan_windows(clip.edit.broll, ranges, known);
    for (auto& w : windows) {
        w.start_ms = on_frame(w.start_ms, in.fps);
        w.end_ms = on_frame(w.end_ms, in.fps);
    }

    const Sizes sizes{static_cast<double>(in.out_w), static_cast<double>(in.out_h),
                      static_cast<double>(std::max<std::uint32_t>(in.src_w, 2)),
                      static_cast<double>(std::max<std::uint32_t>(in.src_h, 2))};
    const layout::Layout layout = layout::parse(in.layout.mode);
    const FollowInputs follow{in.paths, in.turns};

    RenderPlan plan;
    for (const broll::RangePiece& piece : broll::split_ranges(ranges, windows)) {
        domain::plan::PlanSegment segment{piece.start_ms, piece.end_ms, {}};
        const ResolvedBroll* asset = nullptr;
        if (piece.covered && in.broll != nullptr) {
            auto it = in.broll->find(windows[piece.window].asset_id);
            if (it != in.broll->end()) asset = &it->second;
        }
        if (asset != nullptr)
            segment.windows = cutaway_windows(windows[piece.window], *asset, layout, piece.start_ms, piece.end_ms,
                                              follow, sizes);
        else
            segment.windows =
                aim(layout::preset_windows(layout, sizes.out_w, sizes.out_h, sizes.src_w, sizes.src_h),
                    piece.start_ms, piece.end_ms, follow, sizes);
        plan.segments.push_back(std::move(segment));
    }

    plan.ratio = in.layout.ratio;

    const std::string& effect = clip.edit.color_effect;
    if (!effect.empty() && effect != "original") plan.color_fx.push_back({0, total, effect});

    if (in.captions.enabled && in.transcript != nullptr) {
        auto pages = caption_pages(*in.transcript, ranges, in.silences);
        if (!pages.empty())
            plan.caption = domain::plan::PlanCaption{0,
                                                     total,
                                                     in.captions.x,
                                                     caption_y(in.captions, layout, sizes),
                                                     in.captions.size,
                                                     in.captions.style,
                                                     std::move(pages)};
    }

    if (clip.edit.music_asset_id) plan.music.push_back({*clip.edit.music_asset_id, 0, total, 0, {}});

    if (in.branding.watermark_path)
        plan.watermarks.push_back({*in.branding.watermark_path, 0, total, in.branding.x / 100, in.branding.y / 100,
                                   in.branding.size, in.branding.opacity});
    return plan;
}

}  // namespace vorlane::pipeline::plan
