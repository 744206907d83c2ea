#pragma once
// The answer of the follow command: camera keys of one window and the person
// they follow, when they follow one.

#include "domain/render_plan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlane::domain::plan {

struct FollowResult {
    std::optional<std::uint64_t> person_id;
    std::vector<PlanKey> keys;

    bool operator==(const FollowResult&) const = default;
};

}  // namespace vorlane::domain::plan

namespace vorlane::json {

template <>
struct Record<domain::plan::FollowResult> {
    using S = domain::plan::FollowResult;
    static constexpr std::string_view name = "FollowResult";
    static constexpr auto fields = std::make_tuple(field("person_id", &S::person_id), field("keys", &S::keys));
};

}  // namespace vorlane::json
