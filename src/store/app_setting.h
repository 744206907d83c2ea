#pragma once
// Application settings as key-value rows, with typed accessors, and the
// language-model API key, which is kept in the platform's credential store
// (store/credentials.h) and never in this table.
//
// Keys: "ui_locale" (two-letter language code), "default_llm_model"
// (ModelConfig as JSON), "device_calibration" (Calibration as JSON),
// "update_install_id" (a UUID), and "openai_api_key", where earlier versions
// kept the API key in clear text: it is moved into the credential store and
// deleted from the table when it is first read.

#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "domain/calibration.h"
#include "domain/pipeline_config.h"
#include "store/credentials.h"

namespace vorlane::store::app_setting {

inline constexpr std::string_view kUiLocale = "ui_locale";
inline constexpr std::string_view kDefaultLlmModel = "default_llm_model";
inline constexpr std::string_view kDeviceCalibration = "device_calibration";
inline constexpr std::string_view kUpdateInstallId = "update_install_id";
inline constexpr std::string_view kLegacyOpenAiKey = "openai_api_key";

Result<std::optional<std::string>> get(db::Db& db, std::string_view key);
Result<void> set(db::Db& db, std::string_view key, std::string_view value);
// Removing a key that is not stored is no failure.
Result<void> remove(db::Db& db, std::string_view key);

// The installation id sent with update checks: the stored one when it is not
// blank (exactly as stored), else a new UUID that is stored first.
Result<std::string> install_id(db::Db& db);

// The stored model choice, or none; an unreadable one is reported on
// standard error and read as none (the row is left as it is).
Result<std::optional<domain::ModelConfig>> default_llm_model(db::Db& db);
Result<void> set_default_llm_model(db::Db& db, const domain::ModelConfig& model);

// The stored hardware calibration, or none; unreadable as above.
Result<std::optional<domain::calibration::Calibration>> calibration(db::Db& db);
Result<void> set_calibration(db::Db& db, const domain::calibration::Calibration& record);

// The API key, trimmed: the credential store's, else a key left in the
// settings table by an earlier version (moved into the credential store and
// deleted from the table on the way; kept where it is, and still used, while
// the credential store cannot take it), else VORLANE_OPENAI_API_KEY; none
// when no source has a key that is not blank. A credential store that
// cannot be read counts as holding no key.
Result<std::optional<std::string>> openai_api_key(db::Db& db, credentials::CredentialStore& store);
// Stores the key (already trimmed and not empty) in the credential store,
// then deletes any clear-text copy from the table. When the credential store
// refuses (no Secret Service), its failure is returned and nothing is
// written anywhere.
Result<void> set_openai_api_key(db::Db& db, credentials::CredentialStore& store, std::string_view key);
// Removes the key from the credential store and the table; afterwards only
// the environment variable can provide one.
Result<void> clear_openai_api_key(db::Db& db, credentials::CredentialStore& store);

// The same with the credential store installed at start-up.
Result<std::optional<std::string>> openai_api_key(db::Db& db);
Result<void> set_openai_api_key(db::Db& db, std::string_view key);
Result<void> clear_openai_api_key(db::Db& db);

}  // namespace vorlane::store::app_setting
