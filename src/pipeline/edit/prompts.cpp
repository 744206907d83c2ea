/*
 * Builds the prompt text and the answer schema for planning one clip. The system prompt and the
 * schema test the same conditions (songs_offered, broll_offered and color_effect_auto), so a
 * choice described in the text is also a member the schema demands, and one not offered is absent
 * from both. The model answers with positions in lists, so the numbers in the text and the ranges
 * in the schema must count over the same lists from 0. Nothing is kept between calls.
 */
#include "pipeline/edit/prompts.h"

#include "pipeline/prompt_template/prompt_template.h"

namespace vorlane::pipeline::edit {

namespace {

// An empty catalog withdraws the choice even when music is automatic. Without that test the
// schema's upper bound, size minus one, would be -1.
bool songs_offered(const EditConfig& config, const assets::Catalog& catalog) {
    return music_is_auto(config) && !catalog.song_items.empty();
}

bool broll_offered(const EditConfig& config, const assets::Catalog& catalog) {
    return config.broll && !catalog.broll_items.empty();
}

std::string color_list() {
    std::string out;
    // Numbering starts at 0, the index into kColorGrades: the list runs from "0. original" to "7.
    // noir", the same 0 to 7 that edit_schema allows.
    for (std::size_t i = 0; i < kColorGrades.size(); ++i)
        out += std::to_string(i) + ". " + std::string(kColorGrades[i]) + "\n";
    return out;
}

// nlohmann::json makes a brace list an object when each element is a pair starting with a string.
// This overload sets no upper limit and serves the segment numbers.
nlohmann::json integer(std::int64_t minimum) { return {{"type", "integer"}, {"minimum", minimum}}; }

nlohmann::json integer(std::int64_t minimum, std::int64_t maximum) {
    return {{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
}

}  // namespace

std::string build_edit_system_prompt(const EditConfig& config, const assets::Catalog& catalog, bool speakers_tagged,
                                     const Genders& genders) {
    const std::string head(detect::head_or(config.prompt, kDefaultEditPrompt));
    const std::string music_note =
        songs_offered(config, catalog) ? std::string(kMusicNoteIntro) + assets::number(catalog.song_items) : "";
    const std::string color_note = config.color_effect_auto ? std::string(kColorNoteIntro) + color_list() : "";
    const std::string broll_note =
        broll_offered(config, catalog) ? std::string(kBrollNoteIntro) + assets::number(catalog.broll_items) : "";
    // Head and tail are joined first, so placeholders in a custom head go through the same
    // rendering. Notes that do not apply are passed as empty strings, which gives their
    // placeholders a value too.
    const std::string rendered = prompt_template::render(
        head + std::string(kEditPromptTail),
        {{"min_secs", std::to_string(config.min_secs)},
         {"max_secs", std::to_string(config.max_secs)},
         {"speaker_note", detect::speaker_note(kEditSpeakerNote, speakers_tagged, genders)},
         {"music_note", music_note},
         {"color_note", color_note},
         {"broll_note", broll_note}});
    return rendered + "\n" + std::string(kEditAnswerRule);
}

std::string build_edit_user_prompt(const domain::transcript::Transcript& transcript, const Labels& labels,
                                   std::size_t start, std::size_t end) {
    std::string out = "Moment transcript segments:\n";
    // The index counts over the whole transcript, not the moment: start 12 and end 15 give
    // segments 12, 13 and 14. An empty range leaves just the heading.
    for (std::size_t i = start; i < end; ++i) out += detect::segment_line(transcript, labels, i);
    return out;
}

nlohmann::json edit_schema(const EditConfig& config, const assets::Catalog& catalog) {
    using nlohmann::json;
    // The word trims stay out of "required", so a run may carry neither, one or both.
    const json range = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", json::array({"start_seg", "end_seg"})},
        {"properties",
         {{"start_seg", integer(0)},
          {"end_seg", integer(0)},
          {"start_word", {{"type", "string"}}},
          {"end_word", {{"type", "string"}}}}},
    };
    json required = json::array({"analysis", "segments", "emphasis"});
    json properties = {
        {"analysis", {{"type", "string"}, {"maxLength", 400}}},
        {"segments", {{"type", "array"}, {"minItems", 1}, {"maxItems", 6}, {"items", range}}},
        {"emphasis", {{"type", "array"}, {"maxItems", 5}, {"items", integer(0)}}},
    };
    if (songs_offered(config, catalog)) {
        // The object is closed by additionalProperties, so an optional member needs both its name
        // here and its entry in the properties.
        required.push_back("music");
        properties["music"] = integer(0, static_cast<std::int64_t>(catalog.song_items.size()) - 1);
    }
    if (config.color_effect_auto) {
        required.push_back("color");
        properties["color"] = integer(0, static_cast<std::int64_t>(kColorGrades.size()) - 1);
    }
    if (broll_offered(config, catalog)) {
        required.push_back("broll");
        const json item = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", json::array({"because", "catalog", "near_seg"})},
            {"properties",
             {{"because", {{"type", "string"}, {"maxLength", 160}}},
              {"catalog", integer(0, static_cast<std::int64_t>(catalog.broll_items.size()) - 1)},
              {"near_seg", integer(0)}}},
        };
        properties["broll"] = {{"type", "array"}, {"maxItems", 3}, {"items", item}};
    }
    return {{"type", "object"}, {"additionalProperties", false}, {"required", required}, {"properties", properties}};
}

}  // namespace vorlane::pipeline::edit
