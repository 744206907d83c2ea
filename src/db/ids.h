#pragma once
// Row ids: random version-4 UUIDs made by the application, as lower-case
// hyphenated text of 36 characters.

#include <string>

namespace vorlane::db {

// A new random (version 4, variant 1) UUID from the system's random source.
std::string new_id();

}  // namespace vorlane::db
