#pragma once
// UTF-8 checks shared by the text reader and the writer (internal).

#include <cstddef>
#include <string_view>

namespace vorlane::json::utf8 {

// Length of the well-formed UTF-8 sequence starting at text[at], or 0 when
// it is not one. `bad` receives the length of the maximal ill-formed part to
// replace by one U+FFFD (at least 1) when 0 is returned.
inline std::size_t sequence(std::string_view text, std::size_t at, std::size_t& bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) {
            bad = k;
            return 0;
        }
        unsigned char c = byte(at + k);
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            bad = k;
            return 0;
        }
    }
    return length;
}

}  // namespace vorlane::json::utf8
