#include "pipeline/plan/build.h"

#include "pipeline/broll/broll.h"
#include "pipeline/cuts/cuts.h"
#include "pipeline/plan/aim.h"
#include "pipeline/plan/caption_pages.h"
#include "pipeline/plan/layout.h"

#include <algorithm>
#include <set>

namespace vorlane::pipeline::plan {

using domain::plan::RenderPlan;

std::optional<RenderPlan> build(const domain::Clip& clip, const PlanInputs& in) {
    const std::vector<domain::TimeRange> ranges = cuts::plan_cuts(clip.segments, in.silences, cuts::snap_window_ms());

    std::int64_t total = 0;
    for (const auto& r : ranges) total += std::max<std::int64_t>(0, r.end_ms - r.start_ms);
    if (total == 0) return std::nullopt;

    std::set<std::string> known;
    if (in.broll != nullptr)
        for (const auto& [id, _] : *in.broll) known.insert(id);
    const std::vector<broll::BrollWindow> windows = broll::plan_windows(clip.edit.broll, ranges, known);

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
                                                     in.captions.y,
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
