#pragma once
// CSS colour texts read as the plain red, green and blue a caption is drawn
// in: "#rgb", "#rgba", "#rrggbb" and "#rrggbbaa" (the "#" optional before
// six digits, as styles have long been stored), the named colours of CSS
// Color 4 ("white", "rebeccapurple"), and rgb(), rgba(), hsl() and hsla()
// with commas or spaces, percentages, hue units and an optional alpha.
// Case and surrounding white space do not matter. Alpha is read and left
// out: a style carries its opacities apart.
//
//   css_colour::normalised("rgb(255, 0, 0)")  // "#ff0000"
//   css_colour::normalised("banana")          // nothing

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::css_colour {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

std::optional<Rgb> parse(std::string_view text);

// "#rrggbb", lower-case.
std::string hex(Rgb colour);

// The colour written "#rrggbb"; nothing for a text that is no colour.
std::optional<std::string> normalised(std::string_view text);

}  // namespace vorlane::css_colour
