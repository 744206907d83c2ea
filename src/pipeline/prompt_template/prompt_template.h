#pragma once
// The placeholder filling of the model prompts: "{{name}}" replaced by its
// value, one name after the other.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::pipeline::prompt_template {

using Vars = std::vector<std::pair<std::string, std::string>>;

// For each (name, value) in order, every "{{name}}" of the current text
// (plain, case-sensitive, left to right, non-overlapping) becomes the value,
// inserted as is. A later pair also fills placeholders that an earlier value
// brought in; unknown and malformed placeholders stay as written.
std::string render(std::string_view tmpl, const Vars& vars);

}  // namespace vorlane::pipeline::prompt_template
