#pragma once
// The look of caption and overlay text, and the caption settings of a clip
// job. Style records leave an absent optional member out when written (and
// TextStyle leaves "uppercase" out when false); every value is kept as given,
// ranges are the caption writer's business.

#include "json/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain {

struct TextOutline {
    double width = 0;
    std::string color;
    bool operator==(const TextOutline&) const = default;
};

struct TextShadow {
    double offset = 0;
    std::string color;
    double opacity = 0;
    bool operator==(const TextShadow&) const = default;
};

struct TextBox {
    std::string color;
    double opacity = 0;
    double pad_x = 0;   // "padX"
    double pad_y = 0;   // "padY"
    double radius = 0;
    bool operator==(const TextBox&) const = default;
};

struct TextStyle {
    std::string font;
    std::uint32_t weight = 400;
    bool uppercase = false;
    std::string color;
    std::optional<double> fill_opacity;  // "fillOpacity"
    std::optional<TextOutline> outline;
    std::optional<double> blur;
    std::optional<TextShadow> shadow;
    std::optional<TextBox> box;
    std::optional<double> tracking;
    std::optional<double> rotation;
    bool operator==(const TextStyle&) const = default;
};

// What changes for the word being spoken; an empty one differs from none.
struct CaptionActive {
    std::optional<std::string> color;
    std::optional<TextOutline> outline;
    std::optional<TextBox> box;
    std::optional<double> size_scale;  // "sizeScale"
    bool operator==(const CaptionActive&) const = default;
};

struct CaptionStyle {
    TextStyle base;
    std::optional<CaptionActive> active;
    bool operator==(const CaptionStyle&) const = default;
};

// The built-in caption look: white Anton capitals with a thin black outline
// and shadow, the spoken word in yellow.
CaptionStyle default_caption_style();

// A job's caption settings. A default-constructed value is the default
// configuration, which readers use for every missing key.
struct CaptionConfig {
    bool enabled = true;
    double x = 0.5;
    double y = 0.82;
    std::uint32_t size = 50;
    CaptionStyle style = default_caption_style();
    bool operator==(const CaptionConfig&) const = default;
};

// The page's view of one font file and of one font family of the catalogue
// (written only; paths are already UTF-8 text).
struct FontFaceInfo {
    std::string path;
    std::uint16_t weight = 400;
    bool operator==(const FontFaceInfo&) const = default;
};

struct FontInfo {
    std::string family;
    std::string path;
    bool is_builtin = false;
    std::vector<FontFaceInfo> faces;
    std::optional<std::array<std::uint16_t, 2>> wght_range;  // null when no weight axis
    bool operator==(const FontInfo&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::TextOutline> {
    static constexpr std::string_view name = "TextOutline";
    static constexpr auto fields = std::make_tuple(field("width", &domain::TextOutline::width),
                                                   field("color", &domain::TextOutline::color));
};

template <>
struct Record<domain::TextShadow> {
    static constexpr std::string_view name = "TextShadow";
    static constexpr auto fields = std::make_tuple(field("offset", &domain::TextShadow::offset),
                                                   field("color", &domain::TextShadow::color),
                                                   field("opacity", &domain::TextShadow::opacity));
};

template <>
struct Record<domain::TextBox> {
    static constexpr std::string_view name = "TextBox";
    static constexpr auto fields = std::make_tuple(
        field("color", &domain::TextBox::color), field("opacity", &domain::TextBox::opacity),
        field("padX", &domain::TextBox::pad_x), field("padY", &domain::TextBox::pad_y),
        field("radius", &domain::TextBox::radius));
};

template <>
struct Record<domain::TextStyle> {
    using S = domain::TextStyle;
    static constexpr std::string_view name = "TextStyle";
    static constexpr bool omit_absent = true;
    static constexpr auto fields = std::make_tuple(
        field("font", &S::font), field("weight", &S::weight),
        field("uppercase", &S::uppercase, defaulted, omit_when(is_false)), field("color", &S::color),
        field("fillOpacity", &S::fill_opacity), field("outline", &S::outline), field("blur", &S::blur),
        field("shadow", &S::shadow), field("box", &S::box), field("tracking", &S::tracking),
        field("rotation", &S::rotation));
};

template <>
struct Record<domain::CaptionActive> {
    using S = domain::CaptionActive;
    static constexpr std::string_view name = "CaptionActive";
    static constexpr bool omit_absent = true;
    static constexpr auto fields = std::make_tuple(field("color", &S::color), field("outline", &S::outline),
                                                   field("box", &S::box), field("sizeScale", &S::size_scale));
};

template <>
struct Record<domain::CaptionStyle> {
    static constexpr std::string_view name = "CaptionStyle";
    static constexpr bool omit_absent = true;
    static constexpr auto fields = std::make_tuple(field("base", &domain::CaptionStyle::base),
                                                   field("active", &domain::CaptionStyle::active));
};

template <>
struct Record<domain::CaptionConfig> {
    using S = domain::CaptionConfig;
    static constexpr std::string_view name = "CaptionConfig";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled, defaulted), field("x", &S::x, defaulted), field("y", &S::y, defaulted),
        field("size", &S::size, defaulted), field("style", &S::style, defaulted));
};

template <>
struct Record<domain::FontFaceInfo> {
    static constexpr std::string_view name = "FontFaceInfo";
    static constexpr auto fields = std::make_tuple(field("path", &domain::FontFaceInfo::path),
                                                   field("weight", &domain::FontFaceInfo::weight));
};

template <>
struct Record<domain::FontInfo> {
    using S = domain::FontInfo;
    static constexpr std::string_view name = "FontInfo";
    static constexpr auto fields =
        std::make_tuple(field("family", &S::family), field("path", &S::path), field("is_builtin", &S::is_builtin),
                        field("faces", &S::faces), field("wght_range", &S::wght_range));
};

}  // namespace vorlane::json
