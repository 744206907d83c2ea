#pragma once
// The fixed catalogue of language models the user can choose from, in the
// order the settings page lists them: the local model run by llama-server,
// then three hosted models. "is_default" marks the entry chosen for its
// provider when a stored choice names no entry of the catalogue: a stored
// job runs with it (commands/settings.h, entry_of), and the page's form takes
// it when it loads such a choice (page/src/getclips/form.ts, MODEL_IDS). A
// new job naming no entry is refused (commands/job_settings.h).

#include <array>
#include <optional>
#include <string_view>

namespace vorlane::config::models {

struct LlmModelSpec {
    std::optional<double> est_cost_per_hour_usd;
    std::string_view id;
    std::string_view label;
    std::string_view blurb;
    std::optional<std::string_view> local_file;        // local entries: the file in the models folder
    std::optional<std::string_view> api_model;         // hosted entries: the model id sent to the API
    std::optional<std::string_view> reasoning_effort;  // hosted entries
    bool is_openai = false;
    bool no_thinking = false;  // start the local server with its chat template's thinking off
    bool is_default = false;
};

extern const std::array<LlmModelSpec, 4> kCatalogue;

// The default entry of a provider ("qwen3.5-9b" local, "openai-luna" hosted).
const LlmModelSpec& default_entry(bool openai);

}  // namespace vorlane::config::models
