/*
 * Readers for configuration members that tolerate odd input: a value of the wrong shape becomes a
 * fallback instead of an error, except that a quality must at least be a string.
 */
#include "domain/pipeline_config.h"

#include <limits>

namespace vorlane::domain {

json::ReadResult<std::optional<std::uint32_t>> read_max_clips(const json::Node& node) {
    if (!node.is_integer() || node.negative || node.magnitude == 0) return std::optional<std::uint32_t>{};
    constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    // Capped while still 64 bits wide; a bare cast would turn 4294967296 into 0.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(node.magnitude < cap ? node.magnitude : cap));
}

json::ReadResult<std::vector<std::string>> read_lenient_ids(const json::Node& node) {
    std::vector<std::string> ids;
    if (!node.is_array()) return ids;
    // Elements that are not strings are skipped: ["a", 1, "b"] gives a and b.
    for (const json::Node& element : node.elements)
        if (element.is_string()) ids.push_back(element.text);
    return ids;
}

std::vector<std::string> lenient_ids(const nlohmann::json& value) {
    // Dereferenced unchecked because read_lenient_ids has no path that returns an error.
    return *read_lenient_ids(json::from_value(value));
}

}  // namespace vorlane::domain

namespace vorlane::json {

ReadResult<domain::Quality> Codec<domain::Quality>::read(const Node& node) {
    if (!node.is_string()) return vorlane::unexpected(invalid_type(node, "a string"));
    return node.text == "full_hd" ? domain::Quality::FullHd : domain::Quality::Hd;
}

}  // namespace vorlane::json
