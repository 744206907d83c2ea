// The page's calls as its request builders make them
// (tests/fixtures/page_calls.json, kept in step with page/src/api.ts by the
// page's own test) read by the commands themselves: every recorded call goes
// through the router to its handler, which reads its arguments as it does for
// the page and stops once every key of the call has been read. A key of the
// wrong shape, a misspelt key (never read) and a required key the page leaves
// out each fail here; the last only when the command reads it before the
// last key the call does carry, since the probe stops there.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "router/command.h"
#include "app/command_table.h"
#include "router/task_pool.h"
#include "bridge_fixture.h"

namespace vorlane::app::test {
namespace {

using nlohmann::json;

json page_calls() {
    return json::parse(vorlane::test::read_file(vorlane::test::fixtures_dir() / "page_calls.json"), nullptr,
                       /*allow_exceptions=*/false);
}

class PageCalls : public CommandsFixture {};

TEST_F(PageCalls, EveryRecordedCallIsReadByItsCommand) {
    const json calls = page_calls();
    ASSERT_TRUE(calls.is_array() && calls.size() > 100) << "tests/fixtures/page_calls.json is missing or was not read";
    const router::ArgsProbe probe;
    std::set<std::string> commands;
    for (const json& c : calls) {
        const std::string command = c.at("command").get<std::string>();
        SCOPED_TRACE(c.at("name").get<std::string>() + " -> " + command + " " + c.at("args").dump());
        commands.insert(command);
        const Called answer = call(router_, command, c.at("args"));
        ASSERT_TRUE(answer.handled) << "no command " << command;
        EXPECT_TRUE(answer.reply.ok) << answer.reply.value.dump();
        EXPECT_EQ(answer.reply.value, nlohmann::ordered_json({{"read", true}}));
    }
    // The recorded calls reach most of the registered commands; the rest are
    // the shell's own, the desktop window's and test-only ones.
    EXPECT_GT(commands.size(), 90u);
}

// The probe itself: a shape the command cannot read, a missing key and a key
// the command never reads are caught; without a probe a call runs as always.
TEST_F(PageCalls, TheProbeCatchesEachKindOfMismatch) {
    const std::string video = "6f1c1a52-3c1e-4d8e-9a53-0a8b6c1d2e3f";
    struct Case {
        const char* what;
        const char* command;
        json args;
        const char* rejected;  // part of the rejection text; empty: read whole
    };
    const Case cases[] = {
        {"all read", "get_waveform", {{"videoId", video}, {"width", 10}, {"startMs", 0}, {"endMs", 1000}}, ""},
        {"no keys", "count_videos", json::object(), ""},
        {"object where a pair is read", "import_asset_from_source",
         {{"kind", "song"}, {"source", {{"type", "file"}, {"path", "/tmp/a.mp3"}}}, {"trim", {{"start", 0}, {"end", 5}}},
          {"muted", false}, {"requestId", "r"}},
         "invalid args `trim`"},
        {"missing key", "get_filmstrip", {{"intervalMs", 1000}, {"startMs", 0}, {"endMs", 5000}}, "missing required key videoId"},
        {"key never read", "count_videos", {{"query", "x"}}, "answered before reading query"},
    };
    const router::ArgsProbe probe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Called answer = call(router_, c.command, c.args);
        ASSERT_TRUE(answer.handled);
        if (std::string(c.rejected).empty()) {
            EXPECT_EQ(answer.reply.value, nlohmann::ordered_json({{"read", true}}));
        } else {
            ASSERT_FALSE(answer.reply.ok);
            ASSERT_TRUE(answer.reply.value.is_string()) << answer.reply.value.dump();
            EXPECT_NE(answer.reply.value.get<std::string>().find(c.rejected), std::string::npos) << answer.reply.value.dump();
        }
    }
}

TEST_F(PageCalls, WithoutAProbeTheCommandRuns) {
    const Called answer = call(router_, "count_videos");
    ASSERT_TRUE(answer.handled);
    EXPECT_TRUE(answer.reply.ok);
    EXPECT_EQ(answer.reply.value, 0);
}

}  // namespace
}  // namespace vorlane::app::test
