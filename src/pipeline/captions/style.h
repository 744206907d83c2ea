#pragma once
// Text styles as ASS style rows and override tags, and the pixel sizes of a
// text at one size setting.

#include "domain/style.h"
#include "pipeline/captions/metrics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlane::pipeline::captions {

// A font and the pixel sizes of one text at one size setting.
struct TextMetrics {
    metrics::FontMetrics font;
    double size_px = 0;          // the em in pixels
    std::int64_t font_size = 0;  // the ASS Fontsize: the em plus the font's ascent and descent
    double spacing_px = 0;       // letter spacing
};

// For a W x H output: the em is min(W, H x 9/16) x (0.06 + 0.0008 x size),
// size taken up to 100.
TextMetrics text_metrics(metrics::FontMetrics font, const domain::TextStyle& style, std::uint32_t size,
                         std::uint32_t width, std::uint32_t height);

}  // namespace vorlane::pipeline::captions

namespace vorlane::pipeline::captions::style {

// The "Style:" row of a text style, centred (alignment 5), no margins. The
// font name is cleaned so it cannot add fields or lines.
std::string style_row(std::string_view name, std::string_view font_name, const domain::TextStyle& style,
                      const TextMetrics& metrics);

// The "Style:" row drawing a box in the box's colour and opacity (alignment
// 7, no outline or shadow).
std::string box_style_row(std::string_view name, std::string_view font_name, const domain::TextBox& box,
                          const TextMetrics& metrics);

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Rotation ("\org" around `origin` when given, "\frz") and blur tags.
std::string event_prefix_tags(const domain::TextStyle& style, const TextMetrics& metrics,
                              std::optional<Point> origin);

// The rotation tags alone, as the box drawings use them.
std::string rotation_tags(const domain::TextStyle& style, Point origin);

// The override blocks that switch the active look on and back off; both
// empty without an active colour, outline or size.
std::pair<std::string, std::string> active_overrides(const domain::CaptionStyle& style,
                                                     const TextMetrics& metrics);

}  // namespace vorlane::pipeline::captions::style
