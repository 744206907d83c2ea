/*
 * Parses a Range header into one inclusive byte span, or decides for the whole file or none of it.
 * requested_range reads the list to its end before it answers: usable ranges are clamped, then
 * sorted and joined, and the cap comes last. One malformed entry, even after good ones, makes it
 * ignore the header. content_range writes the result as header text.
 */
#include "platform/linux/media_range.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace vorlane::platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// from_chars takes no plus sign or blank, and the end test refuses trailing text. A number beyond
// 64 bits fails too.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

struct Span {
    std::uint64_t first;
    std::uint64_t last;
};

}  // namespace

MediaRange requested_range(std::string_view header, std::uint64_t size, std::uint64_t cap) {
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {};
    std::string_view set = header.substr(unit.size());

    std::vector<Span> spans;
    int specs = 0;
    while (true) {
        const size_t comma = set.find(',');
        const std::string_view spec = trim(set.substr(0, comma));
        if (!spec.empty()) {
            if (++specs > kMaxRanges) return {};
            const size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return {};
            const std::string_view from_text = trim(spec.substr(0, dash));
            const std::string_view to_text = trim(spec.substr(dash + 1));
            const auto from = number(from_text);
            const auto to = number(to_text);
            // number() gives nothing for missing and for bad text alike, so the texts are tested
            // to tell them apart. A lone "-" has neither end and is refused.
            if ((!from_text.empty() && !from) || (!to_text.empty() && !to) || (!from && !to)) return {};
            if (!from) {
                // "-N": the last N bytes; "-0" asks for nothing.
                if (*to > 0 && size > 0) spans.push_back({*to >= size ? 0 : size - *to, size - 1});
            } else {
                if (to && *to < *from) return {};  // malformed: the header is ignored
                // *from < size also proves that size is above 0, so size - 1 cannot wrap.
                if (*from < size) spans.push_back({*from, to ? std::min(*to, size - 1) : size - 1});
            }
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (specs == 0) return {};
    if (spans.empty()) return {MediaRange::Kind::Unsatisfiable};

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    Span merged = spans.front();
    for (size_t i = 1; i < spans.size(); ++i) {
        // The sort by start makes one pass enough. "0-99,100-199" joins to 0..199, as 100 is not
        // above 99 + 1; "0-99,200-299" stays apart.
        if (spans[i].first > merged.last + 1) return {};  // disjoint parts: served whole
        merged.last = std::max(merged.last, spans[i].last);
    }
    // With a cap of 0 the line below would put last before first, or wrap when first is 0.
    if (cap == 0) cap = 1;
    // The difference is the length minus one: 800..999 with a cap of 100 gives 199 >= 100, so last
    // becomes 800 + 100 - 1 = 899.
    if (merged.last - merged.first >= cap) merged.last = merged.first + cap - 1;
    return {MediaRange::Kind::Part, merged.first, merged.last};
}

std::string content_range(const MediaRange& range, std::uint64_t size) {
    switch (range.kind) {
        case MediaRange::Kind::Part:
            return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                   std::to_string(size);
        case MediaRange::Kind::Unsatisfiable:
            return "bytes */" + std::to_string(size);
        case MediaRange::Kind::Whole:
            break;
    }
    return {};
}

}  // namespace vorlane::platform
