/*
 * Holds the selectable language models as constant data, one local entry followed by three hosted
 * ones, and picks the default entry for either kind. The texts are views of string literals, so
 * copies of an entry can be kept freely.
 */
#include "config/model_catalogue.h"

namespace vorlane::config::models {

// Designated initialisers must follow the member order of LlmModelSpec. A flag left out of an
// entry is false, as is_default is for the first two hosted models.
const std::array<LlmModelSpec, 4> kCatalogue = {{
    {
        .est_cost_per_hour_usd = std::nullopt,
        .id = "qwen3.5-9b",
        .label = "Built-in",
        .blurb = "Runs on your computer. Free, private, works offline. Recommended if your computer has a graphics "
                 "card with at least 8 GB of dedicated VRAM, or is a Mac with at least 32 GB of unified memory.",
        .local_file = "Qwen3.5-9B-UD-Q4_K_XL.gguf",
        .api_model = std::nullopt,
        .reasoning_effort = std::nullopt,
        .is_openai = false,
        .no_thinking = true,
        .is_default = true,
    },
    {
        .est_cost_per_hour_usd = 0.4,
        .id = "openai-sol",
        .label = "GPT-5.6 Sol",
        .blurb = "The strongest option — best clip picks, highest cost.",
        .local_file = std::nullopt,
        .api_model = "gpt-5.6-sol",
        .reasoning_effort = "low",
        .is_openai = true,
    },
    {
        .est_cost_per_hour_usd = 0.2,
        .id = "openai-terra",
        .label = "GPT-5.6 Terra",
        .blurb = "Balanced quality and price. Step up if Luna misses moments.",
        .local_file = std::nullopt,
        .api_model = "gpt-5.6-terra",
        .reasoning_effort = "low",
        .is_openai = true,
    },
    {
        .est_cost_per_hour_usd = 0.03,
        .id = "openai-luna",
        .label = "GPT-5.6 Luna",
        .blurb = "Fastest and cheapest — good for long videos.",
        .local_file = std::nullopt,
        .api_model = "gpt-5.6-luna",
        .reasoning_effort = "none",
        .is_openai = true,
        .is_default = true,
    },
}};

// Picks by position, not by is_default: true gives index 3, "openai-luna", and false gives index
// 0, "qwen3.5-9b". Reordering or inserting entries means updating these indexes along with the
// flags.
const LlmModelSpec& default_entry(bool openai) { return openai ? kCatalogue[3] : kCatalogue[0]; }

}  // namespace vorlane::config::models
