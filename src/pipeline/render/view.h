#pragma once
// Camera motion of one window over one span of a render: its base view and
// key frames become a fixed crop, a crop of fixed size that pans, or a zoom.
// Moving values are ffmpeg expressions of the span's time (seconds from the
// span start): eased pieces nested as a balanced tree of lt() tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/render_plan.h"

namespace vorlane::pipeline::render::view {

using domain::plan::Ease;
using domain::plan::PlanKey;
using domain::plan::SrcView;

// A crop of the source in pixels.
struct CropRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const CropRect&) const = default;
};

struct EaseKey {
    double t = 0;  // seconds from the span start
    double value = 0;
    Ease ease = Ease::None;
};

struct Fixed {
    CropRect rect;
    bool operator==(const Fixed&) const = default;
};

// A crop of fixed size whose corner follows expressions in "t".
struct Pan {
    std::string x;
    std::string y;
    double w = 0;
    double h = 0;
    bool operator==(const Pan&) const = default;
};

// A pre-crop of the source, then zoompan expressions in "it" over it, then
// an optional post-crop that restores the window's aspect.
struct Zoom {
    std::string z;
    std::string x;
    std::string y;
    std::int64_t crop_x = 0;
    std::int64_t crop_y = 0;
    std::int64_t crop_w = 0;
    std::int64_t crop_h = 0;
    std::optional<std::uint32_t> post_w;
    std::optional<std::uint32_t> post_h;
    bool operator==(const Zoom&) const = default;
};

using Motion = std::variant<Fixed, Pan, Zoom>;

// Filling crops are trimmed to the window's aspect (ordinary windows, face
// cameras); fitting crops keep the view's own aspect (contain windows, which
// are letterboxed).
enum class Fit : std::uint8_t { Fill, Contain };

// The crop of `view` on a W x H source for a window of aspect `target`.
CropRect view_rect(const SrcView& view, double target, double src_w, double src_h, Fit fit);

// The view at source time `t_ms`: the base view without keys, else the eased
// blend of the keys around that time (held outside them).
SrcView view_at(const SrcView& base, const std::optional<std::vector<PlanKey>>& keys, double t_ms);

// The piecewise eased curve through `keys` as an expression in `variable`;
// `escape` writes the argument separators as "\," for use inside a filter
// argument that is not quoted.
std::string eased_expr(const std::vector<EaseKey>& keys, std::string_view variable, bool escape);

// The motion of a window over the span that starts at `span_start_ms`
// (source time). Keys are taken in the order given.
Motion plan_motion(const SrcView& base, const std::optional<std::vector<PlanKey>>& keys, double target, double src_w,
                   double src_h, std::int64_t span_start_ms, bool escape, Fit fit);

}  // namespace vorlane::pipeline::render::view
