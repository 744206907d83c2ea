#pragma once
// The flag rule of environment variables (first used for the switches that
// keep a stage off the GPU).

#include <string_view>

namespace vorlane::config::gpu {

// True when the variable is set to "1", "yes" or "true", after removing white
// space at both ends and lower-casing ASCII letters. Unset, not UTF-8, empty
// and every other value ("on", "y", "2") are false. Never fails.
bool truthy(std::string_view name);

}  // namespace vorlane::config::gpu
