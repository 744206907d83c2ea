#pragma once
// Small writers of the ASS (v4.00+) documents: colours, times, numbers,
// event lines, the rounded-box drawing and the fixed section headers.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::pipeline::captions::primitives {

// A colour (any CSS colour text, base/css_colour.h: "#RRGGBB", "white",
// "rgb(255, 0, 0)") with an opacity 0..1 as "&HAABBGGRR" (alpha 00 is
// opaque). A text that is no colour is white.
std::string style_color_alpha(std::string_view color, double opacity);

// The same colour as an override value without alpha: "&HBBGGRR&".
std::string color_tag(std::string_view color);

// Milliseconds as H:MM:SS.CC, truncating; negative times are 0.
std::string ass_time(std::int64_t ms);

// The nearest integer, halves away from zero; not-a-number is 0 and
// infinities saturate.
std::int64_t round_px(double v);

// A number with two decimals ("6.48") or one decimal; not-a-number and
// infinities are written as 0.
std::string fixed2(double v);
std::string fixed1(double v);

// The shortest text that reads back as the same number, without exponent
// ("108", "124.2").
std::string plain(double v);

// Appends "Dialogue: layer,start,end,style,,0,0,0,,{prefix}{text}\n". The
// caller passes text already cleaned of line breaks and braces.
void push_event(std::string& doc, std::uint8_t layer, std::string_view style, std::int64_t start_ms,
                std::int64_t end_ms, std::string_view prefix, std::string_view text);

// The drawing path of a box with corners rounded by radius r (bezier corners).
std::string rounded_box_path(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, std::int64_t radius);

// [Script Info] and the [V4+ Styles] format line for a W x H script.
std::string header(std::uint32_t width, std::uint32_t height);

// The [Events] section header with its format line.
inline constexpr std::string_view kEventsHeader =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

}  // namespace vorlane::pipeline::captions::primitives
