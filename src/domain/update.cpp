/*
 * Assembles an update record from values the caller has already extracted and two optional members
 * read leniently from the raw JSON.
 */
#include "domain/update.h"

namespace vorlane::domain {

UpdateInfo update_info_from_offer(std::string version, std::string current_version,
                                  std::optional<std::string> notes, const nlohmann::json& raw) {
    UpdateInfo info;
    info.version = std::move(version);
    info.current_version = std::move(current_version);
    info.notes = std::move(notes).value_or("");
    if (raw.is_object()) {
        auto pub_date = raw.find("pub_date");
        if (pub_date != raw.end() && pub_date->is_string()) info.pub_date = pub_date->get<std::string>();
        auto critical = raw.find("critical");
        // The type test must come first, since get<bool> throws on a non-boolean; "true" as a
        // string gives false.
        info.critical = critical != raw.end() && critical->is_boolean() && critical->get<bool>();
    }
    return info;
}

}  // namespace vorlane::domain
