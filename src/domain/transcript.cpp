/*
 * Writes a transcript file as one flat JSON object.
 */
#include "domain/transcript.h"

namespace vorlane::json {

nlohmann::ordered_json Codec<domain::transcript::TranscriptFile>::write(
    const domain::transcript::TranscriptFile& file) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Inserted first because ordered_json keeps insertion order; the transcript's keys then follow
    // at the same level.
    object["version"] = to_json(file.version);
    nlohmann::ordered_json transcript = to_json(file.transcript);
    for (auto& [key, value] : transcript.items()) object[key] = std::move(value);
    return object;
}

}  // namespace vorlane::json
