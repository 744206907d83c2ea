#include "platform/linux/media_range.h"

#include <charconv>
#include <optional>

namespace vorlane::platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

MediaRange requested_range(std::string_view header, std::uint64_t size, std::uint64_t cap) {
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {};
    std::string_view spec = header.substr(unit.size());
    spec = trim(spec.substr(0, spec.find(',')));  // the first range only
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view from_text = trim(spec.substr(0, dash));
    const std::string_view to_text = trim(spec.substr(dash + 1));
    const auto from = number(from_text);
    const auto to = number(to_text);
    if ((!from_text.empty() && !from) || (!to_text.empty() && !to)) return {};
    if (cap == 0) cap = 1;

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!from) {
        // "bytes=-N": the last N bytes.
        if (!to || *to == 0) return {};
        if (size == 0) return {MediaRange::Kind::Unsatisfiable};
        first = *to >= size ? 0 : size - *to;
        last = size - 1;
    } else {
        if (to && *to < *from) return {};  // malformed: ignored, as if absent
        if (*from >= size) return {MediaRange::Kind::Unsatisfiable};
        first = *from;
        last = to ? std::min(*to, size - 1) : size - 1;
    }
    if (last - first >= cap) last = first + cap - 1;
    return {MediaRange::Kind::Part, first, last};
}

}  // namespace vorlane::platform
