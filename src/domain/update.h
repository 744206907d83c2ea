#pragma once
// An application update offered by the update service (written only).

#include "json/record.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorlane::domain {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::optional<std::string> pub_date;
    bool critical = false;
    bool operator==(const UpdateInfo&) const = default;
};

// Builds the record from an offer: "pub_date" only when the offer's raw member
// is a JSON string, "critical" only when it is the JSON value true; missing
// notes become the empty text.
UpdateInfo update_info_from_offer(std::string version, std::string current_version,
                                  std::optional<std::string> notes, const nlohmann::json& raw);

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::UpdateInfo> {
    using S = domain::UpdateInfo;
    static constexpr std::string_view name = "UpdateInfo";
    static constexpr auto fields =
        std::make_tuple(field("version", &S::version), field("current_version", &S::current_version),
                        field("notes", &S::notes), field("pub_date", &S::pub_date), field("critical", &S::critical));
};

}  // namespace vorlane::json
