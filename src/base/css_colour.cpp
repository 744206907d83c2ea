/*
 * Reads a CSS colour text into 8-bit red, green and blue and writes it back in one hex form. parse
 * trims and lower-cases the text once, so the helpers behind it need to know lower case only, and
 * then picks a route by shape: a leading "#", six bare hex digits, a "(" for function notation,
 * and last the table of names. Text that cannot be read comes back as an empty optional. Channels
 * and percentages outside their range are clamped, not refused.
 */
#include "base/css_colour.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vorlane::css_colour {

namespace {

// CSS Color 4's named colours, by name.
constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0}, {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700},
    {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f}, {"grey", 0x808080},
    {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082},
    {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6}, {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6},
    {"olive", 0x808000}, {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500},
    {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f},
    {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080},
    {"rebeccapurple", 0x663399}, {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3}, {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32}
};
// parse finds names by binary search, which needs ascending order. A name added in the wrong place
// stops the build here instead of going unfound at run time.
static_assert(std::is_sorted(std::begin(kNamed), std::end(kNamed)));

// Returns -1 for anything else, capitals included, since parse has lowered the text before.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes 0xRRGGBB; each cast keeps the low eight bits of the shifted value, so 0xff7f50 gives 0xff,
// 0x7f and 0x50.
Rgb from_value(std::uint32_t v) {
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// "#" and 3, 4, 6 or 8 digits (lower-case already), or 6 digits alone.
std::optional<Rgb> from_hex(std::string_view digits) {
    std::array<int, 8> d{};
    // Must come before the loop, which writes one entry per digit: a ninth digit would land
    // outside the array.
    if (digits.size() > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); ++i)
        if ((d[i] = hex_digit(digits[i])) < 0) return std::nullopt;
    // Two digits make one value: "7f" is 7 * 16 + 15 = 127.
    const auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(d[i] * 16 + d[i + 1]); };
    // A short digit stands for itself doubled, which is times 17: "f" is 15 * 17 = 255, the same
    // as "ff".
    const auto single = [&](std::size_t i) { return static_cast<std::uint8_t>(d[i] * 17); };
    switch (digits.size()) {
    case 3:
    // A fourth digit is the alpha. The loop has already required it to be a hex digit, and it is
    // then dropped; the last two of eight digits are treated likewise.
    case 4: return Rgb{single(0), single(1), single(2)};
    case 6:
    case 8: return Rgb{pair(0), pair(2), pair(4)};
    default: return std::nullopt;
    }
}

// A number with an optional unit ("50%", "0.5turn"); the unit is what
// follows the number.
struct Number {
    double value = 0;
    // Points into the token that was parsed, so it is valid only as long as that text.
    std::string_view unit;
};

std::optional<Number> number(std::string_view token) {
    // CSS allows a leading plus sign, but std::from_chars does not accept one.
    if (token.starts_with('+')) token.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // std::from_chars also reads "inf" and "nan"; they are refused here because clamping and
    // rounding further on need a finite number.
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    // What the number did not use up becomes the unit: "0.5turn" gives 0.5 and "turn", "50" gives
    // an empty unit.
    return Number{value, token.substr(static_cast<std::size_t>(end - token.data()))};
}

// Clamped before the cast, which could not hold other values: 300 becomes 255, -20 becomes 0.
// Halves round up, so 127.5 becomes 128.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// A red, green or blue value: 0..255, or a percentage of 255.
std::optional<std::uint8_t> rgb_part(std::string_view token) {
    const auto n = number(token);
    if (!n) return std::nullopt;
    // "50%" is 50 * 255 / 100 = 127.5, which channel rounds to 128.
    if (n->unit == "%") return channel(n->value * 255.0 / 100.0);
    if (!n->unit.empty()) return std::nullopt;
    return channel(n->value);
}

// A saturation or lightness: a percentage, or the same as a plain number.
std::optional<double> fraction(std::string_view token) {
    const auto n = number(token);
    if (!n || (n->unit != "%" && !n->unit.empty())) return std::nullopt;
    // "50%" and "50" both give 0.5, and "150%" is held at 1.0.
    return std::clamp(n->value, 0.0, 100.0) / 100.0;
}

// A hue in degrees: plain, or in deg, rad, grad or turn.
std::optional<double> hue(std::string_view token) {
    const auto n = number(token);
    if (!n) return std::nullopt;
    constexpr double kPi = 3.14159265358979323846;
    // The angle is returned as written, negative or beyond a full turn; from_hsl brings it into
    // range.
    if (n->unit.empty() || n->unit == "deg") return n->value;
    if (n->unit == "rad") return n->value * 180.0 / kPi;
    // A full circle is 400 grad, so 200 grad is 200 * 0.9 = 180 degrees.
    if (n->unit == "grad") return n->value * 0.9;
    if (n->unit == "turn") return n->value * 360.0;
    return std::nullopt;
}

// Only the form is checked, since the value is not used: a malformed alpha still makes the whole
// colour unreadable.
bool alpha(std::string_view token) {
    const auto n = number(token);
    return n && (n->unit.empty() || n->unit == "%");
}

// CSS Color 4's conversion of hue, saturation and lightness.
Rgb from_hsl(double h, double s, double l) {
    // std::fmod keeps the sign, so -30 stays -30 and needs the added turn to become 330.
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360.0;
    // The furthest a channel can lie from the lightness. At saturation 0 it is 0, and all three
    // channels equal `l`, a grey.
    const double a = s * std::min(l, 1.0 - l);
    // Gives one channel as 0..1, `n` being its offset on a wheel of twelve steps. For hsl(120,
    // 100%, 50%), `a` is 0.5: offset 0 gives k = 4 and 0, offset 8 gives k = 0 and 1, offset 4
    // gives k = 8 and 0, which is pure green.
    const auto f = [&](double n) {
        const double k = std::fmod(n + h / 30.0, 12.0);
        return l - a * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0}));
    };
    return Rgb{channel(f(0) * 255.0), channel(f(8) * 255.0), channel(f(4) * 255.0)};
}

// The arguments of "name(...)", split at commas, slashes and white space.
std::optional<std::vector<std::string_view>> arguments(std::string_view text, std::string_view& name) {
    const auto open = text.find('(');
    if (open == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
    name = text::trim(text.substr(0, open));
    // Cannot underflow: the text ends in ")", which lies after the "(", so its size is at least
    // open + 2.
    const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final argument is closed as well.
    for (std::size_t i = 0; i <= inside.size(); ++i) {
        const bool cut = i == inside.size() || inside[i] == ',' || inside[i] == '/' || inside[i] == ' ' ||
                         inside[i] == '\t' || inside[i] == '\n' || inside[i] == '\r';
        if (!cut) continue;
        // Adjacent separators add no empty part: "255, 0, 0" gives three parts and "255 0 0 / 50%"
        // gives four.
        if (i > start) parts.push_back(inside.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

std::optional<Rgb> from_function(std::string_view text) {
    std::string_view name;
    const auto parts = arguments(text, name);
    // Three values, or four with an alpha. The "a" in a function's name is not tied to the count,
    // so rgb() may carry an alpha and rgba() may go without.
    if (!parts || (parts->size() != 3 && parts->size() != 4)) return std::nullopt;
    const auto& p = *parts;
    if (p.size() == 4 && !alpha(p[3])) return std::nullopt;
    if (name == "rgb" || name == "rgba") {
        const auto r = rgb_part(p[0]), g = rgb_part(p[1]), b = rgb_part(p[2]);
        if (!r || !g || !b) return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    if (name == "hsl" || name == "hsla") {
        const auto h = hue(p[0]);
        const auto s = fraction(p[1]), l = fraction(p[2]);
        if (!h || !s || !l) return std::nullopt;
        return from_hsl(*h, *s, *l);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Rgb> parse(std::string_view raw) {
    // Owns the lowered copy that the views below point into. The result holds plain numbers, so
    // nothing refers to it after the return.
    const std::string text = text::ascii_lower(text::trim(raw));
    const std::string_view view = text;
    if (view.starts_with('#')) return from_hex(view.substr(1));
    if (view.size() == 6) {
        // A miss is not final, because a name may have six letters too: "orange" fails at its "o"
        // and goes on to the table.
        if (auto bare = from_hex(view)) return bare;
    }
    if (view.find('(') != std::string_view::npos) return from_function(view);
    const auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), view,
                                     [](const auto& entry, std::string_view key) { return entry.first < key; });
    // The search gives the first name not below the key, so equality must still be tested:
    // "banana" lands on "beige" and is no colour.
    if (it != std::end(kNamed) && it->first == view) return from_value(it->second);
    return std::nullopt;
}

std::string hex(Rgb colour) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    for (const std::uint8_t v : {colour.r, colour.g, colour.b}) {
        // High half first and always two digits, so 10 is written "0a" and the result has seven
        // characters.
        out += kDigits[v >> 4];
        out += kDigits[v & 0xF];
    }
    return out;
}

// Different spellings of one colour end in the same text: "red" and "#f00" both give "#ff0000".
std::optional<std::string> normalised(std::string_view text) {
    const auto colour = parse(text);
    if (!colour) return std::nullopt;
    return hex(*colour);
}

}  // namespace vorlane::css_colour
