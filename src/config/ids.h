#pragma once
// Ids that become parts of file paths (video, job and clip ids) must be
// UUIDs: 8-4-4-4-12 hexadecimal digits with hyphens. Anything else could
// name another folder ("..", "/", an empty name) and is refused before a path
// is built from it.

#include <string_view>

#include "error/error.h"

namespace vorlane::config::ids {

// 36 characters: hexadecimal digits (either case) with hyphens at 8, 13, 18
// and 23.
bool is_uuid(std::string_view id);

// Succeeds for a UUID; otherwise fails with the not-found error
// "<entity> not found: "<id>" (not a valid id)", the id quoted and cut to 64
// characters. No such row can exist, so the user sees that the video (job,
// clip) is not there. `entity` is "Video", "Job" or "Clip".
Result<void> require_uuid(std::string_view id, std::string_view entity);

}  // namespace vorlane::config::ids
