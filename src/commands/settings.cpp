/*
 * Implements the settings operations as plain functions over the database, then registers them as
 * router commands. Model choices pass through entry_of, which maps whatever was asked for to a
 * catalogue entry, so storing, reading back and running a choice agree on the same model. API keys
 * pass through check_key both before they are stored and before they are used, and callers get
 * back only a KeyStatus. The handlers at the end just fetch the database and arguments and wrap
 * the result.
 */
#include "commands/settings.h"

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "base/text.h"
#include "clients/openai/client.h"
#include "store/app_setting.h"

namespace vorlane::commands::settings {

namespace models = config::models;

KeyStatus status_of(std::optional<std::string_view> key) {
    if (!key) return KeyStatus{};
    // The last four characters.
    const std::size_t chars = text::char_count(*key);
    // The cut is made at a byte offset found by counting characters, so it cannot split a
    // multi-byte one. For a key of ten characters, start lies just after the first six; with four
    // or fewer, nothing is skipped.
    const std::size_t start = text::prefix_bytes(*key, chars > 4 ? chars - 4 : 0);
    return KeyStatus{true, std::string(key->substr(start))};
}

Result<void> check_key(std::string_view key) {
    for (std::size_t at = 0; at < key.size();) {
        // Whole characters are tested, not bytes: "É" is stored as C3 89, and the byte 0x89 alone
        // would look like a C1 control, while the decoded U+00C9 passes.
        const text::Decoded c = text::decode_at(key, at);
        // Unicode control characters (general category Cc): C0, DEL and C1.
        if (c.valid && (c.code_point < 0x20 || (c.code_point >= 0x7f && c.code_point <= 0x9f)))
            return unexpected(Error::invalid_input(i18n::Msg("error.openai.keyInvalid")));
        // The loop ends only because each decoded step covers at least one byte.
        at += c.length;
    }
    return {};
}

// Returns a reference into the catalogue, not a copy. The loop skips the hosted default because
// the fallthrough yields it anyway, along with any hosted id that matches nothing.
const models::LlmModelSpec& entry_of(const domain::ModelConfig& choice) {
    const bool openai = models::Provider::parse(choice.provider) == models::Provider::OpenAi;
    if (openai)
        for (const auto& entry : models::kCatalogue)
            if (entry.is_openai && !entry.is_default && entry.id == choice.model) return entry;
    return models::default_entry(openai);
}

// Applied when a default is stored and again when it is read, so a stored id that the catalogue
// does not hold still comes out as an entry that exists.
domain::ModelConfig canonical(const domain::ModelConfig& choice) {
    const auto& entry = entry_of(choice);
    return domain::ModelConfig{entry.is_openai ? "openai" : "local", std::string(entry.id)};
}

Result<models::ResolvedModel> resolve_job_model(db::Db& db, const domain::ModelConfig& choice) {
    const auto& entry = entry_of(choice);
    // Local choices return before the key lookup, so a job on the local model does not depend on a
    // key being present or readable.
    if (!entry.is_openai) return models::local(entry);
    std::optional<std::string> key = TRY(store::app_setting::openai_api_key(db));
    if (!key) return unexpected(Error::openai(OpenAiFailure::missing_key(std::string(entry.label)), ""));
    TRY(check_key(*key));
    return models::remote(entry, std::move(*key));
}

std::vector<LlmModelInfo> list_llm_models() {
    std::vector<LlmModelInfo> out;
    // Initialised by position, so the order must follow the fields of LlmModelInfo. The two
    // adjacent is_openai values fill needs_network and needs_key.
    for (const auto& e : models::kCatalogue)
        out.push_back(LlmModelInfo{std::string(e.id), e.is_openai ? "openai" : "local", std::string(e.label),
                                   std::string(e.blurb), e.is_openai, e.is_openai, e.is_default,
                                   e.est_cost_per_hour_usd});
    return out;
}

Result<domain::DefaultModelChoice> default_llm_model(db::Db& db) {
    const std::optional<domain::ModelConfig> stored = TRY(store::app_setting::default_llm_model(db));
    if (!stored) return domain::DefaultModelChoice{false, domain::ModelConfig{}};
    return domain::DefaultModelChoice{true, canonical(*stored)};
}

Result<domain::DefaultModelChoice> set_default_llm_model(db::Db& db, const domain::ModelConfig& choice) {
    // Made canonical before storing, so the caller gets back exactly what was written, which can
    // differ from what was asked for.
    domain::ModelConfig model = canonical(choice);
    TRY(store::app_setting::set_default_llm_model(db, model));
    return domain::DefaultModelChoice{true, std::move(model)};
}

Result<void> set_ui_locale(db::Db& db, i18n::Locale locale) {
    // The write comes first: if it fails, TRY returns and the current interface language stays
    // unchanged.
    TRY(store::app_setting::set(db, store::app_setting::kUiLocale, i18n::locale_code(locale)));
    i18n::set_current_locale(locale);
    return {};
}

namespace {

// The view points into the caller's string, which lives until status_of has copied the hint out of
// it.
KeyStatus status_of_stored(const std::optional<std::string>& key) {
    return status_of(key ? std::optional<std::string_view>(*key) : std::nullopt);
}

}  // namespace

Result<KeyStatus> set_openai_api_key(db::Db& db, std::string_view key) {
    // Trimming precedes both checks, so a key of nothing but whitespace counts as missing rather
    // than invalid, and only what is left is tested and stored.
    const std::string trimmed(text::trim(key));
    if (trimmed.empty()) return unexpected(Error::invalid_input(i18n::Msg("error.openai.keyRequired")));
    TRY(check_key(trimmed));
    TRY(store::app_setting::set_openai_api_key(db, trimmed));
    return status_of(trimmed);
}

Result<KeyStatus> openai_key_status(db::Db& db) {
    return status_of_stored(TRY(store::app_setting::openai_api_key(db)));
}

Result<KeyStatus> clear_openai_api_key(db::Db& db) {
    TRY(store::app_setting::clear_openai_api_key(db));
    return openai_key_status(db);
}

Result<void> test_openai_api_key(db::Db& db) {
    const std::optional<std::string> key = TRY(store::app_setting::openai_api_key(db));
    if (!key) return unexpected(Error::invalid_input(i18n::Msg("error.openai.keyMissing")));
    // A key with a control character is refused here, before any request is made with it.
    TRY(check_key(*key));
    return clients::openai::verify_key(*key);
}

}  // namespace vorlane::commands::settings

namespace vorlane::commands {

// The handlers keep a reference to state, so it must outlive the router. Database and argument
// failures leave a handler through TRY, before the settings function is called.
void register_settings_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    namespace s = settings;
    using router::Args;
    using router::Outcome;
    using router::reply_with;

    router::add_sync(router, "set_ui_locale", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::set_ui_locale(db, TRY(a.get<i18n::Locale>("locale"))));
    });
    router::add_sync(router, "default_llm_model", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::default_llm_model(db));
    });
    router::add_sync(router, "set_default_llm_model", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::set_default_llm_model(db, TRY(a.get<domain::ModelConfig>("model"))));
    });
    // Needs neither state nor database and cannot fail, so the list is turned into JSON directly
    // instead of going through reply_with.
    router::add_sync(router, "list_llm_models",
                  [](const Args&) -> Outcome { return json::to_json(s::list_llm_models()); });
    router::add_sync(router, "set_openai_api_key", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::set_openai_api_key(db, TRY(a.get<std::string>("key"))));
    });
    router::add_sync(router, "openai_key_status", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::openai_key_status(db));
    });
    router::add_sync(router, "clear_openai_api_key", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return reply_with(s::clear_openai_api_key(db));
    });
    // This command and check_online make network calls, so they run on the pool, where a slow
    // answer does not hold up the synchronous commands.
    router::add_async(
        router, pool, "test_openai_api_key",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            return reply_with(s::test_openai_api_key(db));
        },
        router::join_failure::check);
    router::add_async(
        router, pool, "check_online",
        [](const Args&) -> Outcome { return nlohmann::ordered_json(clients::openai::reachable()); },
        router::join_failure::check);
}

}  // namespace vorlane::commands
