// The texts sent to the language model: placeholder filling, the detection,
// edit and judge system prompts (golden files, the built-in texts' exact
// sizes), the per-chunk and per-moment user prompts, the catalogue and the
// answer schemas whose members follow what the job offers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "config/env.h"
#include "pipeline/detect/clips_schema.h"
#include "pipeline/detect/prompts.h"
#include "pipeline/edit/prompts.h"
#include "pipeline/prompt_template/prompt_template.h"
#include "pipeline/score/score.h"
#include "support/testkit.h"

namespace vorlane::pipeline {
namespace {

using vorlane::test::read_file;

namespace fs = std::filesystem;
using domain::diarize::Gender;
using domain::transcript::Segment;
using domain::transcript::Transcript;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Compares with the golden file; VORLANE_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& text) {
    // Goldens are looked up in the source tree, not beside the test binary, so an update run
    // rewrites the very files that later runs compare with.
    const fs::path path = fs::path(VORLANE_SOURCE_DIR) / "tests" / "pipeline" / "golden" / name;
    // The variable has to be set and also parse as a true flag, so a value that parses as false
    // leaves the comparison on.
    if (auto update = config::env::get("VORLANE_UPDATE_GOLDEN"); update && config::env::parse_flag(*update)) {
        // Binary mode keeps the newline bytes as they are on every platform, which matters because
        // the comparison is byte for byte. An update run returns here without comparing, so a pass
        // in that mode says nothing about the text.
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    // A fatal assertion in a helper ends only the helper, so a test that checks two goldens goes
    // on to the second one when the first is absent.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(text, read_file(path)) << name;
}

// The pairs are applied one after the other, each in a single pass over the text so far. Only the
// exact form with two braces, no spaces and the same letter case counts as a placeholder; anything
// else stays as written.
TEST(PromptTemplate, FillsPlaceholdersInOrder) {
    using prompt_template::render;
    struct Case {
        std::string tmpl;
        prompt_template::Vars vars;
        std::string want;
    };
    // In the fourth case "{{a}}|{{b}}" first becomes "{{b}}|{{b}}", then the pair for b turns both
    // into "{{a}}"; the turn of a is over, so they stay. In the fifth, a value equal to its own
    // placeholder would never end if the filled text were scanned again.
    const Case cases[] = {
        {"a {{x}} b {{x}}", {{"x", "1"}}, "a 1 b 1"},
        {"{{X}} {{ x }} {x} {{x", {{"x", "1"}}, "{{X}} {{ x }} {x} {{x"},
        {"{{unknown}}", {{"x", "1"}}, "{{unknown}}"},
        // A later pair fills what an earlier value brought in; not the reverse.
        {"{{a}}|{{b}}", {{"a", "{{b}}"}, {"b", "{{a}}"}}, "{{a}}|{{a}}"},
        {"{{x}}{{x}}", {{"x", "{{x}}"}}, "{{x}}{{x}}"},
        {"", {{"x", "1"}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.tmpl, c.vars), c.want) << c.tmpl;
}

TEST(DetectPrompts, BuiltInTextsHaveTheirExactSizes) {
    // These sizes are bytes. Any change to a built-in text, even a space, has to be made here as
    // well as in the goldens that contain it.
    EXPECT_EQ(detect::kDefaultDetectPrompt.size(), 2397u);
    EXPECT_EQ(std::count(detect::kDefaultDetectPrompt.begin(), detect::kDefaultDetectPrompt.end(), '\n'), 19);
    EXPECT_THAT(std::string(detect::kDefaultDetectPrompt), HasSubstr("it should it should be easy"));
    EXPECT_EQ(detect::kDetectPromptTail.size(), 704u);
    // The tail brings its own leading newline, so it can follow a head directly without a
    // separator.
    EXPECT_EQ(detect::kDetectPromptTail.front(), '\n');
    EXPECT_EQ(detect::kDetectAnswerRules.size(), 344u);
    EXPECT_EQ(detect::kSpeakerTagNote.size(), 251u);
    EXPECT_EQ(detect::kSpeakerTagNote.back(), '\n');
    EXPECT_EQ(edit::kDefaultEditPrompt.size(), 4185u);
    EXPECT_EQ(std::count(edit::kDefaultEditPrompt.begin(), edit::kDefaultEditPrompt.end(), '\n'), 35);
    EXPECT_EQ(edit::kEditPromptTail.size(), 1138u);
    EXPECT_EQ(edit::kEditSpeakerNote.size(), 333u);
    EXPECT_EQ(edit::kColorNoteIntro.size(), 85u);
    EXPECT_EQ(edit::kBrollNoteIntro.size(), 496u);
    // This text is counted in characters, unlike the byte sizes above, so a multi-byte character
    // counts once.
    EXPECT_EQ(text::char_count(score::kJudgeSystemPrompt), 696u);
    EXPECT_EQ(std::count(score::kJudgeSystemPrompt.begin(), score::kJudgeSystemPrompt.end(), '\n'), 6);
}

TEST(DetectPrompts, SystemPromptGoldens) {
    // A default config with no speaker tags and no genders, so this golden shows the prompt
    // without a speaker note.
    expect_golden("detect_system_default.txt", detect::build_system_prompt({}, "english", false, {}));
    detect::DetectConfig config;
    config.content_type = "interview";
    config.min_secs = 20;
    config.max_secs = 45;
    // The language comes with spaces around it and the genders in descending speaker order, so the
    // golden also pins how both are normalized.
    expect_golden("detect_system_speakers.txt",
                  detect::build_system_prompt(config, " de ", true, {{3, Gender::Female}, {1, Gender::Male}}));
}

TEST(DetectPrompts, HeadLanguageAndNotes) {
    const std::string tail_start = "\nIdentify each moment";
    detect::DetectConfig config;
    // Blank heads are absent; others are used exactly as stored.
    config.prompt = " \n\t ";
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means
    // "starts with". The blank head gives way to the built-in one.
    EXPECT_EQ(detect::build_system_prompt(config, "en", false, {}).rfind("Analyze the transcript of a longer podcast", 0),
              0u);
    config.prompt = "  my head  ";
    // The spaces on both sides of the head survive, and the next character is already the newline
    // that opens the tail.
    EXPECT_EQ(detect::build_system_prompt(config, "en", false, {}).rfind("  my head  " + tail_start, 0), 0u);
    // An unset max_clips is filled as 12. The unknown name and the one with inner spaces are not
    // placeholders and pass through to the model.
    config.prompt = "n={{max_clips}} {{other}} {{ min_secs }}";
    EXPECT_EQ(detect::build_system_prompt(config, "en", false, {}).rfind("n=12 {{other}} {{ min_secs }}\n", 0), 0u);
    // A later placeholder inside an earlier value is filled, not the reverse.
    config.prompt = "[{{content_type}}]";
    // The content type is filled before the language, so the placeholder it brings in is still
    // replaced: "[x {{language}}]" becomes "[x Fr]".
    config.content_type = "x {{language}}";
    EXPECT_EQ(detect::build_system_prompt(config, "fr", false, {}).rfind("[x Fr]", 0), 0u);
    config.content_type = "podcast";
    // Here the language brings in the content type placeholder, whose turn has passed, so it
    // stays. The head doesn't mention the language, so the match comes from the text after it,
    // which shows that this part is filled too.
    EXPECT_THAT(detect::build_system_prompt(config, "{{content_type}}", false, {}),
                HasSubstr("in {{content_type}}. Prefer"));

    // The longest moment is three times max_secs: 60 gives 180, 45 gives 135 and 0 gives 0.
    config.prompt = "{{language}}|{{max_moment_secs}}";
    struct Case {
        std::string language;
        std::uint32_t max_secs;
        std::string head;
    };
    // An empty language and "unknown", in any letter case and with spaces around it, become a
    // phrase instead of a name. Otherwise the first character is put in upper case, which can
    // lengthen the text: a sharp s becomes "SS". Its literal is split because the hex escape would
    // otherwise take in the letters "ab".
    const Case cases[] = {
        {"UNKNOWN", 60, "the same language as the transcript|180"},
        {"  unknown ", 45, "the same language as the transcript|135"},
        {"", 0, "the same language as the transcript|0"},
        {"english", 60, "English|180"},
        {"\xC3\x9F" "ab", 60, "SSab|180"},
    };
    for (const Case& c : cases) {
        config.max_secs = c.max_secs;
        // The newline after the expected head closes the number, so a head ending in 1800 could
        // not pass for 180.
        EXPECT_EQ(detect::build_system_prompt(config, c.language, false, {}).rfind(c.head + "\n", 0), 0u)
            << c.language;
    }

    // Speaker note: none, the sentence alone, the sentence with genders.
    const std::string untagged = detect::build_system_prompt({}, "en", false, {});
    // With tagging off, the sentences around the place of the note touch with only the newline
    // between them.
    EXPECT_THAT(untagged, HasSubstr("discussions.\nWrite the title"));
    const std::string tagged = detect::build_system_prompt({}, "en", true, {});
    EXPECT_THAT(tagged, HasSubstr("overlapping speaker).\nWrite the title"));
    // The genders go in before the note's final newline, so the comparison starts at the index
    // where that newline stood. The speakers are listed by number, although 3 was passed before 1.
    EXPECT_EQ(detect::speaker_note(detect::kSpeakerTagNote, true, {{3, Gender::Female}, {1, Gender::Male}})
                  .substr(detect::kSpeakerTagNote.size() - 1),
              " Inferred speaker genders (from voice analysis, a hint only): Speaker 1 is male, Speaker 3 is "
              "female.\n");
}

// Builds segments of 1000 ms from their start times; they may overlap or leave gaps, as the starts
// decide.
Transcript transcript_of(std::vector<std::pair<std::int64_t, std::string>> starts) {
    Transcript t{.language = "en", .segments = {}};
    for (auto& [start, words] : starts) t.segments.push_back(Segment{words, start, start + 1000, {}});
    return t;
}

TEST(DetectPrompts, UserPromptLines) {
    // The starts cover the clock's edges: a negative time shows as 0:00, 59999 ms is cut down to
    // 0:59 instead of rounded up, and 3723000 ms is 3723 s, shown as 62:03 because minutes run on
    // past the hour.
    const Transcript t = transcript_of({{-5, "  hello  "}, {59999, "a"}, {60000, "b"}, {61500, "c"}, {3723000, "d"}});
    // There is one label fewer than there are segments; the last segment is printed untagged, like
    // those with an empty label.
    const detect::Labels labels = {std::nullopt, 2, std::nullopt, 7};
    EXPECT_EQ(detect::build_user_prompt(t, labels, 0, 5),
              "Transcript segments:\n"
              "#0 [0:00] hello\n"
              "#1 [0:59] [Speaker 2] a\n"
              "#2 [1:00] b\n"
              "#3 [1:01] [Speaker 7] c\n"
              "#4 [62:03] d\n");
    // The end of the range is exclusive, so 3 to 3 selects nothing and only the heading remains.
    EXPECT_EQ(detect::build_user_prompt(t, labels, 3, 3), "Transcript segments:\n");
    // The edit prompt keeps the numbers of the whole transcript, so a moment starting at segment 2
    // begins with #2 and not with #0.
    EXPECT_EQ(edit::build_edit_user_prompt(t, {}, 2, 4), "Moment transcript segments:\n#2 [1:00] b\n#3 [1:01] c\n");
}

TEST(DetectPrompts, LabelsAndTokenCosts) {
    using domain::diarize::SegmentSpeaker;
    // The last number of each entry is the speaker; 0 stands for no speaker and gives an empty
    // label.
    const std::vector<SegmentSpeaker> diarized = {{0, 1, 1}, {1, 2, 0}, {2, 3, 2}};
    EXPECT_EQ(detect::diarize_labels(diarized, 3), (detect::Labels{1, std::nullopt, 2}));
    // A diarization of another transcript tags nothing.
    EXPECT_EQ(detect::diarize_labels(diarized, 4), detect::Labels(4));
    EXPECT_FALSE(detect::any_label(detect::diarize_labels(diarized, 4)));

    // The cost goes up by one at the fourth character. The last case has four characters in eight
    // bytes and costs the same as "abcd", so bytes are not what is counted.
    EXPECT_EQ(detect::segment_token_cost(Segment{"abc", 0, 0, {}}), 18u);
    EXPECT_EQ(detect::segment_token_cost(Segment{"abcd", 0, 0, {}}), 19u);
    EXPECT_EQ(detect::segment_token_cost(Segment{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0, 0, {}}), 19u);  // characters
}

TEST(DetectPrompts, ClipsSchema) {
    const json schema = detect::clips_schema();
    // The JSON library dumps object members in alphabetical order, so the order in which the
    // schema is built doesn't matter here, while the "required" array keeps its own. The limit of
    // 12 clips matches the default number filled into the prompt.
    EXPECT_EQ(schema.dump(),
              R"({"additionalProperties":false,"properties":{"clips":{"items":{"additionalProperties":false,)"
              R"("properties":{"end_seg":{"minimum":0,"type":"integer"},"reason":{"type":"string"},)"
              R"("start_seg":{"minimum":0,"type":"integer"},"title":{"maxLength":70,"type":"string"}},)"
              R"("required":["start_seg","end_seg","title","reason"],"type":"object"},"maxItems":12,"type":"array"}},)"
              R"("required":["clips"],"type":"object"})");
}

domain::Asset asset(std::string id, std::string name, std::string description = {}, std::vector<std::string> tags = {}) {
    domain::Asset a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.description = std::move(description);
    a.tags = std::move(tags);
    return a;
}

TEST(EditPrompts, CatalogueItems) {
    using edit::assets::Item;
    // The description follows a dash and the tags stand in brackets. A blank description drops its
    // dash as well, and an empty name still leaves the space before the brackets.
    EXPECT_EQ(Item::render(asset("s1", "Calm Piano", "soft", {"ambient", "slow"})).text,
              "Calm Piano \u2014 soft [ambient, slow]");
    EXPECT_EQ(Item::render(asset("s2", "Name", "   ")).text, "Name");
    EXPECT_EQ(Item::render(asset("s3", "", "", {"t"})).text, " [t]");
    // Numbering starts at 0 and only the text is listed; the ids stay out of the prompt.
    EXPECT_EQ(edit::assets::number({{"a", "x"}, {"b", "y"}}), "0. x\n1. y\n");

    edit::assets::AssetPools pools;
    // With 40 footage items and 30 images there are 70 candidates for a list of 50: all the
    // footage goes first, then images i0 to i9.
    for (int i = 0; i < 40; ++i) pools.footage.push_back(asset("f" + std::to_string(i), "F"));
    for (int i = 0; i < 30; ++i) pools.images.push_back(asset("i" + std::to_string(i), "I"));
    pools.songs = {asset("s0", "A"), asset("s1", "B"), asset("s2", "C")};
    edit::EditConfig config;
    config.broll = true;
    // The music setting is matched without regard to case but is not trimmed, so " auto" below
    // offers no songs.
    config.music = "AUTO";
    const auto catalog = edit::assets::Catalog::build(pools, config);
    ASSERT_EQ(catalog.broll_items.size(), 50u);
    EXPECT_EQ(catalog.broll_items[39].id, "f39");
    EXPECT_EQ(catalog.broll_items[40].id, "i0");
    EXPECT_EQ(catalog.broll_items[49].id, "i9");
    EXPECT_EQ(catalog.song_items.size(), 3u);
    config.music = " auto";
    config.broll = false;
    const auto none = edit::assets::Catalog::build(pools, config);
    EXPECT_TRUE(none.song_items.empty());
    EXPECT_TRUE(none.broll_items.empty());
}

TEST(EditPrompts, SystemPromptGoldens) {
    // With a default config and an empty catalogue no optional choice is offered, so this golden
    // holds the bare prompt.
    expect_golden("edit_system_plain.txt", edit::build_edit_system_prompt({}, {}, false, {}));
    edit::EditConfig config;
    config.music = "Auto";
    config.color_effect_auto = true;
    config.broll = true;
    config.min_secs = 20;
    config.max_secs = 45;
    edit::assets::AssetPools pools;
    pools.songs = {asset("s1", "Calm Piano", "soft", {"ambient", "slow"}), asset("s2", "Drive")};
    pools.footage = {asset("f1", "Skyline", "city at night")};
    pools.images = {asset("i1", "Logo", "", {"brand"})};
    const auto catalog = edit::assets::Catalog::build(pools, config);
    expect_golden("edit_system_notes.txt",
                  edit::build_edit_system_prompt(config, catalog, true, {{2, Gender::Female}}));

    // Only the edit placeholders are filled in a user's head.
    config.prompt = "{{max_secs}} {{content_type}}";
    // The 45 comes from max_secs set above; the content type belongs to the detection prompt and
    // is left as text.
    EXPECT_EQ(edit::build_edit_system_prompt(config, catalog, false, {}).rfind("45 {{content_type}}\nFirst", 0), 0u);
    EXPECT_THAT(edit::build_edit_system_prompt({}, {}, false, {}), HasSubstr("never cut the payoff.\nSelect"));
}

TEST(EditPrompts, SchemaFollowsWhatIsOffered) {
    edit::assets::AssetPools pools;
    pools.songs = {asset("s0", "A"), asset("s1", "B"), asset("s2", "C")};
    pools.footage = {asset("f0", "F")};
    edit::EditConfig config;

    // Nothing optional is switched on, so the three songs and the footage in the pools must leave
    // no trace in the schema.
    const json plain = edit::edit_schema(config, edit::assets::Catalog::build(pools, config));
    EXPECT_EQ(plain["required"], json::array({"analysis", "segments", "emphasis"}));
    EXPECT_FALSE(plain["properties"].contains("music"));
    EXPECT_EQ(plain["properties"]["segments"]["items"]["required"], json::array({"start_seg", "end_seg"}));
    EXPECT_EQ(plain["properties"]["segments"]["maxItems"], 6);
    EXPECT_EQ(plain["properties"]["emphasis"]["maxItems"], 5);
    EXPECT_EQ(plain["properties"]["analysis"]["maxLength"], 400);

    config.music = "AUTO";
    config.color_effect_auto = true;
    config.broll = true;
    const auto catalog = edit::assets::Catalog::build(pools, config);
    const json all = edit::edit_schema(config, catalog);
    // The optional members are appended after the fixed ones in this order; the comparison of
    // arrays is sensitive to it.
    EXPECT_EQ(all["required"], json::array({"analysis", "segments", "emphasis", "music", "color", "broll"}));
    // Each maximum is the last valid index, not a count: three songs give 2, eight colors give 7,
    // and a single footage item gives 0.
    EXPECT_EQ(all["properties"]["music"]["maximum"], 2);
    EXPECT_EQ(all["properties"]["color"]["maximum"], 7);
    EXPECT_EQ(all["properties"]["broll"]["items"]["properties"]["catalog"]["maximum"], 0);
    EXPECT_EQ(all["properties"]["broll"]["items"]["required"], json::array({"because", "catalog", "near_seg"}));
    const std::string system = edit::build_edit_system_prompt(config, catalog, false, {});
    // The numbers printed in the prompt and the maxima in the schema must describe the same list,
    // or the model could pick an entry that doesn't exist.
    EXPECT_THAT(system, HasSubstr("to its number:\n0. A\n1. B\n2. C\n"));
    EXPECT_THAT(system, HasSubstr("0. original\n1. vivid\n2. warm\n3. vintage\n4. faded\n5. dramatic\n6. bw\n7. noir\n"));

    // Auto music with no songs, b-roll with nothing to show: not offered.
    const edit::assets::Catalog empty;
    // The config still asks for everything, so what is left out here depends on the catalogue.
    // Color stays because its choices are built in.
    const json bare = edit::edit_schema(config, empty);
    EXPECT_EQ(bare["required"], json::array({"analysis", "segments", "emphasis", "color"}));
    // The prompt has to drop the same choices as the schema, or it would ask for a member that the
    // schema doesn't have.
    EXPECT_THAT(edit::build_edit_system_prompt(config, empty, false, {}), Not(HasSubstr("background song for")));
    EXPECT_THAT(edit::build_edit_system_prompt(config, empty, false, {}), Not(HasSubstr("B-roll: the default")));
}

TEST(JudgePrompts, UserPromptAndSchema) {
    Transcript t = transcript_of({{0, " one "}, {1000, "two"}, {2000, "  "}, {3000, "four"}});
    domain::EditedClip clip;
    clip.title = "  Big  ";
    // Segments last 1000 ms, so the first range touches segments 0 and 1 and the second touches 1,
    // 2 and 3. A partial overlap brings in the whole text of a segment.
    clip.segments = {{500, 1500}, {1200, 3500}};
    // Segment 1 overlaps both ranges and is taken twice; blank texts are skipped.
    EXPECT_EQ(score::build_judge_user_prompt(t, clip), "Clip title: Big\nClip transcript:\none two two four");
    EXPECT_EQ(score::score_schema().dump(),
              R"({"additionalProperties":false,"properties":{"score":{"maximum":1,"minimum":0,"type":"number"}},)"
              R"("required":["score"],"type":"object"})");
}

}  // namespace
}  // namespace vorlane::pipeline
