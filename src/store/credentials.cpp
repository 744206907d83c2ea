#include "store/credentials.h"

#include <mutex>

namespace vorlane::store::credentials {

namespace {

// Holds nothing and saves nothing: what the application has before start-up
// installed the platform's store, or when the platform offers none.
class NoStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get() override { return std::optional<std::string>{}; }
    Result<void> set(std::string_view) override {
        return unexpected(unavailable("no credential store is installed"));
    }
    Result<void> remove() override { return {}; }
};

std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<CredentialStore>& slot() {
    static std::shared_ptr<CredentialStore> store = std::make_shared<NoStore>();
    return store;
}

}  // namespace

void install(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(slot_mutex());
    slot() = store ? std::move(store) : std::make_shared<NoStore>();
}

std::shared_ptr<CredentialStore> installed() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

}  // namespace vorlane::store::credentials
