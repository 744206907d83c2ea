/*
 * Turns a layout name into a layout, and a layout into its seeded windows, whose frames are
 * fractions of the output and whose intents say what each should show. parse picks the layout, and
 * preset_windows builds the windows from it and from the output and source sizes. people_seam and
 * follows_people then read only frames, intents and the facecam flag, so they stay in step with
 * whatever the presets return. Nothing here keeps state between calls.
 */
#include "pipeline/plan/layout.h"

#include <algorithm>
#include <cmath>

namespace vorlane::pipeline::plan::layout {

namespace {

using domain::plan::NormRect;
using domain::plan::PlanWindow;

Seeded seeded(NormRect frame, WindowIntent intent) {
    PlanWindow window;
    window.frame = frame;
    return Seeded{std::move(window), intent};
}

constexpr double kThird = 1.0 / 3.0;
constexpr double kTwoThirds = 2.0 / 3.0;

// The picture-in-picture square: 400/1080 of the short side, 48/1080 of it
// in from the top and right edges, written as fractions of each axis.
NormRect facecam_inset(double out_w, double out_h, bool landscape) {
    const double a = out_w / std::max(out_h, 1e-9);
    // Scales the short-side fractions to the width: in portrait the width is the short side, in
    // landscape it is 1/a of the width. Multiplying by a then turns a width fraction into a height
    // fraction of equal pixels. At 1920x1080, side is 0.5625 * 0.37037 = 0.2083, or 400 px wide,
    // and a * side is 0.37037, or 400 px high.
    const double m = landscape ? 1.0 / a : 1.0;
    const double side = m * 0.37037037037037035;
    const double margin = m * 0.044444444444444446;
    return NormRect{1.0 - side - margin, a * margin, side, a * side};
}

}  // namespace

Layout parse(std::string_view name) {
    if (name == "Static" || name == "static") return Layout::Static;
    if (name == "Fit" || name == "fit") return Layout::Fit;
    if (name == "Split") return Layout::Split;
    if (name == "Three") return Layout::Three;
    if (name == "Four") return Layout::Four;
    if (name == "Facecam" || name == "facecam") return Layout::Facecam;
    if (name == "ScreenShare") return Layout::ScreenShare;
    if (name == "Gameplay") return Layout::Gameplay;
    // Any other spelling ends here, so "split" in lower case gives Fill, as does "face".
    return Layout::Fill;
}

bool known_mode(std::string_view name) {
    if (name == "static" || name == "face" || name == "facecam" || name == "fit") return true;
    // parse answers Fill for unknown names too, so the Fill spellings must be matched by name
    // before its result can tell known from unknown.
    return name == "Fill" || name == "fill" || parse(name) != Layout::Fill;
}

std::vector<Seeded> preset_windows(Layout layout, double out_w, double out_h, double src_w, double src_h) {
    // A square output counts as portrait, so its split windows stack.
    const bool landscape = out_w > out_h;
    using I = WindowIntent;
    switch (layout) {
        case Layout::Static:
            return {seeded({0, 0, 1, 1}, I::Center)};
        case Layout::Fill:
            return {seeded({0, 0, 1, 1}, I::Speaker)};
        case Layout::Fit: {
            Seeded s = seeded({0, 0, 1, 1}, I::Center);
            s.window.contain = true;
            // The window takes the aspect of the whole source instead of its frame's; the floor
            // keeps a zero height from dividing by zero.
            s.window.src.aspect = src_w / std::max(src_h, 1e-9);
            return {std::move(s)};
        }
        case Layout::Split:
            if (landscape) return {seeded({0, 0, 0.5, 1}, I::Subject), seeded({0.5, 0, 0.5, 1}, I::Subject)};
            return {seeded({0, 0, 1, 0.5}, I::Subject), seeded({0, 0.5, 1, 0.5}, I::Subject)};
        case Layout::Three:
            if (landscape)
                return {seeded({0, 0, kThird, 1}, I::Subject), seeded({kThird, 0, kThird, 1}, I::Subject),
                        seeded({kTwoThirds, 0, kThird, 1}, I::Subject)};
            return {seeded({0, 0, 1, 0.5}, I::Subject), seeded({0, 0.5, 0.5, 0.5}, I::Subject),
                    seeded({0.5, 0.5, 0.5, 0.5}, I::Subject)};
        case Layout::Four:
            return {seeded({0, 0, 0.5, 0.5}, I::Subject), seeded({0.5, 0, 0.5, 0.5}, I::Subject),
                    seeded({0, 0.5, 0.5, 0.5}, I::Subject), seeded({0.5, 0.5, 0.5, 0.5}, I::Subject)};
        case Layout::Facecam: {
            Seeded inset = seeded(facecam_inset(out_w, out_h, landscape), I::Speaker);
            inset.window.facecam = true;
            return {seeded({0, 0, 1, 1}, I::Subject), std::move(inset)};
        }
        case Layout::ScreenShare:
            if (landscape) return {seeded({0, 0, 0.4, 1}, I::Speaker), seeded({0.4, 0, 0.6, 1}, I::Center)};
            return {seeded({0, 0, 1, 0.4}, I::Speaker), seeded({0, 0.4, 1, 0.6}, I::Center)};
        case Layout::Gameplay:
            if (landscape) return {seeded({0, 0, 0.3, 1}, I::Speaker), seeded({0.3, 0, 0.7, 1}, I::Center)};
            return {seeded({0, 0, 1, 0.3}, I::Speaker), seeded({0, 0.3, 1, 0.7}, I::Center)};
    }
    return {seeded({0, 0, 1, 1}, I::Speaker)};
}

// Tries each ordered pair, since either window may be the upper one, and keeps the seam nearest
// mid-height; on a tie the first found stays. Portrait Split gives 0.5, while landscape Split
// gives none because its windows only meet side by side.
std::optional<double> people_seam(const std::vector<Seeded>& windows) {
    constexpr double eps = 1e-6;
    const auto person = [](const Seeded& s) { return s.intent != WindowIntent::Center && !s.window.facecam; };
    std::optional<double> best;
    for (const Seeded& a : windows) {
        if (!person(a)) continue;
        for (const Seeded& b : windows) {
            if (&a == &b || !person(b)) continue;
            const NormRect& up = a.window.frame;
            const NormRect& down = b.window.frame;
            const bool touching = std::fabs(up.y + up.h - down.y) < eps;
            // Windows that share just a corner, such as top left and bottom right of Four, do not
            // overlap by more than eps and form no seam.
            const bool overlap_x = up.x < down.x + down.w - eps && down.x < up.x + up.w - eps;
            if (!touching || !overlap_x || down.y <= eps || down.y >= 1 - eps) continue;
            if (!best || std::fabs(down.y - 0.5) < std::fabs(*best - 0.5)) best = down.y;
        }
    }
    return best;
}

bool follows_people(Layout layout) {
    // The sizes are arbitrary: orientation changes the frames of a preset but not its intents.
    const auto windows = preset_windows(layout, 1080, 1920, 1920, 1080);
    return std::any_of(windows.begin(), windows.end(),
                       [](const Seeded& s) { return s.intent != WindowIntent::Center; });
}

}  // namespace vorlane::pipeline::plan::layout
