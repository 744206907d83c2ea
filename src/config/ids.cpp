#include "config/ids.h"

#include <string>

#include <nlohmann/json.hpp>

namespace vorlane::config::ids {
namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_uuid(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? id[i] != '-' : !hex_digit(id[i])) return false;
    }
    return true;
}

Result<void> require_uuid(std::string_view id, std::string_view entity) {
    if (is_uuid(id)) return {};
    // Quoted as a JSON string, so that control characters and line breaks
    // in what the page sent cannot break the diagnostics line.
    const std::string shown =
        nlohmann::json(std::string(id.substr(0, 64)))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return unexpected(Error::not_found(std::string(entity) + " not found: " + shown + " (not a valid id)"));
}

}  // namespace vorlane::config::ids
