#pragma once
// The settings page's commands: interface language, the default language
// model for new jobs, the OpenAI API key (kept in the credential store only;
// the page only ever sees whether one is there and its last four
// characters), the key test and the online check. And the resolution of a
// job's model choice into what its model stages run.
//
//   set_ui_locale          "locale"  -> null
//   default_llm_model                -> {"chosen", "model"}
//   set_default_llm_model  "model"   -> {"chosen": true, "model"}
//   list_llm_models                  -> [LlmModelInfo × 4]
//   set_openai_api_key     "key"     -> KeyStatus
//   openai_key_status                -> KeyStatus
//   clear_openai_api_key             -> KeyStatus
//   test_openai_api_key              -> null        (on the pool)
//   check_online                     -> boolean     (on the pool)

#include <optional>
#include <string>
#include <string_view>

#include "config/model_catalogue.h"
#include "config/models.h"
#include "db/db.h"
#include "domain/pipeline_config.h"
#include "error/error.h"
#include "json/record.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::settings {

// What the page is told about the key: whether there is one and its last
// four characters, never the key itself.
struct KeyStatus {
    bool present = false;
    std::string hint;  // the key's last four characters (fewer for a shorter key); empty without a key
    bool operator==(const KeyStatus&) const = default;
};

// One entry of the model list.
struct LlmModelInfo {
    std::string id;
    std::string provider;  // "local" or "openai"
    std::string label;
    std::string blurb;
    bool needs_network = false;
    bool needs_key = false;
    bool is_default = false;
    std::optional<double> est_cost_per_hour_usd;
    bool operator==(const LlmModelInfo&) const = default;
};

// The status of a key, or of none. Characters are counted as Unicode
// characters of the UTF-8 text.
KeyStatus status_of(std::optional<std::string_view> key);

// The catalogue entry a choice names: hosted ("openai" after trimming and
// lower-casing) picks "openai-terra" or "openai-sol" by exact id and
// "openai-luna" for anything else; every other provider the local entry.
const config::models::LlmModelSpec& entry_of(const domain::ModelConfig& choice);

// The choice written back as {provider "openai" or "local", the entry's id}.
domain::ModelConfig canonical(const domain::ModelConfig& choice);

// What a job's model stages run. A hosted choice without a key is
// Error::OpenAi MissingKey naming the entry's label; with a key that
// check_key refuses, that refusal. The local model needs
// the assets root.
Result<config::models::ResolvedModel> resolve_job_model(db::Db& db, const domain::ModelConfig& choice);

std::vector<LlmModelInfo> list_llm_models();

// The stored default model, or the local default with "chosen" false.
Result<domain::DefaultModelChoice> default_llm_model(db::Db& db);
Result<domain::DefaultModelChoice> set_default_llm_model(db::Db& db, const domain::ModelConfig& choice);

// Stores the locale, then makes it the interface language.
Result<void> set_ui_locale(db::Db& db, i18n::Locale locale);

// The trimmed key into the credential store; blank is "error.openai.keyRequired",
// a key holding a control character (a line break, a tab, a NUL, …) is
// "error.openai.keyInvalid" and nothing is stored.
Result<KeyStatus> set_openai_api_key(db::Db& db, std::string_view key);

// A key that can go into a request header: none of its characters is a
// control character (it would break the header line). Refused with
// "error.openai.keyInvalid"; also applied to keys from the environment or
// stored by earlier versions before they are used.
Result<void> check_key(std::string_view key);

Result<KeyStatus> openai_key_status(db::Db& db);
// Removes the stored key (credential store and the old settings row); the
// status afterwards (VORLANE_OPENAI_API_KEY may still provide one).
Result<KeyStatus> clear_openai_api_key(db::Db& db);
// Checks the current key against the API ("error.openai.keyMissing" without one).
Result<void> test_openai_api_key(db::Db& db);

}  // namespace vorlane::commands::settings

namespace vorlane::commands {

void register_settings_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands

namespace vorlane::json {

template <>
struct Record<commands::settings::KeyStatus> {
    using S = commands::settings::KeyStatus;
    static constexpr std::string_view name = "KeyStatus";
    static constexpr auto fields = std::make_tuple(field("present", &S::present), field("hint", &S::hint));
};

template <>
struct Record<commands::settings::LlmModelInfo> {
    using S = commands::settings::LlmModelInfo;
    static constexpr std::string_view name = "LlmModelInfo";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("provider", &S::provider), field("label", &S::label), field("blurb", &S::blurb),
        field("needs_network", &S::needs_network), field("needs_key", &S::needs_key),
        field("is_default", &S::is_default), field("est_cost_per_hour_usd", &S::est_cost_per_hour_usd));
};

}  // namespace vorlane::json
