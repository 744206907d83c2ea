#pragma once
// Where the language-model API key is kept: the platform's credential store,
// never the database or a plain file. The store area sees only this
// interface; start-up installs the platform's implementation (on Linux the
// Secret Service through libsecret, platform/linux/secret_store.h) and tests
// install one that keeps the key in memory.
//
// Implementations must not write the key to standard error or to any log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vorlane::store::credentials {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored key, or none when no key is stored.
    virtual Result<std::optional<std::string>> get() = 0;
    // Stores the key, replacing any key stored before.
    virtual Result<void> set(std::string_view key) = 0;
    // Removes the stored key; removing an absent key is no failure.
    virtual Result<void> remove() = 0;
};

// The message key of a credential store that cannot be reached (no Secret
// Service running, a refused access): the key cannot be saved.
inline constexpr std::string_view kUnavailableKey = "error.openai.keyStoreUnavailable";

// The failure of an unreachable store; `detail` is the platform's own
// description. (Inline: platform implementations use it without linking the
// store area.)
inline Error unavailable(std::string_view detail) {
    return Error::invalid_input(i18n::Msg(std::string(kUnavailableKey)).with("detail", detail));
}

// Installs the store used from now on (start-up, tests).
void install(std::shared_ptr<CredentialStore> store);

// The installed store. Before anything is installed: a store that holds
// nothing and refuses to save, with the unavailable failure.
std::shared_ptr<CredentialStore> installed();

}  // namespace vorlane::store::credentials
