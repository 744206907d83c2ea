#pragma once
// The built-in head texts of the two language-model prompts (the detection
// and edit stages' own constants): what "default_prompt" shows the user and
// what a job without a prompt of its own sends.

#include <string_view>

#include "domain/preset.h"

namespace vorlane::app {

// The clip-detection head (2,397 bytes) or the edit-plan head (4,185 bytes),
// unchanged.
std::string_view default_prompt(domain::PromptKind kind);

}  // namespace vorlane::app
