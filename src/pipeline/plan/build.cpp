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

// The time (whole ms, not after it) of the frame nearest t at `fps` frames a
// second; t itself without a usable frame rate.
std::int64_t on_frame(std::int64_t t, double fps) {
    if (!(fps > 0) || !std::isfinite(fps)) return t;
    const double frame = std::round(static_cast<double>(t) * fps / 1000.0);
    const double ms = std::floor(frame * 1000.0 / fps + 1e-6);
    if (!(std::fabs(ms) < 9.0e18)) return t;
    return static_cast<std::int64_t>(ms);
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
    std::vector<domain::TimeRange> ranges = cuts::plan_cuts(clip.segments, in.silences, cuts::snap_window_ms());
    for (auto& r : ranges) {
        r.start_ms = on_frame(r.start_ms, in.fps);
        r.end_ms = on_frame(r.end_ms, in.fps);
    }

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
