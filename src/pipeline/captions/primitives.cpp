/*
 * Formats the values and lines from which ASS documents are put together. The functions keep no
 * state: most return a string, while push_event appends to the caller's document. A document
 * starts with header, continues with the caller's style rows, then kEventsHeader and the events.
 * Pixel and alpha values go through round_px, so they share one rounding rule.
 */
#include "pipeline/captions/primitives.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/css_colour.h"

namespace vorlane::pipeline::captions::primitives {
namespace {

// A stored colour as CSS reads it; anything else is white.
css_colour::Rgb parse_color(std::string_view text) {
    return css_colour::parse(text).value_or(css_colour::Rgb{0xFF, 0xFF, 0xFF});
}

std::string hex2(unsigned v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) v = 0;
    char buf[512];
    // The buffer holds even the largest double, whose integer part has 309 digits.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return "0";
    return buf;
}

// Expects 0 to 99, which the remainders in ass_time guarantee.
std::string two(std::int64_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
    return buf;
}

}  // namespace

std::string style_color_alpha(std::string_view color, double opacity) {
    const css_colour::Rgb c = parse_color(color);
    // Not-a-number is caught separately because clamp would pass it through; it ends up fully
    // transparent.
    const double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // ASS alpha runs opposite to opacity: 0.5 gives 127.5, rounded to 128, written as 80.
    const auto alpha = static_cast<unsigned>(std::min<std::int64_t>(round_px((1.0 - clamped) * 255.0), 255));
    // ASS puts blue before red, so "#FF8000" at opacity 1 becomes &H000080FF.
    return "&H" + hex2(alpha) + hex2(c.b) + hex2(c.g) + hex2(c.r);
}

std::string color_tag(std::string_view color) {
    const css_colour::Rgb c = parse_color(color);
    return "&H" + hex2(c.b) + hex2(c.g) + hex2(c.r) + "&";
}

std::string ass_time(std::int64_t ms) {
    const std::int64_t t = std::max<std::int64_t>(ms, 0);
    // For example, 3723456 ms becomes 1:02:03.45; the last 6 ms are dropped.
    return std::to_string(t / 3'600'000) + ":" + two(t / 60'000 % 60) + ":" + two(t / 1'000 % 60) + "." +
           two(t % 1'000 / 10);
}

std::int64_t round_px(double v) {
    if (std::isnan(v)) return 0;
    // Just below the int64 maximum of about 9.22e18, since casting a double beyond the range is
    // undefined.
    constexpr double kLimit = 9.0e18;
    if (v >= kLimit) return static_cast<std::int64_t>(kLimit);
    if (v <= -kLimit) return -static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(std::round(v));
}

std::string fixed2(double v) { return fixed(v, 2); }
std::string fixed1(double v) { return fixed(v, 1); }

std::string plain(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

void push_event(std::string& doc, std::uint8_t layer, std::string_view style, std::int64_t start_ms,
                std::int64_t end_ms, std::string_view prefix, std::string_view text) {
    doc += "Dialogue: ";
    doc += std::to_string(layer);
    doc += ',';
    doc += ass_time(start_ms);
    doc += ',';
    doc += ass_time(end_ms);
    doc += ',';
    doc += style;
    doc += ",,0,0,0,,";
    // Text is the last field of the event, so commas in it do not split it.
    doc += prefix;
    doc += text;
    doc += '\n';
}

std::string rounded_box_path(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, std::int64_t radius) {
    // The distance from an arc's end to its control point that makes a bezier approximate a
    // quarter circle; a radius of 20 gives 11.
    const std::int64_t k = round_px(static_cast<double>(radius) * 0.5523);
    const std::int64_t R = radius;
    std::string path;
    auto cmd = [&](char c) {
        if (!path.empty()) path += ' ';
        path += c;
    };
    auto point = [&](std::int64_t x, std::int64_t y) {
        path += ' ';
        path += std::to_string(x);
        path += ' ';
        path += std::to_string(y);
    };
    // The path starts right of the top-left corner and runs clockwise, with y growing downwards,
    // back to its starting point. The radius must be at most half of each side, or the straight
    // edges run backwards.
    cmd('m'); point(l + R, t);
    cmd('l'); point(r - R, t);
    cmd('b'); point(r - R + k, t); point(r, t + R - k); point(r, t + R);
    cmd('l'); point(r, b - R);
    cmd('b'); point(r, b - R + k); point(r - R + k, b); point(r - R, b);
    cmd('l'); point(l + R, b);
    cmd('b'); point(l + R - k, b); point(l, b - R + k); point(l, b - R);
    cmd('l'); point(l, t + R);
    cmd('b'); point(l, t + R - k); point(l + R - k, t); point(l + R, t);
    return path;
}

std::string header(std::uint32_t width, std::uint32_t height) {
    // The script resolution equals the given size, so event coordinates and font sizes count in
    // its pixels.
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
           "\nPlayResY: " + std::to_string(height) +
           "\nScaledBorderAndShadow: yes\nWrapStyle: 0\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
           "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
           "Alignment, MarginL, MarginR, MarginV, Encoding\n";
}

}  // namespace vorlane::pipeline::captions::primitives
