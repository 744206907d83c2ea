// The settings commands through the router: language, default model and the
// catalogue, the API key (held in an in-memory credential store; the page
// sees only its hint), the key test and the online check against loopback
// fakes; the resolution of a job's model; the plan of a job's shared server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "commands/settings.h"
#include "commands/shared_llm_plan.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "store/app_setting.h"
#include "store/credentials.h"
#include "support/testkit.h"
#include "support/memory_credentials.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using app::test::call;
using nlohmann::json;
using ::testing::HasSubstr;
using test::ScopedEnv;

constexpr const char* kKey = "  sk-live-SECRET-abcd  ";

// Each test drives the commands through a real router over a fresh database in a temporary data
// folder. The credential store is the one replaced part: the test keeps memory_ as well, so it can
// read what a command stored, or plant a key that no command would have accepted.
class Settings : public ::testing::Test {
protected:
    // A failed open returns from here before the store and the commands are in place. GoogleTest
    // then skips the test body but still runs TearDown, which must therefore cope with a
    // half-finished setup.
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(data_.data_dir() / "assets");
        fs::create_directories(data_.data_dir());
        state_.data_dir = data_.data_dir();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        store::credentials::install(memory_);
        register_settings_commands(router_, pool_, state_);
    }
    // The credential store, the assets root and the locale belong to the process, not to the
    // fixture, so they would carry over into the next test; InterfaceLanguage, for one, ends in
    // German.
    void TearDown() override {
        store::credentials::install(nullptr);
        config::assets::reset_root_for_testing();
        i18n::set_current_locale(i18n::Locale::En);
    }
    // Dumping and parsing again turns the reply into plain nlohmann::json, which sorts its keys,
    // so comparisons made through this helper do not depend on key order.
    json ok(const std::string& command, const json& payload = json::object()) {
        auto c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_TRUE(c.reply.ok) << command << ": " << c.reply.value.dump();
        return json::parse(c.reply.value.dump());
    }
    // Hands back the whole error reply as text, so a test can look for a phrase in it and also
    // prove that a secret is absent.
    std::string failed(const std::string& command, const json& payload = json::object()) {
        auto c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_FALSE(c.reply.ok) << command;
        return c.reply.value.dump();
    }

    test::ScopedDataDir data_;
    // Both variables are unset for the whole test, so a key or an address in the developer's own
    // environment cannot change the results.
    ScopedEnv no_env_key_{"VORLANE_OPENAI_API_KEY", std::nullopt};
    ScopedEnv base_{"VORLANE_OPENAI_BASE_URL", std::nullopt};
    std::shared_ptr<vorlane::test::MemoryCredentials> memory_ = std::make_shared<vorlane::test::MemoryCredentials>();
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

TEST_F(Settings, InterfaceLanguage) {
    EXPECT_EQ(ok("set_ui_locale", {{"locale", "de"}}), nullptr);
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::De);
    // The outer dereference unwraps the result of the query; the optional inside is what tells a
    // stored row from none.
    EXPECT_EQ(*store::app_setting::get(*state_.db, "ui_locale"), std::optional<std::string>("de"));
    failed("set_ui_locale", {{"locale", "xx"}});
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::De);
}

TEST_F(Settings, DefaultModelAndCatalogue) {
    EXPECT_EQ(ok("default_llm_model"), json::parse(R"({"chosen":false,"model":{"provider":"local","model":"qwen3.5-9b"}})"));
    // The provider is trimmed and lower-cased before it is matched. The first row still ends at
    // openai-luna because gpt-5.6-sol is not a catalogue id, while openai-sol is. In the last row
    // the unknown provider decides: it falls back to the local default although the model id
    // exists under OpenAI.
    struct Case {
        json in;
        json out;
    } cases[] = {
        {{{"provider", " OpenAI "}, {"model", "gpt-5.6-sol"}}, {{"provider", "openai"}, {"model", "openai-luna"}}},
        {{{"provider", "openai"}, {"model", "openai-sol"}}, {{"provider", "openai"}, {"model", "openai-sol"}}},
        {{{"provider", "openai"}, {"model", "openai-terra"}}, {{"provider", "openai"}, {"model", "openai-terra"}}},
        {{{"provider", "mine"}, {"model", "openai-sol"}}, {{"provider", "local"}, {"model", "qwen3.5-9b"}}},
    };
    for (const Case& c : cases) {
        // The inner parentheses keep the commas of the braced json from being read as extra macro
        // arguments.
        EXPECT_EQ(ok("set_default_llm_model", {{"model", c.in}}), (json{{"chosen", true}, {"model", c.out}}));
        EXPECT_EQ(ok("default_llm_model"), (json{{"chosen", true}, {"model", c.out}}));
    }
    // A stored choice outside the catalogue is shown as its provider's default.
    ASSERT_TRUE(store::app_setting::set(*state_.db, "default_llm_model", R"({"provider":"openai","model":"gpt-9"})"));
    EXPECT_EQ(ok("default_llm_model")["model"]["model"], "openai-luna");

    const json models = ok("list_llm_models");
    ASSERT_EQ(models.size(), 4u);
    // Calls the router directly because ok() would sort the keys and hide their order. The blurb
    // goes through json so that it is quoted and escaped as in the reply.
    EXPECT_EQ(call(router_, "list_llm_models").reply.value[0].dump(),  // keys in their written order
              R"({"id":"qwen3.5-9b","provider":"local","label":"Built-in","blurb":)" +
                  json(std::string(config::models::kCatalogue[0].blurb)).dump() +
                  R"(,"needs_network":false,"needs_key":false,"is_default":true,"est_cost_per_hour_usd":null})");
    // Positions matter here: the built-in model comes first, and OpenAI's default stands at index
    // 3, not at the head of its provider's entries.
    EXPECT_EQ(models[3]["id"], "openai-luna");
    EXPECT_EQ(models[3]["needs_key"], true);
    EXPECT_EQ(models[3]["est_cost_per_hour_usd"], 0.03);
    EXPECT_EQ(models[1]["is_default"], false);
}

TEST_F(Settings, KeyCommandsShowOnlyTheHint) {
    EXPECT_EQ(ok("openai_key_status"), json::parse(R"({"present":false,"hint":""})"));
    // A key of nothing but white space is empty once trimmed; it is refused before anything
    // reaches the store.
    EXPECT_THAT(failed("set_openai_api_key", {{"key", "  \n "}}), HasSubstr("API key"));
    EXPECT_FALSE(memory_->key);

    EXPECT_EQ(ok("set_openai_api_key", {{"key", kKey}}), json::parse(R"({"present":true,"hint":"abcd"})"));
    EXPECT_EQ(memory_->key, "sk-live-SECRET-abcd");
    EXPECT_EQ(ok("openai_key_status"), json::parse(R"({"present":true,"hint":"abcd"})"));
    // The database never holds it.
    EXPECT_FALSE(*store::app_setting::get(*state_.db, "openai_api_key"));

    // The hint is the last four characters, not bytes. The euro sign takes three bytes in UTF-8,
    // so four bytes would give only "d€".
    memory_->key = "sk-äbcd€";
    EXPECT_EQ(ok("openai_key_status")["hint"], "bcd€");
    // With fewer than four characters the hint is the whole key.
    memory_->key = "abc";
    EXPECT_EQ(ok("openai_key_status")["hint"], "abc");
    {
        ScopedEnv env("VORLANE_OPENAI_API_KEY", "  sk-from-env-WXYZ ");
        // Clearing empties the store but cannot unset the environment variable, so the reply still
        // reports a key, now with the variable's trimmed ending WXYZ.
        EXPECT_EQ(ok("clear_openai_api_key"), json::parse(R"({"present":true,"hint":"WXYZ"})"));
        EXPECT_FALSE(memory_->key);
    }
    // A key an earlier version left in the settings table is reported, and cleared.
    ASSERT_TRUE(store::app_setting::set(*state_.db, "openai_api_key", "sk-legacy-LGCY"));
    memory_->key.reset();
    EXPECT_EQ(ok("openai_key_status")["hint"], "LGCY");
    EXPECT_EQ(ok("clear_openai_api_key"), json::parse(R"({"present":false,"hint":""})"));
    EXPECT_FALSE(*store::app_setting::get(*state_.db, "openai_api_key"));
}

TEST_F(Settings, KeyTestAndOnlineCheckAgainstAFake) {
    EXPECT_THAT(failed("test_openai_api_key"), HasSubstr("API key"));  // no key at all

    test::LoopbackServer api;
    api.server().Get("/models", [](const httplib::Request& req, httplib::Response& res) {
        // Only the exact header passes, so a 200 also proves that the stored key was sent
        // unchanged.
        res.status = req.get_header_value("Authorization") == "Bearer sk-good" ? 200 : 401;
    });
    api.server().Post("/responses", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    api.start();
    // The added slash checks that a base address ending in one still reaches /models and not
    // //models.
    ScopedEnv base("VORLANE_OPENAI_BASE_URL", api.base_url() + "/");
    memory_->key = "sk-good";
    EXPECT_EQ(ok("test_openai_api_key"), nullptr);
    memory_->key = "sk-bad-SECRET";
    const std::string refusal = failed("test_openai_api_key");
    EXPECT_THAT(refusal, HasSubstr("key"));
    EXPECT_THAT(refusal, ::testing::Not(HasSubstr("SECRET")));
    // The bad key is still held and both routes answer it with 401, so being online means that the
    // server answered, not that it accepted the key.
    EXPECT_EQ(ok("check_online"), true);

    // Hides the fake's address until the end of the test; a refused connection is reported as
    // false, not as a failed command.
    ScopedEnv closed("VORLANE_OPENAI_BASE_URL", "http://127.0.0.1:1");
    EXPECT_EQ(ok("check_online"), false);
}

TEST_F(Settings, ResolveJobModel) {
    auto missing = settings::resolve_job_model(*state_.db, {"openai", "openai-sol"});
    ASSERT_FALSE(missing);
    // The error carries the model's label for the user, not its catalogue id.
    EXPECT_EQ(missing.error().openai_error()->failure, OpenAiFailure::missing_key("GPT-5.6 Sol"));
    EXPECT_EQ(missing.error().for_user().msg.key, "error.openai.missingKey");

    memory_->key = "sk-k";
    auto hosted = settings::resolve_job_model(*state_.db, {"OPENAI", "openai-terra"});
    ASSERT_TRUE(hosted);
    // The catalogue id is translated into the name the API expects, together with the model's
    // reasoning effort and the key.
    EXPECT_EQ(*hosted->hosted(), (config::models::ResolvedModel::Hosted{"gpt-5.6-terra", "low", "sk-k"}));
    auto luna = settings::resolve_job_model(*state_.db, {"openai", "whatever"});
    ASSERT_TRUE(luna);
    EXPECT_EQ(luna->hosted()->reasoning_effort, "none");

    // A key stored by an earlier version with a line break in it is refused
    // before a job could send it.
    memory_->key = "sk-k\nX-Evil: 1";
    auto broken = settings::resolve_job_model(*state_.db, {"openai", "openai-terra"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().for_user().msg.key, "error.openai.keyInvalid");

    // The broken key is still in the store, so this also shows that a local model resolves without
    // looking at it. The OpenAI model id is ignored.
    auto local = settings::resolve_job_model(*state_.db, {"local", "openai-sol"});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->local()->model_path, data_.data_dir() / "assets" / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf");
    EXPECT_FALSE(local->local()->lib_dir);
    EXPECT_TRUE(local->local()->no_thinking);
}

TEST(SharedLlmPlan, FlagsAndWorkers) {
    // A plan needs the three GPU flags to agree: all set, in whatever spelling, or all unset; the
    // second row sets one alone and gets none. With editing, the slots are the larger worker
    // count, not the sum: 6 and 5 give 6, 1 and 1 give 1. For detection alone, "0" is raised to 1,
    // "+3" reads as 3, and "abc" counts as unset, giving 2.
    struct Case {
        std::optional<std::string> detect_gpu, edit_gpu, score_gpu, detect_workers, edit_workers;
        bool editing;
        std::optional<std::uint32_t> slots;  // none: no plan
    } cases[] = {
        {"1", "yes", "TRUE", std::nullopt, std::nullopt, true, 4},
        {std::nullopt, std::nullopt, "1", std::nullopt, std::nullopt, true, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 2},
        {std::nullopt, std::nullopt, std::nullopt, "0", std::nullopt, false, 1},
        {std::nullopt, std::nullopt, std::nullopt, "+3", std::nullopt, false, 3},
        {std::nullopt, std::nullopt, std::nullopt, "abc", std::nullopt, false, 2},
        {std::nullopt, std::nullopt, std::nullopt, "6", "5", true, 6},
        {std::nullopt, std::nullopt, std::nullopt, "1", "1", true, 1},
    };
    for (const Case& c : cases) {
        // All five variables are set or unset for each case, so neither the machine's environment
        // nor the previous row leaks in.
        ScopedEnv a("VORLANE_DETECT_DISABLE_GPU", c.detect_gpu), b("VORLANE_EDIT_DISABLE_GPU", c.edit_gpu),
            s("VORLANE_SCORE_DISABLE_GPU", c.score_gpu), d("VORLANE_DETECT_WORKERS", c.detect_workers),
            e("VORLANE_EDIT_WORKERS", c.edit_workers);
        domain::EditingStyleConfig style;
        style.enabled = c.editing;
        const auto plan = pipeline::shared_llm_plan(style);
        ASSERT_EQ(plan.has_value(), c.slots.has_value());
        if (plan) {
            EXPECT_EQ(plan->slots, *c.slots);
            // The context stays the same whatever the number of slots.
            EXPECT_EQ(plan->context, 16384u);
        }
    }
}

}  // namespace
}  // namespace vorlane::commands
