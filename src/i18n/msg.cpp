/*
 * Parses and names interface languages, holds the process's current one, and turns a message into
 * text. Msg::render goes through the catalogue, which asks count_of for the plural count and calls
 * substitute on the template it found. The current language is a single value behind a
 * reader-writer lock; rendering does not read it, so the caller passes the language in.
 */
#include "i18n/msg.h"

#include "i18n/catalog.h"
#include "i18n/plural.h"

#include <mutex>
#include <shared_mutex>

namespace vorlane::i18n {

namespace {

// Indexed by the value of Locale, so the order must match the enum and kAllLocales.
constexpr std::string_view kCodes[] = {"en", "de", "fr", "it", "es", "pl", "nl", "ro"};

std::shared_mutex current_lock;
Locale current_value = Locale::En;

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Unicode white space, as UTF-8, that may surround a language name.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    static constexpr std::string_view kMultiByte[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
        "\u202F", "\u205F", "\u3000"};
    const char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view ws : kMultiByte)
        if (s.substr(i).starts_with(ws)) return ws.size();
    return 0;
}

// The width in bytes of the white space that ends at `end`, 0 when there is none. Multi-byte forms
// are two or three bytes long, and a match must fill the whole gap up to `end`: for U+2003 (E2 80
// 83) the two-byte try starts on 80 and fails, the three-byte try succeeds.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    const char c = s[end - 1];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::size_t len = 2; len <= 3 && len <= end; ++len)
        if (white_space_at(s, end - len) == len) return len;
    return 0;
}

}  // namespace

// A "count" given as text is not a number to choose by and gives nothing.
std::optional<std::int64_t> count_of(const Msg& msg) {
    auto it = msg.params.find("count");
    if (it == msg.params.end()) return std::nullopt;
    if (const auto* n = std::get_if<std::int64_t>(&it->second)) return *n;
    return std::nullopt;
}

std::string_view locale_code(Locale locale) {
    const auto index = static_cast<std::size_t>(locale);
    return index < kLocaleCount ? kCodes[index] : kCodes[0];
}

std::optional<Locale> parse_locale(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = white_space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = white_space_before(text, text.size());
        if (n == 0) break;
        text.remove_suffix(n);
    }
    // With no separator find_first_of gives npos and the text stays whole: "german" then fails the
    // length test.
    text = text.substr(0, text.find_first_of("-.@_"));
    if (text.size() != 2) return std::nullopt;
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::size_t i = 0; i < kLocaleCount; ++i)
        if (lower == kCodes[i]) return kAllLocales[i];
    return std::nullopt;
}

Locale current_locale() {
    std::shared_lock lock(current_lock);
    return current_value;
}

void set_current_locale(Locale locale) {
    std::unique_lock lock(current_lock);
    current_value = locale;
}

std::string arg_text(const Arg& arg) {
    if (const auto* n = std::get_if<std::int64_t>(&arg)) return std::to_string(*n);
    return std::get<std::string>(arg);
}

std::optional<std::string> resolve(Locale locale, std::string_view key,
                                   std::optional<std::int64_t> count) {
    return catalog::resolve_in(catalog::get(locale), locale, key, count);
}

std::string substitute(std::string_view tmpl, const std::map<std::string, Arg>& params) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        const std::size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos || close == open + 1) {
            out += '{';
            pos = open + 1;
            continue;
        }
        const std::string_view name = tmpl.substr(open + 1, close - open - 1);
        bool valid = true;
        for (char c : name) valid = valid && is_name_char(c);
        // Only the '{' is passed on as text, since a real marker may start inside the rejected
        // name: with b = 1, "{a {b}" gives "{a 1".
        if (!valid) {
            out += '{';
            pos = open + 1;
            continue;
        }
        // An unknown name leaves its marker in the text as written. A value put in is not scanned
        // again, so braces inside it stay as they are.
        auto it = params.find(std::string(name));
        if (it != params.end())
            out += arg_text(it->second);
        else
            out.append(tmpl.substr(open, close - open + 1));
        pos = close + 1;
    }
    return out;
}

std::string Msg::render(Locale locale) const {
    return catalog::render_in(*this, locale, catalog::get(locale),
                              []() -> const catalog::Map& { return catalog::get(Locale::En); });
}

}  // namespace vorlane::i18n
