/*
 * Builds the JSON schema sent with the chunk requests, taking its limits from the header's
 * constants, which the answer parser uses too.
 */
#include "pipeline/detect/clips_schema.h"

namespace vorlane::pipeline::detect {

nlohmann::json clips_schema() {
    using nlohmann::json;
    // Segment numbers have just a lower bound, as the transcript's length is not known here;
    // parse_candidates deals with the upper one.
    const json item = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", json::array({"start_seg", "end_seg", "title", "reason"})},
        {"properties",
         {
             {"start_seg", {{"type", "integer"}, {"minimum", 0}}},
             {"end_seg", {{"type", "integer"}, {"minimum", 0}}},
             {"title", {{"type", "string"}, {"maxLength", kMaxTitleChars}}},
             {"reason", {{"type", "string"}}},
         }},
    };
    return json{
        {"type", "object"},
        {"additionalProperties", false},
        {"required", json::array({"clips"})},
        {"properties", {{"clips", {{"type", "array"}, {"maxItems", kMaxMoments}, {"items", item}}}}},
    };
}

}  // namespace vorlane::pipeline::detect
