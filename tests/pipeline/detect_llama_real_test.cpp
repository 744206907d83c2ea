// End to end through the real llama-server built by set-up: a tiny generated
// model (tests/fixtures/tiny_gguf.py) is served from a test asset tree, and
// its grammar-constrained answer to the clip-detection schema must follow
// that schema.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "clients/llm/session.h"
#include "config/assets.h"
#include "pipeline/detect/clips_schema.h"
#include "support/testkit.h"

namespace vorlane::pipeline::detect {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Whether an answer follows clips_schema(): an object with exactly "clips",
// at most 12 items, each with exactly the four members of their types.
testing::AssertionResult follows_clips_schema(const json& answer) {
    // The size test goes with contains(), so a second member beside "clips" is refused: {"clips":
    // [], "x": 1} has size 2.
    if (!answer.is_object() || answer.size() != 1 || !answer.contains("clips"))
        return testing::AssertionFailure() << "not {\"clips\": ...}: " << answer.dump();
    const json& clips = answer["clips"];
    // An empty array is fine: the loop below then has nothing to check and the answer passes. An
    // answer with no moments still follows the schema.
    if (!clips.is_array() || clips.size() > kMaxMoments) return testing::AssertionFailure() << "bad clips array";
    for (const json& item : clips) {
        // Exactly four members, together with the four contains() checks below, leaves no room for
        // an extra or a missing one.
        if (!item.is_object() || item.size() != 4) return testing::AssertionFailure() << "bad item " << item.dump();
        // The type test stands before get(), and || stops at the first true operand, so get() is
        // not called on a string or null, where it would throw. A value such as 3.0 is a float to
        // the JSON library and fails.
        for (const char* key : {"start_seg", "end_seg"})
            if (!item.contains(key) || !item[key].is_number_integer() || item[key].get<long long>() < 0)
                return testing::AssertionFailure() << "bad " << key << " in " << item.dump();
        for (const char* key : {"title", "reason"})
            if (!item.contains(key) || !item[key].is_string())
                return testing::AssertionFailure() << "bad " << key << " in " << item.dump();
        if (item["title"].get<std::string>().size() > static_cast<std::size_t>(kMaxTitleChars))
            return testing::AssertionFailure() << "title too long";
    }
    return testing::AssertionSuccess();
}

TEST(DetectLlamaRealRun, TheGrammarConstrainedAnswerFollowsTheClipsSchema) {
    // GTEST_SKIP returns from the test body, so no fixture is made and no server started when the
    // binary is absent.
    if (!fs::exists(VORLANE_LLAMA_SERVER)) GTEST_SKIP() << "llama-server not built by set-up";
    const fs::path model = test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY});

    test::TempDir tree;
    fs::create_directories(tree.path() / "bin");
    // LlmSession::open() is given no path to the server, so the link must be in the asset tree,
    // and the tree set as root, before the session opens.
    fs::create_symlink(VORLANE_LLAMA_SERVER, tree.path() / "bin" / "llama-server");
    config::assets::reset_root_for_testing();
    config::assets::set_root(tree.path());

    const config::models::ResolvedModel resolved{config::models::ResolvedModel::Local{model, std::nullopt, false}};
    auto session = clients::llm::LlmSession::open(resolved, {2048, 1, true}, "vorlane-detect-test");
    ASSERT_TRUE(session) << session.error().technical_text();
    auto answer = session->handle()->complete("Find the moments worth a clip.", "Transcript segments:\n#0 [0:00] Hello.\n",
                                              clips_schema(), 256);
    // Stands before the ASSERT lines, which return on failure: a bad answer must not leave the
    // root pointing at this test's own tree.
    config::assets::reset_root_for_testing();
    ASSERT_TRUE(answer) << answer.error().technical_text();
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the next line reports together with the raw answer.
    const json parsed = json::parse(*answer, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << *answer;
    EXPECT_TRUE(follows_clips_schema(parsed)) << *answer;
}

TEST(ClipsSchema, Shape) {
    const json schema = clips_schema();
    // The library keeps object keys sorted, so the expected text is alphabetical in whatever order
    // clips_schema() fills its objects. Arrays such as "required" keep their own order.
    EXPECT_EQ(schema.dump(),
              R"({"additionalProperties":false,"properties":{"clips":{"items":{"additionalProperties":false,)"
              R"("properties":{"end_seg":{"minimum":0,"type":"integer"},"reason":{"type":"string"},)"
              R"("start_seg":{"minimum":0,"type":"integer"},"title":{"maxLength":70,"type":"string"}},)"
              R"("required":["start_seg","end_seg","title","reason"],"type":"object"},"maxItems":12,"type":"array"}},)"
              R"("required":["clips"],"type":"object"})");
}

}  // namespace
}  // namespace vorlane::pipeline::detect
