/*
 * Turns text styles into ASS markup on two levels: rows that hold a text's default look, and
 * override tags that change it inside an event. text_metrics runs first, because the other
 * functions multiply style values by its em; outline widths, shadow offsets, tracking and blur are
 * therefore fractions of the em and scale with the output. The tags that end an active stretch
 * repeat the defaults written by style_row, so the two must change together.
 */
#include "pipeline/captions/style.h"

#include "pipeline/captions/primitives.h"
#include "pipeline/captions/text_clean.h"

#include <algorithm>
#include <cmath>

namespace vorlane::pipeline::captions {

namespace {
// Differences up to this size count as none, so a rotation of 0 or a scale of 1 carrying rounding
// error writes no tag.
constexpr double kEpsilon = 0.000001;
constexpr std::uint32_t kMaxSize = 100;
}  // namespace

TextMetrics text_metrics(metrics::FontMetrics font, const domain::TextStyle& style, std::uint32_t size,
                         std::uint32_t width, std::uint32_t height) {
    TextMetrics m;
    // A 1920 x 1080 output gives min(1920, 607.5) = 607.5, and size 50 then makes the em 607.5 x
    // 0.1 = 60.75 px; a 1080 x 1920 output gives 1080 and 108 px.
    const double base = std::min(static_cast<double>(width), static_cast<double>(height) * 9.0 / 16.0);
    m.size_px = base * (0.06 + 0.0008 * std::min(size, kMaxSize));
    m.font_size = primitives::round_px(m.size_px * (font.ascent + font.descent));
    m.spacing_px = style.tracking ? m.size_px * *style.tracking : 0.0;
    // Moved last, since the font size above still reads the ascent and descent.
    m.font = std::move(font);
    return m;
}

}  // namespace vorlane::pipeline::captions

namespace vorlane::pipeline::captions::style {

using primitives::color_tag;
using primitives::fixed2;
using primitives::style_color_alpha;

std::string style_row(std::string_view name, std::string_view font_name, const domain::TextStyle& style,
                      const TextMetrics& m) {
    // ASS alpha is inverted, 00 being opaque, so the fallback is opaque black; it is the width of
    // 0 that keeps it from showing.
    const std::string outline_colour = style.outline ? style_color_alpha(style.outline->color, 1.0) : "&H00000000";
    const double outline = style.outline ? style.outline->width * m.size_px : 0.0;
    const std::string back_colour =
        style.shadow ? style_color_alpha(style.shadow->color, style.shadow->opacity) : "&H00000000";
    const double shadow = style.shadow ? style.shadow->offset * m.size_px : 0.0;
    // ASS reads these 23 values by position, so adding, dropping or moving one shifts the meaning
    // of those after it.
    return "Style: " + style_field(name) + "," + style_field(font_name) + "," +
           std::to_string(m.font_size) + "," + style_color_alpha(style.color, style.fill_opacity.value_or(1.0)) +
           ",&H00FFFFFF," + outline_colour + "," + back_colour + ",0,0,0,0,100,100," + fixed2(m.spacing_px) +
           ",0,1," + fixed2(outline) + "," + fixed2(shadow) + ",5,0,0,0,1\n";
}

std::string box_style_row(std::string_view name, std::string_view font_name, const domain::TextBox& box,
                          const TextMetrics& m) {
    return "Style: " + style_field(name) + "," + style_field(font_name) + "," +
           std::to_string(m.font_size) + "," + style_color_alpha(box.color, box.opacity) +
           ",&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n";
}

namespace {

bool rotated(const domain::TextStyle& style) { return style.rotation && std::abs(*style.rotation) > kEpsilon; }

std::string org(Point p) { return "\\org(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

}  // namespace

std::string event_prefix_tags(const domain::TextStyle& style, const TextMetrics& m, std::optional<Point> origin) {
    std::string tags;
    if (rotated(style)) {
        if (origin) tags += org(*origin);
        // Positive ASS angles turn counter-clockwise, so the sign is flipped: a rotation of 10 is
        // written as -10 and turns clockwise.
        tags += "\\frz" + fixed2(-*style.rotation);
    }
    if (style.blur && *style.blur > 0) tags += "\\blur" + primitives::fixed1(*style.blur * m.size_px);
    return tags;
}

std::string rotation_tags(const domain::TextStyle& style, Point origin) {
    if (!rotated(style)) return {};
    return org(origin) + "\\frz" + fixed2(-*style.rotation);
}

std::pair<std::string, std::string> active_overrides(const domain::CaptionStyle& style, const TextMetrics& m) {
    if (!style.active) return {};
    const domain::CaptionActive& active = *style.active;
    const domain::TextStyle& base = style.base;
    std::string on;
    std::string off;
    if (active.color) {
        on += "\\1c" + color_tag(*active.color);
        off += "\\1c" + color_tag(base.color);
    }
    if (active.outline) {
        on += "\\3c" + color_tag(active.outline->color);
        const double base_width = base.outline ? base.outline->width : 0.0;
        if (std::abs(active.outline->width - base_width) > kEpsilon) {
            on += "\\bord" + fixed2(active.outline->width * m.size_px);
            off += "\\bord" + fixed2(base_width * m.size_px);
        }
        // Without a base outline, black and width 0 are restored, the same defaults style_row
        // falls back to.
        off += "\\3c" + color_tag(base.outline ? base.outline->color : "#000000");
    }
    if (active.size_scale && std::abs(*active.size_scale - 1.0) > kEpsilon) {
        // A font size of 130 with a scale of 1.2 switches to 156 and back to 130.
        on += "\\fs" + primitives::plain(*active.size_scale * static_cast<double>(m.font_size));
        off += "\\fs" + primitives::plain(static_cast<double>(m.font_size));
    }
    // Each branch above adds to both strings or to neither, so an empty "on" means "off" is empty
    // too.
    if (on.empty()) return {};
    return {"{" + on + "}", "{" + off + "}"};
}

}  // namespace vorlane::pipeline::captions::style
