#pragma once
// Message references and the interface language.
//
// Every text shown to a user travels as a Msg: a catalogue key with named
// parameters. It is rendered only when shown, in the language that holds at
// that moment (see render). The current language of the process is CURRENT,
// read with current_locale() and written with set_current_locale().

#include "json/record.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorlane::i18n {

// The interface languages, in their fixed order (also the order of the
// catalogue table and of the "expected one of" list of the JSON reader).
enum class Locale : std::uint8_t { En, De, Fr, It, Es, Pl, Nl, Ro };

inline constexpr Locale kAllLocales[] = {Locale::En, Locale::De, Locale::Fr, Locale::It,
                                         Locale::Es, Locale::Pl, Locale::Nl, Locale::Ro};
inline constexpr std::size_t kLocaleCount = std::size(kAllLocales);

// The two-letter code: "en", "de", ...
std::string_view locale_code(Locale locale);

// Reads a language name such as "de-DE", "de_AT.UTF-8" or " FR ": trims white
// space, cuts at the first '-', '.', '@' or '_', lower-cases ASCII and accepts
// exactly one of the eight codes. Anything else gives nothing.
std::optional<Locale> parse_locale(std::string_view text);

// CURRENT: English until start-up sets it. Both calls may run on any thread.
Locale current_locale();
void set_current_locale(Locale locale);

// The value of one message parameter: a signed 64-bit integer or a text.
using Arg = std::variant<std::int64_t, std::string>;

// Writes an Arg as it appears in a rendered message (decimal or the text).
std::string arg_text(const Arg& arg);

// A message reference: catalogue key plus parameters sorted by name.
struct Msg {
    std::string key;
    std::map<std::string, Arg> params;

    Msg() = default;
    explicit Msg(std::string k) : key(std::move(k)) {}

    // Sets a parameter (replacing an earlier value of the same name) and
    // returns the message, so calls chain: Msg("k").with("a", 1).with("b", "x").
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Msg with(std::string name, I value) const& {
        Msg copy = *this;
        copy.params.insert_or_assign(std::move(name), Arg(static_cast<std::int64_t>(value)));
        return copy;
    }
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Msg&& with(std::string name, I value) && {
        params.insert_or_assign(std::move(name), Arg(static_cast<std::int64_t>(value)));
        return std::move(*this);
    }
    Msg with(std::string name, std::string_view text) const& {
        Msg copy = *this;
        copy.params.insert_or_assign(std::move(name), Arg(std::string(text)));
        return copy;
    }
    Msg&& with(std::string name, std::string_view text) && {
        params.insert_or_assign(std::move(name), Arg(std::string(text)));
        return std::move(*this);
    }

    // The text of the message in that language; never fails. Falls back to
    // English, then to the key itself.
    std::string render(Locale locale) const;

    friend bool operator==(const Msg&, const Msg&) = default;
};

// The template of a key in one language's catalogue, picking the plural
// variant of `count` when one is given; nothing when the key is absent.
std::optional<std::string> resolve(Locale locale, std::string_view key,
                                   std::optional<std::int64_t> count = std::nullopt);

// The count that selects a plural variant: the integer parameter "count".
std::optional<std::int64_t> count_of(const Msg& msg);

// Substitutes "{name}" markers of a template with the message's parameters.
std::string substitute(std::string_view tmpl, const std::map<std::string, Arg>& params);

}  // namespace vorlane::i18n

// JSON forms.
//  Locale: its two-letter code.
//  Arg:    a JSON integer or string; an integer is tried first. Anything else
//          fails with "data did not match any variant of untagged enum Arg".
//  Msg:    {"key", "params"}, "params" left out when empty and defaulting to
//          empty when missing; also the positional form [key, params].
namespace vorlane::json {

template <>
struct Enum<i18n::Locale> {
    static constexpr std::pair<i18n::Locale, std::string_view> values[] = {
        {i18n::Locale::En, "en"}, {i18n::Locale::De, "de"}, {i18n::Locale::Fr, "fr"},
        {i18n::Locale::It, "it"}, {i18n::Locale::Es, "es"}, {i18n::Locale::Pl, "pl"},
        {i18n::Locale::Nl, "nl"}, {i18n::Locale::Ro, "ro"}};
};

template <>
struct Codec<i18n::Arg> {
    static ReadResult<i18n::Arg> read(const Node& node);
    static nlohmann::ordered_json write(const i18n::Arg& arg);
};

template <>
struct Record<i18n::Msg> {
    static constexpr std::string_view name = "Msg";
    static constexpr auto fields = std::make_tuple(
        field("key", &i18n::Msg::key),
        field("params", &i18n::Msg::params, defaulted,
              omit_when([](const std::map<std::string, i18n::Arg>& p) { return p.empty(); })));
};

}  // namespace vorlane::json
