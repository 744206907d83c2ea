/*
 * Rebuilds the text once for each variable that occurs in it, carrying the result into the next
 * pass.
 */
#include "pipeline/prompt_template/prompt_template.h"

namespace vorlane::pipeline::prompt_template {

std::string render(std::string_view tmpl, const Vars& vars) {
    std::string text(tmpl);
    for (const auto& [name, value] : vars) {
        const std::string pattern = "{{" + name + "}}";
        std::string out;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
            out.append(text, from, at - from);
            out += value;
        }
        // Still 0 only if nothing matched, because a match moves it past the pattern.
        if (from == 0) continue;
        out.append(text, from);
        text = std::move(out);
    }
    return text;
}

}  // namespace vorlane::pipeline::prompt_template
