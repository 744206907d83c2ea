#pragma once
// A credential store that keeps the key in memory, in place of the desktop
// keyring, for tests that save, read or remove the language-model key.

#include <optional>
#include <string>
#include <string_view>

#include "store/credentials.h"

namespace vorlane::test {

class MemoryCredentials : public store::credentials::CredentialStore {
public:
    Result<std::optional<std::string>> get() override { return key; }
    Result<void> set(std::string_view k) override {
        key = std::string(k);
        return {};
    }
    Result<void> remove() override {
        key.reset();
        return {};
    }
    std::optional<std::string> key;
};

}  // namespace vorlane::test
