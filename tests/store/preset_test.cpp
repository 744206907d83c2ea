/*
 * Checks three sorts of saved presets, which treat a repeated name differently. Configuration
 * presets are unique by name and style presets by name within a kind; saving either again updates
 * the existing row. Prompts take their name from their text and are added each time, even with
 * equal text. Tests compare the record that a save returns with earlier records and with the raw
 * table, and set times by SQL where the order of a listing matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.h"
#include "store/config_preset.h"
#include "store/prompt.h"
#include "store/style_preset.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

class PresetStore : public StoreTest {
protected:
    // Reads a complete configuration from JSON and then swaps the genre, so that two
    // configurations can differ in that one field.
    static domain::PresetConfig config(std::string genre) {
        auto read = json::read_text<domain::PresetConfig>(
            R"({"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},"captions":{},)"
            R"("layout":{"ratio":"9:16","mode":"fill"}})");
        EXPECT_TRUE(read) << read.error().message;
        read->detection.genre = std::move(genre);
        return *read;
    }
};

TEST_F(PresetStore, ConfigPresetsReplaceByNameInAnyCase) {
    auto first = config_preset::save(db(), {"Podcast", config("talk")});
    ASSERT_TRUE(first) << first.error().technical_text();
    // Moves the row into the past, so that the later save gets a newer time even if the test runs
    // within one second.
    exec("UPDATE config_preset SET updated_at = '2026-01-01 00:00:00'");
    ASSERT_TRUE(config_preset::save(db(), {"Gaming", config("games")}));
    exec("UPDATE config_preset SET updated_at = '2026-01-02 00:00:00' WHERE name = 'Gaming'");

    // The name differs in case and outer spaces and still finds the first row. Id and creation
    // time stay; the trimmed name, the configuration and the update time are new.
    auto again = config_preset::save(db(), {" podcast ", config("interview")}).value();
    EXPECT_EQ(again.id, first->id);
    EXPECT_EQ(again.name, "podcast");
    EXPECT_EQ(again.config.detection.genre, "interview");
    EXPECT_EQ(again.created_at, first->created_at);
    // Comparing the times as text works because they start with the year and have fixed widths.
    EXPECT_GT(again.updated_at, "2026-01-02 00:00:00");
    EXPECT_EQ(number("SELECT COUNT(*) FROM config_preset"), 2);

    const auto listed = config_preset::list(db()).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "podcast");  // most recently saved first
    EXPECT_EQ(listed[1].name, "Gaming");
    // The stored form is the record's compact JSON, without a range.
    EXPECT_EQ(text("SELECT config FROM config_preset WHERE name = 'Gaming'"), json::write(config("games")));
}

TEST_F(PresetStore, StylePresetsAreUniquePerKind) {
    const nlohmann::json red = {{"color", "#f00"}};
    const nlohmann::json blue = {{"color", "#00f"}};
    const auto text_bold = style_preset::save(db(), {"Bold", "text", red}).value();
    // The same name under another kind is a preset of its own, so the two ids must differ.
    const auto caption_bold = style_preset::save(db(), {"bold", "caption", red}).value();
    EXPECT_NE(text_bold.id, caption_bold.id);

    const auto renamed = style_preset::save(db(), {"BOLD", "text", blue}).value();
    // The match ignores case, while the stored name takes on the new spelling.
    EXPECT_EQ(renamed.id, text_bold.id);
    EXPECT_EQ(renamed.name, "BOLD");
    EXPECT_EQ(renamed.style, blue);
    // The caption preset is still red: the save above reached only its own kind.
    EXPECT_EQ(style_preset::list(db(), "caption").value().at(0).style, red);
    EXPECT_EQ(style_preset::list(db(), "text").value().size(), 1u);
    // A kind without presets gives an empty list, not an error.
    EXPECT_TRUE(style_preset::list(db(), "other").value().empty());

    exec("UPDATE style_preset SET style = '{' WHERE kind = 'caption'");
    EXPECT_EQ(style_preset::list(db(), "caption").error().kind(), Error::Kind::Json);
}

TEST_F(PresetStore, ValidationComesBeforeTheDatabase) {
    auto config_blank = config_preset::save(db(), {"  ", config("x")});
    auto style_blank_name = style_preset::save(db(), {" ", "text", nlohmann::json::object()});
    // With both fields blank the name is reported, because it is tested before the kind.
    auto style_blank_both = style_preset::save(db(), {"", "  ", nlohmann::json::object()});
    auto style_blank_kind = style_preset::save(db(), {"Fine", " ", nlohmann::json::object()});
    const std::pair<Error, std::string> cases[] = {
        {config_blank.error(), "error.configPreset.nameRequired"},
        {style_blank_name.error(), "error.style.nameRequired"},
        {style_blank_both.error(), "error.style.nameRequired"},
        {style_blank_kind.error(), "error.style.kindRequired"},
    };
    for (const auto& [error, key] : cases) {
        EXPECT_EQ(error.kind(), Error::Kind::InvalidInput);
        EXPECT_EQ(error.msg()->key, key);
    }
    // One sum covers both tables, so 0 shows that none of the four refused saves left a row.
    EXPECT_EQ(number("SELECT (SELECT COUNT(*) FROM config_preset) + (SELECT COUNT(*) FROM style_preset)"), 0);
}

TEST_F(PresetStore, DeletingAMissingPresetNamesTheId) {
    const auto preset = config_preset::save(db(), {"P", config("x")}).value();
    ASSERT_TRUE(config_preset::remove(db(), preset.id));
    EXPECT_EQ(config_preset::remove(db(), preset.id).error().technical_text(),
              "not found: Config preset not found: " + preset.id);
    // An id that never existed gives the same wording as one that was already removed.
    EXPECT_EQ(style_preset::remove(db(), "s1").error().technical_text(), "not found: Style preset not found: s1");
    EXPECT_EQ(prompt::remove(db(), "p1").error().technical_text(), "not found: Prompt preset not found: p1");
}

TEST_F(PresetStore, PromptNamesComeFromTheText) {
    const std::string sixty(60, 'x');
    // The name is the first line that is not blank, trimmed and cut to 60 characters. Exactly 60
    // stay as they are; 61 become the first 60 and an ellipsis. The accented text has 61
    // characters in 62 bytes, and the cut keeps the accent and 59 letters.
    struct Case {
        std::string text;
        std::string name;
    } cases[] = {
        {"\n  \n   Find the funniest moments.   \nSecond line", "Find the funniest moments."},
        {sixty, sixty},
        {sixty + "y", sixty + "\u2026"},
        {std::string(61, 'a') + "\n", std::string(60, 'a') + "\u2026"},
        // Characters, not bytes.
        {std::string("\u00e9") + std::string(60, 'b'), "\u00e9" + std::string(59, 'b') + "\u2026"},
        {"", ""},
        {" \n\t\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt::name_from_text(c.text), c.name) << c.text;
}

TEST_F(PresetStore, PromptsAreAddedNeverReplaced) {
    const auto detect = prompt::create(db(), domain::PromptKind::Detect, "  Hooks first\nthen more").value();
    EXPECT_EQ(detect.name, "Hooks first");
    // Trimming applies to the name alone; the prompt text is kept as it was typed.
    EXPECT_EQ(detect.prompt_text, "  Hooks first\nthen more");
    EXPECT_FALSE(detect.is_builtin);
    const auto empty = prompt::create(db(), domain::PromptKind::Edit, "").value();
    EXPECT_EQ(empty.name, "");
    ASSERT_TRUE(prompt::create(db(), domain::PromptKind::Edit, ""));
    // The two edit prompts could share a creation time, so one is moved back to give "newest
    // first" a single answer.
    exec("UPDATE prompt_preset SET created_at = '2026-01-01 00:00:00' WHERE id = ?1", {empty.id});

    const auto edits = prompt::list(db(), domain::PromptKind::Edit).value();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[1].id, empty.id);  // newest first
    EXPECT_EQ(edits[0].kind, domain::PromptKind::Edit);
    EXPECT_EQ(prompt::list(db(), domain::PromptKind::Detect).value().size(), 1u);

    // A kind other than "edit" reads as detect.
    exec("INSERT INTO prompt_preset (id, name, prompt_text, kind) VALUES ('x', 'n', 't', 'whatever')");
    // The lock gives direct access to the connection, so the row reader can be run on this one row
    // with its own column list.
    db::Conn conn = db().lock();
    auto odd = conn.query_row("SELECT " + std::string(prompt::kColumns) + " FROM prompt_preset WHERE id = 'x'", {},
                              prompt::row_to_preset);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->kind, domain::PromptKind::Detect);
}

}  // namespace
}  // namespace vorlane::store::testing
