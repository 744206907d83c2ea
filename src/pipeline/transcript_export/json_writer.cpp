/*
 * Turns a resolved document into one pretty-printed JSON text ending in a line feed. The tree is
 * built from the inside out, words into segments and segments into the root, and the same offset
 * is added to the times of both. Switching speakers off empties their values but keeps every key,
 * so the shape of the output does not depend on the options.
 */
#include <cmath>

#include "base/saturate.h"
#include "json/record.h"
#include "pipeline/transcript_export/render.h"

namespace vorlane::pipeline::transcript_export::json {

namespace {

using Value = nlohmann::ordered_json;

// Members are added in the byte order of their keys.
Value word_value(const model::DocWord& word, std::int64_t offset_ms) {
    const double confidence = word.probability;
    Value out = Value::object();
    // JSON has no number for NaN or infinity, so an unusable confidence is written as null.
    out["confidence"] = std::isfinite(confidence) ? Value(confidence) : Value(nullptr);
    out["edited"] = word.edited;
    out["end_ms"] = sat::add(word.end_ms, offset_ms);
    out["start_ms"] = sat::add(word.start_ms, offset_ms);
    out["text"] = word.text;
    return out;
}

Value segment_value(const model::Doc& doc, const model::DocSegment& segment, const WriterOptions& options) {
    // Both conditions guard the dereferences below: reading an empty optional would be undefined.
    const bool named = options.speakers && segment.speaker.has_value();
    Value words = Value::array();
    for (const model::DocWord& word : segment.words) words.push_back(word_value(word, options.offset_ms));
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // output.
    Value out = Value::object();
    out["end_ms"] = sat::add(segment.end_ms, options.offset_ms);
    out["index"] = static_cast<std::uint64_t>(segment.index);
    out["speaker"] = named ? Value(std::string(doc.speaker_name(*segment.speaker))) : Value(nullptr);
    out["speaker_id"] = named ? Value(*segment.speaker) : Value(nullptr);
    out["start_ms"] = sat::add(segment.start_ms, options.offset_ms);
    out["text"] = segment.text;
    out["words"] = std::move(words);
    return out;
}

}  // namespace

std::string render(const model::Doc& doc, const WriterOptions& options) {
    Value segments = Value::array();
    for (const model::DocSegment& segment : doc.segments) segments.push_back(segment_value(doc, segment, options));
    Value speakers = Value::array();
    if (options.speakers) {
        for (const model::DocSpeaker& speaker : doc.speakers) {
            Value entry = Value::object();
            entry["id"] = speaker.id;
            entry["name"] = speaker.name;
            // Talk time is a length, not a position, so the offset is not added.
            entry["talk_time_ms"] = speaker.talk_time_ms;
            speakers.push_back(std::move(entry));
        }
    }
    Value out = Value::object();
    out["language"] = doc.language;
    // Written out so that a reader can work back to the unshifted times.
    out["offset_ms"] = options.offset_ms;
    out["segments"] = std::move(segments);
    out["speakers"] = std::move(speakers);
    out["title"] = doc.title;
    out["version"] = 1;
    return ::vorlane::json::dump_pretty(out) + "\n";
}

}  // namespace vorlane::pipeline::transcript_export::json
