// The router's handling of malformed calls and the commands of the stores,
// the foundation and the shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/detect/prompts.h"
#include "pipeline/edit/prompts.h"
#include "router/command.h"
#include "app/command_table.h"
#include "app/shell_commands.h"
#include "router/task_pool.h"
#include "bridge_fixture.h"
#include "config/cancel.h"
#include "store/censor_word.h"
#include "store/video.h"

namespace vorlane::app::test {
namespace {

using nlohmann::json;
using vorlane::test::ScopedEnv;

// Calls commands straight on the fixture's router, without HTTP. Both helpers first check that the
// name was handled and then the outcome, so an unknown command is never taken for a failed one.
// They return the value for the test to compare, which is why they use EXPECT_* and carry on after
// a mismatch.
class ShellCommands : public CommandsFixture {
protected:
    // A reply that must be a success; its value.
    json ok(const std::string& command, const json& payload = json::object()) {
        Called c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_TRUE(c.reply.ok) << command << ": " << c.reply.value.dump();
        // Goes through the text form, so tests compare what is left after serialising.
        return json::parse(c.reply.value.dump());
    }
    // A reply that must be a failure; its value.
    json failed(const std::string& command, const json& payload = json::object()) {
        Called c = call(router_, command, payload);
        // A failure reply still counts as handled: bad arguments and store errors come from a
        // known command, while an unknown name is reported through this flag.
        EXPECT_TRUE(c.handled) << command;
        EXPECT_FALSE(c.reply.ok) << command << ": " << c.reply.value.dump();
        return json::parse(c.reply.value.dump());
    }

};

TEST_F(ShellCommands, AllThirtyAreRegisteredAndNoOthers) {
    std::vector<std::string> expected = {
        "cancel_pipeline",      "list_videos",          "count_videos",        "get_video",
        "get_clip_plan",        "get_clip_draft",       "save_clip_draft",     "delete_clip_draft",
        "get_active_job",       "discard_job",          "get_stage_timings",   "list_transcripts",
        "count_transcripts",    "list_assets",          "asset_tags",          "list_config_presets",
        "save_config_preset",   "delete_config_preset", "list_style_presets",  "save_style_preset",
        "delete_style_preset",  "list_prompt_presets",  "create_prompt_preset", "delete_prompt_preset",
        "default_prompt",       "list_censor_words",    "forget_censor_word",  "get_peaks",
        "get_transcript",       "get_ui_locale",
    };
    // The list above is grouped by topic, while names() is expected in sorted order.
    std::sort(expected.begin(), expected.end());
    // A router of its own, because router_ holds the other groups' commands too and could not show
    // that this group has exactly these thirty.
    router::Router shell_only;
    register_shell_commands(shell_only, state_);
    EXPECT_EQ(shell_only.names(), expected);
    for (const std::string& name : expected) EXPECT_TRUE(router_.has(name)) << name;
    EXPECT_FALSE(router_.has("test_emit_event"));  // only with VORLANE_TEST_COMMANDS
    EXPECT_FALSE(router_.has("test_seed_clip"));
    EXPECT_FALSE(router_.has("test_mark_running"));
    // These are missing from the exact list above yet present in the full router, so another
    // registration must supply them.
    for (const char* name : {"export_clip", "cancel_export", "download_clip", "download_clips", "get_filmstrip"})
        EXPECT_TRUE(router_.has(name)) << name;
}

TEST_F(ShellCommands, MalformedCallsNeverReachTheHandler) {
    // Unknown names, compared byte for byte.
    for (const char* name : {"Get_video", "get_Video", "get_video ", "", "nonsense"}) {
        // The payload is one get_video would accept, so only the name can be the reason for the
        // refusal.
        EXPECT_FALSE(call(router_, name, {{"videoId", "x"}}).handled) << name;
    }
    // The text repeats the name exactly as it was sent, capital letter included.
    EXPECT_EQ(router::command_not_found("Get_video"), "Command Get_video not found");

    struct Case {
        const char* command;
        json payload;
        std::string expected;  // the whole text, or its beginning when it ends in "…"
    };
    // Shared by the five bad offsets, whose reasons differ in wording; the mark at the end of an
    // expected text tells the loop to compare only the beginning.
    const std::string offset = "invalid args `offset` for command `list_videos`: ";
    // Arguments are read in order and the first bad one is reported: {"offset": 0} gets as far as
    // limit, while an empty object already stops at offset. 4294967296 is 2^32, one more than an
    // unsigned 32-bit value can hold. "Edit" fails although "edit" is a valid kind, so kinds are
    // case-sensitive.
    const Case cases[] = {
        {"list_videos", {{"offset", 0}},
         "invalid args `limit` for command `list_videos`: command list_videos missing required key limit"},
        {"list_videos", json::object(),  // the first key read is the first reported
         "invalid args `offset` for command `list_videos`: command list_videos missing required key offset"},
        {"list_videos", {{"offset", -1}, {"limit", 1}}, offset + "…"},
        {"list_videos", {{"offset", 1.5}, {"limit", 1}}, offset + "…"},
        {"list_videos", {{"offset", 4294967296LL}, {"limit", 1}}, offset + "…"},
        {"list_videos", {{"offset", "1"}, {"limit", 1}}, offset + "…"},
        {"list_videos", {{"offset", nullptr}, {"limit", 1}}, offset + "…"},
        {"default_prompt", {{"kind", "score"}}, "invalid args `kind` for command `default_prompt`: …"},
        {"default_prompt", {{"kind", "Edit"}}, "invalid args `kind` for command `default_prompt`: …"},
        {"get_active_job", {{"scope", "everything"}}, "invalid args `scope` for command `get_active_job`: …"},
        {"count_transcripts", {{"query", 5}}, "invalid args `query` for command `count_transcripts`: …"},
        {"save_config_preset", {{"input", {{"name", "x"}}}}, "invalid args `input` for command `save_config_preset`: …"},
        {"get_video", json::array({1, 2}),  // not an object: no key at all
         "invalid args `videoId` for command `get_video`: expected a value for key `videoId`: the payload is not a "
         "JSON object"},
        {"get_video", "raw bytes",
         "invalid args `videoId` for command `get_video`: expected a value for key `videoId`: the payload is not a "
         "JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
        const json value = failed(c.command, c.payload);
        // Argument errors are bare strings, whereas failures inside a handler are objects with
        // message and support, so a caller can tell the two apart by type.
        ASSERT_TRUE(value.is_string()) << "a plain text, not the error object";
        const std::string text = value.get<std::string>();
        const std::string_view ellipsis = "…";
        if (c.expected.ends_with(ellipsis)) {
            // size() counts bytes, so the whole multi-byte mark is cut off and the text before it
            // remains.
            const std::string head = c.expected.substr(0, c.expected.size() - ellipsis.size());
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            // The reply must be longer than the expected beginning; a reply that stops after the
            // colon, with no reason, fails.
            EXPECT_GT(text.size(), head.size()) << "the reader's reason follows";
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
}

// An optional argument that is left out and one sent as null must give the same answer. For a
// required argument null is an error, as the offset case in the malformed table shows.
TEST_F(ShellCommands, OptionalArgumentsAbsentOrNull) {
    EXPECT_EQ(ok("get_active_job"), nullptr);
    EXPECT_EQ(ok("get_active_job", {{"scope", nullptr}}), nullptr);
    EXPECT_EQ(ok("get_active_job", {{"scope", "clips"}}), nullptr);
    EXPECT_EQ(ok("count_transcripts", {{"query", nullptr}}), 0);
    EXPECT_EQ(ok("count_transcripts"), 0);
    EXPECT_EQ(ok("list_transcripts", {{"offset", 0}, {"limit", 5}, {"query", nullptr}}), json::array());
    // 4294967295 is 2^32 - 1, the largest value accepted; one more is refused in the malformed
    // table.
    EXPECT_EQ(ok("list_videos", {{"offset", 0}, {"limit", 4294967295LL}}), json::array());
    EXPECT_EQ(ok("count_videos"), 0);
}

TEST_F(ShellCommands, AbsentRowsAndArtifacts) {
    // Well formed but with no row or folder behind it, so the answers below come from the lookup
    // and not from a check of the id.
    const std::string unknown = "6f1c1bde-8a5e-4f0e-9a43-1c6cbd0b7b55";
    // A video id without a row is the database error, shown to the page.
    const json shown = failed("get_video", {{"videoId", unknown}});
    // An object rather than a string: the arguments were fine and the handler itself failed.
    ASSERT_TRUE(shown.is_object());
    EXPECT_TRUE(shown["message"].is_string());
    EXPECT_TRUE(shown["support"].is_boolean());
    // Plans and drafts that do not exist answer null.
    EXPECT_EQ(ok("get_clip_plan", {{"clipId", unknown}}), nullptr);
    EXPECT_EQ(ok("get_clip_draft", {{"clipId", unknown}}), nullptr);
    // Artifacts of a video never analysed, or of no video at all.
    EXPECT_EQ(ok("get_peaks", {{"videoId", unknown}}), nullptr);
    EXPECT_EQ(ok("get_transcript", {{"videoId", unknown}}), nullptr);
    // An id that could name another folder is refused before a path is built.
    const json refused = failed("get_transcript", {{"videoId", "../../etc"}});
    // Again an object, so the argument reader accepts the text and the handler refuses it. An
    // unknown but well-formed id answers null instead.
    EXPECT_TRUE(refused.is_object());
    // Cancelling a job that does not run changes nothing.
    ASSERT_TRUE(config::cancel::try_begin("export:other"));
    EXPECT_EQ(ok("cancel_pipeline", {{"jobId", unknown}}), nullptr);
    EXPECT_EQ(config::cancel::active(), "export:other");
    EXPECT_FALSE(config::cancel::requested());
    // The slot belongs to the process and outlives this fixture, so leaving it held could make a
    // later try_begin fail.
    config::cancel::end("export:other");
}

TEST_F(ShellCommands, StoredArtifactsAreReadBack) {
    const std::string video = "6f1c1bde-8a5e-4f0e-9a43-1c6cbd0b7b55";
    // The files are put straight under the artifacts root and no video row is made here: reading
    // them back depends on the folder named after the id.
    const auto dir = config::artifacts::root() / video;
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // command reads it.
    std::ofstream(dir / "transcript.json")
        << R"({"version":1,"language":"en","segments":[{"text":"hi","start_ms":0,"end_ms":500,"words":[]}]})";
    // The file's version key is for storage only and is dropped from the reply.
    EXPECT_EQ(ok("get_transcript", {{"videoId", video}}),
              json::parse(R"({"language":"en","segments":[{"text":"hi","start_ms":0,"end_ms":500,"words":[]}]})"));
    std::ofstream(dir / "peaks.json") << "{not json";
    // Null is kept for a file that is not there; one that exists but does not parse is a failure,
    // so damage is not mistaken for a video never analysed.
    const json broken = failed("get_peaks", {{"videoId", video}});
    EXPECT_TRUE(broken.is_object()) << "a JSON error, shown";
}

TEST_F(ShellCommands, DefaultPromptsAndLocale) {
    const json edit = ok("default_prompt", {{"kind", "edit"}});
    const json detect = ok("default_prompt", {{"kind", "detect"}});
    // The exact byte counts pin both texts, so an edit to a default prompt has to update its
    // number here.
    EXPECT_EQ(edit.get<std::string>().size(), 4185u);
    EXPECT_EQ(detect.get<std::string>().size(), 2397u);
    // The placeholder comes back unfilled: the command returns the template, not a finished
    // prompt.
    EXPECT_EQ(detect.get<std::string>().rfind("Analyze the transcript of a longer {{content_type}} video", 0), 0u);
    // The very texts the model stages send.
    EXPECT_EQ(detect.get<std::string>(), pipeline::detect::kDefaultDetectPrompt);
    EXPECT_EQ(edit.get<std::string>(), pipeline::edit::kDefaultEditPrompt);
    EXPECT_EQ(ok("get_ui_locale"), "en");
    // Changed after registration, so the second reply shows that the command reads the locale on
    // each call.
    i18n::set_current_locale(i18n::Locale::Ro);
    EXPECT_EQ(ok("get_ui_locale"), "ro");
}

TEST_F(ShellCommands, PresetsPromptsDraftsAndCensorWords) {
    // No name is sent; it is taken from the first line, so "Keep it short\nand sweet" becomes
    // "Keep it short".
    const json prompt = ok("create_prompt_preset", {{"kind", "edit"}, {"promptText", "Keep it short\nand sweet"}});
    EXPECT_EQ(prompt["name"], "Keep it short");
    EXPECT_EQ(ok("list_prompt_presets", {{"kind", "edit"}}).size(), 1u);
    // The same store seen through the other kind: presets of one kind must not show up in the
    // other's list.
    EXPECT_EQ(ok("list_prompt_presets", {{"kind", "detect"}}).size(), 0u);
    EXPECT_EQ(ok("delete_prompt_preset", {{"id", prompt["id"]}}), nullptr);

    // The name is trimmed before it is stored, while the style object is kept as free-form JSON
    // and comes back unchanged below.
    const json style = ok("save_style_preset", {{"input", {{"name", " Bold "}, {"kind", "text"}, {"style", {{"any", 1}}}}}});
    EXPECT_EQ(style["name"], "Bold");
    EXPECT_EQ(ok("list_style_presets", {{"kind", "text"}})[0]["style"], json({{"any", 1}}));

    ASSERT_TRUE(store::censor_word::remember(*state_.db, std::vector<std::string>{"darn", "heck"}));
    EXPECT_EQ(ok("list_censor_words").size(), 2u);
    // Trimmed and compared without regard to case: " DARN " removes the stored "darn" and leaves
    // "heck".
    EXPECT_EQ(ok("forget_censor_word", {{"word", " DARN "}}), nullptr);
    EXPECT_EQ(ok("list_censor_words"), json::array({"heck"}));
}

TEST_F(ShellCommands, StoreFailuresAreShownInTheInterfaceLanguage) {
    // A missing table makes the query fail inside the handler. The connection is a temporary,
    // released at the end of the statement, so the command can take it afterwards.
    ASSERT_TRUE(state_.db->lock().execute("DROP TABLE censor_word"));
    const json english = failed("list_censor_words");
    i18n::set_current_locale(i18n::Locale::De);
    // The same failure again with only the locale changed, so a different message means the text
    // is chosen when the reply is made.
    const json german = failed("list_censor_words");
    ASSERT_TRUE(german.is_object());
    ASSERT_TRUE(english.is_object());
    EXPECT_FALSE(german["message"].get<std::string>().empty());
    EXPECT_NE(german["message"], english["message"]);
}

// Through the bridge as the page calls them: an id that is not one names
// nothing, so the commands whose answer is null for an unknown id answer
// null for it too, and a cancel with it stops nothing, not even a run whose
// slot key the text spells. A value that is not a text is still refused.
class IdCommandsOverBridge : public BridgeFixture {
protected:
    // Sends the payload as the JSON body to the command's path with the bridge's own token. The
    // raw result is returned, since the tests need the HTTP status and the exact body.
    httplib::Result post(const std::string& command, const json& payload) {
        return client_->Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + bridge_->token()}},
                             payload.dump(), "application/json");
    }
};

TEST_F(IdCommandsOverBridge, MalformedIdsAnswerNullAndCancelNothing) {
    const std::string clip = "6f1c1bde-8a5e-4f0e-9a43-1c6cbd0b7b55";
    // Built by the same type that names the slots, so the texts sent below match real keys
    // exactly.
    const std::string export_key = config::cancel::SlotKey::export_clip(clip).text();
    const std::string analysis_key = config::cancel::SlotKey::editor_analysis(clip).text();
    // Each case is sent while held occupies the run slot; id is the text sent under key.
    struct Case {
        const char* command;
        const char* key;
        std::string id;
        std::string held;  // the run slot's holder during the call
    };
    // The explicit length keeps the zero byte inside the last id; without it the string would end
    // after "a". clip + "x" is a valid id with one character too many.
    const std::string malformed[] = {"not-an-id", "", "../../etc", clip + "x", std::string("a\0b", 3)};
    std::vector<Case> cases;
    for (const std::string& id : malformed)
        for (const auto& [command, key] : {std::pair{"cancel_pipeline", "jobId"}, std::pair{"cancel_export", "clipId"},
                                           std::pair{"get_clip_draft", "clipId"},
                                           std::pair{"delete_clip_draft", "clipId"}})
            cases.push_back({command, key, id, "calibrate"});
    // Texts that spell the key of another kind of run.
    for (const std::string& held : {export_key, analysis_key, std::string("calibrate"), std::string("storage:clear-cache")})
        cases.push_back({"cancel_pipeline", "jobId", held, held});
    // If cancel_export merely put "export:" before the text, ":" + clip would give "export::" +
    // clip, which is exactly the key held here.
    cases.push_back({"cancel_export", "clipId", ":" + clip, "export::" + clip});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + json(c.id).dump() + " while " + c.held + " runs");
        // Succeeds only with the slot free, so each pass relies on the end() that closes the one
        // before.
        ASSERT_TRUE(config::cancel::try_begin(c.held));
        auto res = post(c.command, {{c.key, c.id}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->body, "null");
        // Checked together with the flag below: the run must neither lose its slot nor be asked to
        // stop, even where the id equals the held key.
        EXPECT_EQ(config::cancel::active(), c.held);
        EXPECT_FALSE(config::cancel::requested()) << "a malformed id cancelled a run";
        config::cancel::end(c.held);
    }

    // Not a text at all: a malformed call, refused with the argument's name.
    for (const auto& [command, key] : {std::pair{"cancel_pipeline", "jobId"}, std::pair{"cancel_export", "clipId"},
                                       std::pair{"get_clip_draft", "clipId"}, std::pair{"delete_clip_draft", "clipId"}})
        for (const json& value : {json(5), json::object(), json(nullptr)}) {
            // Four commands with three values each. Null is among them because the id is required,
            // so it is refused rather than treated as left out.
            auto res = post(command, {{key, value}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 400) << command << " " << value.dump();
            // Only the part naming the argument is matched, as the reason after it depends on the
            // value sent.
            EXPECT_THAT(res->body, ::testing::HasSubstr(std::string("invalid args `") + key + "`"))
                << command << " " << value.dump();
        }
}

TEST_F(ShellCommands, TheTestEventCommandExistsOnlyWhenAskedFor) {
    // Set before register_commands, because the variable decides at registration which commands
    // exist.
    ScopedEnv on("VORLANE_TEST_COMMANDS", "yes");
    // A new router, since the fixture's own was filled without the variable and lacks these
    // commands, as the registration test above checks.
    router::Router router;
    register_commands(router, pool_, state_);
    EXPECT_TRUE(router.has("test_emit_event"));
    EXPECT_TRUE(router.has("test_seed_clip"));
    EXPECT_TRUE(router.has("test_mark_running"));
}

}  // namespace
}  // namespace vorlane::app::test
