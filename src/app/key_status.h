#pragma once
// What the page is told about the language-model API key: whether one is
// available and its last four characters, never the key itself.

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace vorlane::app {

struct KeyStatus {
    bool present = false;
    std::string hint;  // the key's last four characters (fewer for a shorter key); empty without a key
    bool operator==(const KeyStatus&) const = default;
};

// The status of a key, or of none. Characters are counted as Unicode
// characters of the UTF-8 text.
KeyStatus status_of(std::optional<std::string_view> key);

}  // namespace vorlane::app

namespace vorlane::json {

template <>
struct Record<app::KeyStatus> {
    using S = app::KeyStatus;
    static constexpr std::string_view name = "KeyStatus";
    static constexpr auto fields = std::make_tuple(field("present", &S::present), field("hint", &S::hint));
};

}  // namespace vorlane::json
