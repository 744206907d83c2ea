#pragma once
// The answer schema of clip detection: an object with a "clips" array of at
// most 12 moments, each bounded by transcript segment numbers, with a title
// of at most 70 characters and a reason. Passed to the language model as is;
// the hosted client makes it strict on its own.

#include <nlohmann/json.hpp>

namespace vorlane::pipeline::detect {

inline constexpr int kMaxMoments = 12;
inline constexpr int kMaxTitleChars = 70;

nlohmann::json clips_schema();

}  // namespace vorlane::pipeline::detect
