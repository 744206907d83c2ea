#pragma once
// Logos over the rendered picture: the logo's own filter chain (size,
// opacity), the check that a file is a still image the render can read, and
// the resolved watermark with its place on the frame.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/render_plan.h"

namespace vorlane::pipeline::watermark {

struct ResolvedWatermark {
    std::string path;     // the image file
    std::string chain;    // the logo's filter chain
    std::string overlay;  // the overlay filter's options

    bool operator==(const ResolvedWatermark&) const = default;
};

// "format=rgba,scale=W:-1" with W the size (percent of the output width,
// kept within 4..40) in pixels, and an alpha factor below full opacity.
std::string logo_chain(std::uint32_t size, std::uint32_t opacity, std::uint32_t out_w);

// The path again when it names an existing PNG, JPEG or WebP file (by its
// extension, any letter case).
std::optional<std::string> usable_still(const std::optional<std::string>& path);

// The overlay position that centres the logo on (x, y) percent of the frame
// (each clamped to 0..100).
std::string centred_position(double x_percent, double y_percent);

// A plan's watermark for an output `out_w` pixels wide: its x and y are
// fractions of the frame, and it shows over its stretch of the timeline.
// None when its file is not a usable still.
std::optional<ResolvedWatermark> resolve_plan_watermark(const domain::plan::PlanWatermark& watermark,
                                                        std::uint32_t out_w);

}  // namespace vorlane::pipeline::watermark
