#pragma once
// The fixed colour grades of the editor, by name.

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::pipeline::color {

// The grade's filter text ("eq=...", "colorchannelmixer=...,eq=..."); none
// for any other name, compared exactly (case-sensitive).
std::optional<std::string> grade_filter(std::string_view name);

}  // namespace vorlane::pipeline::color
