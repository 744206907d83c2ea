#pragma once
// A bounded quotation of outside text for error messages and log lines: an
// argument of any size is quoted by its first bytes only.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"

namespace vorlane {

// The text when it has at most `limit` bytes; otherwise its first bytes (cut
// before a UTF-8 character that would not fit) followed by
// "… (N bytes)" with the whole size.
inline std::string excerpt(std::string_view text, std::size_t limit = 120) {
    if (text.size() <= limit) return std::string(text);
    std::string out(text.substr(0, text::prefix_within(text, limit)));
    out += "\u2026 (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

}  // namespace vorlane
