#pragma once
// The error kept with a failed job: a user message stored as JSON text, or a
// plain text written by earlier versions of the application, which stored the
// rendered English message. Both are shown again in whatever language holds
// when the job is loaded.

#include <string>
#include <string_view>
#include <variant>

#include "error/message.h"
#include "i18n/msg.h"
#include "json/record.h"

namespace vorlane {

// The JSON form of a stored error inside other records: the UserMessage
// object, or a JSON string for the legacy text.
struct StoredRepr {
    std::variant<UserMessage, std::string> value;

    friend bool operator==(const StoredRepr&, const StoredRepr&) = default;
};

struct StoredError {
    std::variant<UserMessage, std::string> form;  // Message or Legacy

    static StoredError message(UserMessage m) { return StoredError{std::move(m)}; }
    static StoredError legacy(std::string text) { return StoredError{std::move(text)}; }

    const UserMessage* as_message() const { return std::get_if<UserMessage>(&form); }
    const std::string* as_legacy() const { return std::get_if<std::string>(&form); }

    // The text of the job row's error column: compact JSON of the message, or
    // the legacy text unchanged.
    std::string to_db() const;
    // A text that, after leading white space, starts with "{" and reads whole
    // as a UserMessage is a Message; every other text is Legacy, unchanged.
    // Never fails.
    static StoredError from_db(std::string_view text);

    // English text, with the contact-support sentence when asked for; the
    // legacy text unchanged.
    std::string english() const;

    // What the page shows. A legacy text loses a trailing contact-support
    // sentence (plain, or with the support address in parentheses) and then
    // asks for support; otherwise it asks when it mentions "contact support".
    Shown shown(i18n::Locale locale, std::string_view support_email = kSupportEmail) const;

    StoredRepr to_repr() const;
    // A string read back from a record goes through from_db.
    static StoredError from_repr(StoredRepr repr);

    friend bool operator==(const StoredError&, const StoredError&) = default;
};

}  // namespace vorlane

namespace vorlane::json {

// Tries the UserMessage form, then a string; anything else fails with
// "data did not match any variant of untagged enum StoredRepr".
template <>
struct Codec<StoredRepr> {
    static ReadResult<StoredRepr> read(const Node& node);
    static nlohmann::ordered_json write(const StoredRepr& repr);
};

// A stored error travels to the page as its Shown form in the current
// interface language. Reading takes the StoredRepr form.
template <>
struct Codec<StoredError> {
    static ReadResult<StoredError> read(const Node& node);
    static nlohmann::ordered_json write(const StoredError& error);
};

}  // namespace vorlane::json
