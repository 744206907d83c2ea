#pragma once
// The hosted API takes an answer schema only in its strict form: every object
// lists all its properties as required and admits no others, and a handful of
// keywords (length limits, defaults, conditionals) are not allowed. The model
// stages write ordinary schemas; strict_schema converts one just before each
// hosted request. The local server gets the stage's schema unchanged.
//
// Optional properties become required ones whose type also admits null, so
// the model sends every member and null where it has nothing to give.

#include <nlohmann/json.hpp>

namespace vorlane::clients::openai {

// The strict form of a schema. Members of the result are in ascending byte
// order of their names. Never fails.
nlohmann::json strict_schema(const nlohmann::json& schema);

}  // namespace vorlane::clients::openai
