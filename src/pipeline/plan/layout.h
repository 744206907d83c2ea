#pragma once
// Layouts: how the output frame of a clip is divided into camera windows and
// what each window looks at. A layout name from the job's settings becomes a
// list of seeded windows (drawn in list order, later ones over earlier ones);
// plan building aims them at people, and the stage list asks whether any of
// them follows people at all.
//
//   auto seeded = preset_windows(Layout::parse("Split"), 1080, 1920, 1920, 1080);
//   // two subject windows, top and bottom halves

#include "domain/render_plan.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlane::pipeline::plan::layout {

enum class Layout : std::uint8_t {
    Static = 0,
    Fill = 1,
    Fit = 2,
    Split = 3,
    Three = 4,
    Four = 5,
    Facecam = 6,
    ScreenShare = 7,
    Gameplay = 8,
};

// The layout of a name. Only the exact names "Static"/"static", "Fit"/"fit",
// "Split", "Three", "Four", "Facecam"/"facecam", "ScreenShare" and
// "Gameplay" are recognised; every other text, the empty one included, is
// Fill.
Layout parse(std::string_view name);

// Whether a job's layout mode is one the settings offer ("static", "face",
// "facecam", "fit") or the name of a layout: one parse() recognises, or
// "Fill"/"fill", which it reads as Fill like every other text.
bool known_mode(std::string_view name);

// What a window looks at.
enum class WindowIntent : std::uint8_t {
    Speaker = 0,  // whoever is speaking
    Subject = 1,  // one person chosen for this window
    Center = 2,   // a fixed centred view, never followed
};

// A window of a layout before it is aimed.
struct Seeded {
    domain::plan::PlanWindow window;
    WindowIntent intent = WindowIntent::Center;

    bool operator==(const Seeded&) const = default;
};

// The windows of a layout for an output of out_w x out_h pixels showing a
// source of src_w x src_h pixels, in drawing order. Every window starts
// neutral (centred view, zoom 1, no aspect, no keys, no b-roll, not facecam,
// not contain) except where the layout says otherwise. An output wider than
// tall is landscape; a square one is portrait.
std::vector<Seeded> preset_windows(Layout layout, double out_w, double out_h, double src_w, double src_h);

// The height (a fraction of the frame) of the seam between two windows that
// show people one right above the other, the one nearest the middle when
// there are several; none when the windows stack no people (side by side,
// a single window, a fixed centred view or a round inset). A face sits in
// the middle of each such window, so the seam is the free line between them.
std::optional<double> people_seam(const std::vector<Seeded>& windows);

// True when at least one window of the layout follows people (its intent is
// not Center); the answer does not depend on the sizes.
bool follows_people(Layout layout);

}  // namespace vorlane::pipeline::plan::layout
