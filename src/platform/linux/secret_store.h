#pragma once
// The language-model API key in the user's keyring, through the freedesktop
// Secret Service (libsecret): one item of the schema "com.bexal.vorlane.ApiKey"
// with the attributes service "com.bexal.vorlane" and account
// "openai_api_key", in the default collection.
//
// Without a Secret Service (no session bus, or no keyring daemon on it) no
// key can be stored here: get() finds none, remove() has nothing to do, and
// set() fails with the credential store's "unavailable" error, naming the
// reason in its technical text. The key never reaches a log.

#include "store/credentials.h"

namespace vorlane::platform {

class SecretServiceStore final : public store::credentials::CredentialStore {
public:
    Result<std::optional<std::string>> get() override;
    Result<void> set(std::string_view key) override;
    Result<void> remove() override;
};

}  // namespace vorlane::platform
