/*
 * Moves a stored error between its database text, its JSON form inside records and what the page
 * shows. Reading sorts the input into a message or a legacy text by trying to parse it, and
 * strings read from a record go through the same test as the database column. The output methods
 * then branch on that form: a message is rendered from its key and flag, while a legacy text is
 * searched for its support wording.
 */
#include "error/stored.h"

#include "base/text.h"

namespace vorlane {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Removes `suffix` and the white space before it.
std::string_view strip_sentence(std::string_view text, std::string_view suffix) {
    // The caller must have checked the suffix with ends_with, since removing more than the text
    // holds is undefined.
    text.remove_suffix(suffix.size());
    // Trimming both ends is safe: the text was trimmed at its start already.
    return text::trim(text);
}

}  // namespace

std::string StoredError::to_db() const {
    if (const auto* m = as_message()) return json::write(*m);
    return *as_legacy();
}

StoredError StoredError::from_db(std::string_view text) {
    const std::string_view body = text::trim(text);
    if (!body.empty() && body.front() == '{') {
        // A text that begins with "{" but does not parse falls through to legacy with its white
        // space intact.
        if (auto m = json::read_text<UserMessage>(text)) return message(std::move(*m));
    }
    return legacy(std::string(text));
}

std::string StoredError::english() const {
    if (const auto* legacy_text = as_legacy()) return *legacy_text;
    const UserMessage& m = *as_message();
    std::string out = m.msg.render(i18n::Locale::En);
    if (m.support) {
        out += ' ';
        out += kContactSupport;
    }
    return out;
}

Shown StoredError::shown(i18n::Locale locale, std::string_view support_email) const {
    if (const auto* m = as_message()) return Shown{m->msg.render(locale), m->support};

    const std::string_view text = text::trim(*as_legacy());
    if (ends_with(text, kContactSupport)) return Shown{std::string(strip_sentence(text, kContactSupport)), true};

    // The final full stop is left out here and added after the address, giving "contact support
    // (ADDRESS)." at the end.
    std::string with_email(kContactSupport.substr(0, kContactSupport.size() - 1));
    with_email += " (";
    with_email += support_email;
    with_email += ").";
    if (ends_with(text, with_email)) return Shown{std::string(strip_sentence(text, with_email)), true};

    const bool asks = text::to_lower(text).find("contact support") != std::string::npos;
    return Shown{std::string(text), asks};
}

StoredRepr StoredError::to_repr() const { return StoredRepr{form}; }

StoredError StoredError::from_repr(StoredRepr repr) {
    if (auto* text = std::get_if<std::string>(&repr.value)) return from_db(*text);
    return message(std::get<UserMessage>(std::move(repr.value)));
}

}  // namespace vorlane

namespace vorlane::json {

ReadResult<StoredRepr> Codec<StoredRepr>::read(const Node& node) {
    // Damaged input is reported first, or a syntax error would surface as the variant mismatch
    // below.
    if (node.damaged()) return vorlane::unexpected(syntax_error(node));
    if (auto m = json::read<UserMessage>(node)) return StoredRepr{std::move(*m)};
    if (node.is_string()) return StoredRepr{node.text};
    return vorlane::unexpected(custom(node, "data did not match any variant of untagged enum StoredRepr"));
}

nlohmann::ordered_json Codec<StoredRepr>::write(const StoredRepr& repr) {
    if (const auto* m = std::get_if<UserMessage>(&repr.value)) return to_json(*m);
    return std::get<std::string>(repr.value);
}

ReadResult<StoredError> Codec<StoredError>::read(const Node& node) {
    auto repr = json::read<StoredRepr>(node);
    if (!repr) return vorlane::unexpected(std::move(repr).error());
    return StoredError::from_repr(std::move(*repr));
}

// The written object is the rendered one, so read does not take it back; use to_repr to keep an
// error.
nlohmann::ordered_json Codec<StoredError>::write(const StoredError& error) {
    return to_json(error.shown(i18n::current_locale()));
}

}  // namespace vorlane::json
