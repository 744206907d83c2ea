/*
 * Builds the windows of one piece of a clip and points them at people. aim splits the seeds into
 * windows and intents that match by index, and the follow step then works on the windows in place.
 * cutaway_windows reshapes the first seed, sends it through aim, and adds the b-roll window
 * afterwards, so that one is never aimed.
 */
#include "pipeline/plan/aim.h"

#include "pipeline/plan/speaker_follow.h"

#include <algorithm>

namespace vorlane::pipeline::plan {

using domain::plan::PlanBroll;
using domain::plan::PlanWindow;

std::vector<PlanWindow> aim(std::vector<layout::Seeded> seeded, std::int64_t start_ms, std::int64_t end_ms,
                            const FollowInputs& follow, const Sizes& sizes) {
    std::vector<layout::WindowIntent> intents;
    std::vector<PlanWindow> windows;
    intents.reserve(seeded.size());
    windows.reserve(seeded.size());
    for (layout::Seeded& s : seeded) {
        intents.push_back(s.intent);
        windows.push_back(std::move(s.window));
    }
    if (!follow.paths.empty())
        follow::assign_preset_follows(windows, intents, follow.paths, follow.turns, sizes.out_w, sizes.out_h,
                                      sizes.src_w, sizes.src_h, start_ms, end_ms);
    return windows;
}

std::vector<PlanWindow> cutaway_windows(const broll::BrollWindow& window, const ResolvedBroll& asset,
                                        layout::Layout layout, std::int64_t start_ms, std::int64_t end_ms,
                                        const FollowInputs& follow, const Sizes& sizes) {
    std::vector<layout::Seeded> seeded =
        layout::preset_windows(layout, sizes.out_w, sizes.out_h, sizes.src_w, sizes.src_h);
    seeded.resize(1);
    // The frame is set before aiming, so the follow step sees the final shape: on a 1080 x 1920
    // output, 1080 x 960.
    seeded[0].window.frame = {0, 0, 1, 0.5};
    seeded[0].window.facecam = false;

    std::vector<PlanWindow> windows = aim(std::move(seeded), start_ms, end_ms, follow, sizes);

    PlanWindow below;
    below.frame = {0, 0.5, 1, 0.5};
    // The source times come from the b-roll window, while start_ms and end_ms serve only the
    // aiming above. Each side is raised to at least 2, so an asset of 0 x 0 is passed on as 2 x 2.
    below.broll = PlanBroll{
        .asset_id = window.asset_id,
        .media = asset.kind == BrollKind::StillImage ? domain::plan::BrollMedia::Image
                                                      : domain::plan::BrollMedia::Footage,
        .dims = {std::max<std::uint32_t>(asset.width, 2), std::max<std::uint32_t>(asset.height, 2)},
        .src_start_ms = window.start_ms,
        .src_end_ms = window.end_ms,
        .view = {},
        .keys = std::nullopt,
        .muted = asset.muted,
        .volume = {},
    };
    windows.push_back(std::move(below));
    return windows;
}

}  // namespace vorlane::pipeline::plan
