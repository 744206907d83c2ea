#include "store/app_setting.h"

#include <cstdio>

#include "base/text.h"
#include "config/env.h"
#include "db/ids.h"
#include "json/record.h"

namespace vorlane::store::app_setting {

namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO app_setting (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')";

// A stored value, read on a connection already held.
Result<std::optional<std::string>> get_locked(db::Conn& conn, std::string_view key) {
    return conn.query_optional("SELECT value FROM app_setting WHERE key = ?1", {key},
                               [](const db::Row& row) { return row.get<std::string>(0); });
}

std::optional<std::string> non_blank(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A stored record, or none when absent or unreadable (reported with `what`).
template <class T>
Result<std::optional<T>> read_record(db::Db& db, std::string_view key, const char* what) {
    const auto text = TRY(get(db, key));
    if (!text) return std::optional<T>{};
    auto record = json::read_text<T>(*text);
    if (!record) {
        std::fprintf(stderr, "%s (%s)\n", what, record.error().message.c_str());
        return std::optional<T>{};
    }
    return std::optional<T>{std::move(*record)};
}

}  // namespace

Result<std::optional<std::string>> get(db::Db& db, std::string_view key) {
    db::Conn conn = db.lock();
    return get_locked(conn, key);
}

Result<void> set(db::Db& db, std::string_view key, std::string_view value) {
    db::Conn conn = db.lock();
    TRY(conn.execute(kUpsert, {key, value}));
    return {};
}

Result<void> remove(db::Db& db, std::string_view key) {
    db::Conn conn = db.lock();
    TRY(conn.execute("DELETE FROM app_setting WHERE key = ?1", {key}));
    return {};
}

Result<std::string> install_id(db::Db& db) {
    // Read and, the first time, written under one hold of the connection, so
    // that two first calls agree on one id. The new id is committed durably:
    // it is the credential the service knows this installation by, sent out
    // right after, and a power cut must not lose it.
    db::Conn conn = db.lock();
    const auto stored = TRY(get_locked(conn, kUpdateInstallId));
    if (stored && !text::trim(*stored).empty()) return *stored;
    std::string id = db::new_id();
    TRY(conn.execute_durably(kUpsert, {kUpdateInstallId, id}));
    return id;
}

Result<std::optional<domain::ModelConfig>> default_llm_model(db::Db& db) {
    return read_record<domain::ModelConfig>(db, kDefaultLlmModel,
                                            "settings: ignoring an unreadable default model");
}

Result<void> set_default_llm_model(db::Db& db, const domain::ModelConfig& model) {
    return set(db, kDefaultLlmModel, json::write(model));
}

Result<std::optional<domain::calibration::Calibration>> calibration(db::Db& db) {
    return read_record<domain::calibration::Calibration>(db, kDeviceCalibration,
                                                         "calibration: ignoring an unreadable stored record");
}

Result<void> set_calibration(db::Db& db, const domain::calibration::Calibration& record) {
    return set(db, kDeviceCalibration, json::write(record));
}

Result<std::optional<std::string>> openai_api_key(db::Db& db, credentials::CredentialStore& store) {
    // The credential store is asked without the database lock held: it may
    // wait for the user to unlock a keyring.
    auto stored = store.get();
    if (!stored) {
        std::fprintf(stderr, "settings: the credential store could not be read (%s)\n",
                     stored.error().technical_text().c_str());
    } else if (auto key = non_blank(*stored)) {
        return key;
    }

    const auto legacy = TRY(get(db, kLegacyOpenAiKey));
    if (legacy) {
        auto key = non_blank(legacy);
        if (!key) {
            TRY(remove(db, kLegacyOpenAiKey));
        } else if (auto moved = store.set(*key); moved) {
            TRY(remove(db, kLegacyOpenAiKey));
            return key;
        } else {
            // Deleting the only copy would lose the user's key: it stays
            // where an earlier version put it until it can be moved.
            std::fprintf(stderr, "settings: the stored API key could not be moved to the credential store (%s)\n",
                         moved.error().technical_text().c_str());
            return key;
        }
    }
    return config::env::openai_api_key();
}

Result<void> set_openai_api_key(db::Db& db, credentials::CredentialStore& store, std::string_view key) {
    TRY(store.set(key));
    return remove(db, kLegacyOpenAiKey);
}

Result<void> clear_openai_api_key(db::Db& db, credentials::CredentialStore& store) {
    TRY(store.remove());
    return remove(db, kLegacyOpenAiKey);
}

Result<std::optional<std::string>> openai_api_key(db::Db& db) {
    return openai_api_key(db, *credentials::installed());
}

Result<void> set_openai_api_key(db::Db& db, std::string_view key) {
    return set_openai_api_key(db, *credentials::installed(), key);
}

Result<void> clear_openai_api_key(db::Db& db) { return clear_openai_api_key(db, *credentials::installed()); }

}  // namespace vorlane::store::app_setting
