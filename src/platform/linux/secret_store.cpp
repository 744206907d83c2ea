/*
 * Reads, writes and deletes one keyring item through libsecret's synchronous calls. Each operation
 * probes the bus first, then addresses the item by the same schema and attribute pair, and
 * disconnects libsecret on the way out. The calls block the calling thread until the keyring
 * answers.
 */
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include "platform/linux/session_bus.h"

namespace vorlane::platform {

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// The service and account values are the lookup attributes. Changing either one makes an item
// stored earlier impossible to find.
constexpr const char* kService = "com.bexal.vorlane";
constexpr const char* kAccount = "openai_api_key";
constexpr const char* kLabel = "Vorlane: OpenAI API key";

// Static, so the pointer stays valid for every call. The entry with the null name ends the
// attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.bexal.vorlane.ApiKey",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// libsecret keeps its service object, and with it the shared session-bus
// connection, for the life of the process. Dropped after every operation, so
// that a bus that went away (or was replaced) is not used again: the next
// operation connects afresh.
struct DropService {
    // Each operation declares this as its first local, so it is destroyed last and runs on every
    // return path, early ones included.
    ~DropService() { secret_service_disconnect(); }
};

// Takes over the error and frees it, so callers must not touch it afterwards. A null error leaves
// just the given text.
Error failure(std::string_view what, GError* error) {
    std::string detail(what);
    if (error && error->message) detail += std::string(": ") + error->message;
    g_clear_error(&error);
    return store::credentials::unavailable(detail);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::get() {
    const DropService drop;
    if (session_bus::probe(kSecretServiceName).reach != session_bus::Reach::Available) {
        return std::optional<std::string>{};  // nothing can have been stored
    }
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                                kAccount, nullptr);
    // The error is tested before the secret, because a null secret alone means only that no item
    // matched.
    if (error) return unexpected(failure("the keyring could not be read", error));
    if (!secret) return std::optional<std::string>{};
    std::string key(secret);
    secret_password_free(secret);
    return std::optional<std::string>{std::move(key)};
}

Result<void> SecretServiceStore::set(std::string_view key) {
    const DropService drop;
    const auto probe = session_bus::probe(kSecretServiceName);
    if (probe.reach != session_bus::Reach::Available) {
        return unexpected(store::credentials::unavailable("no Secret Service keyring is available (" +
                                                          probe.detail + ")"));
    }
    GError* error = nullptr;
    // libsecret takes a C string, and a string_view need not end in a null byte, hence the copy.
    const std::string text(key);
    // An item with the same attributes is replaced, so storing twice leaves the newer key.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(),
                                                       nullptr, &error, "service", kService, "account", kAccount,
                                                       nullptr);
    if (!stored || error) return unexpected(failure("the keyring refused to store the key", error));
    return {};
}

Result<void> SecretServiceStore::remove() {
    const DropService drop;
    if (session_bus::probe(kSecretServiceName).reach != session_bus::Reach::Available) return {};
    GError* error = nullptr;
    // The return value is ignored: it is also false when nothing matched, and removing an absent
    // key counts as success.
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    if (error) return unexpected(failure("the keyring could not remove the key", error));
    return {};
}

}  // namespace vorlane::platform
