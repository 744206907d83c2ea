/*
 * Chooses a built-in prompt by kind: Edit gets the edit text, every other value falls to the
 * detection text.
 */
#include "app/default_prompt.h"

#include "pipeline/detect/prompts.h"
#include "pipeline/edit/prompts.h"

namespace vorlane::app {

std::string_view default_prompt(domain::PromptKind kind) {
    return kind == domain::PromptKind::Edit ? pipeline::edit::kDefaultEditPrompt
                                            : pipeline::detect::kDefaultDetectPrompt;
}

}  // namespace vorlane::app
