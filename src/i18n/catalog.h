#pragma once
// The message catalogues compiled into the executable, parsed on first use.

#include "i18n/msg.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlane::i18n::catalog {

// Key to template.
using Map = std::unordered_map<std::string, std::string>;

// The embedded JSON text of a language ("en.json", ...); empty when the build
// embedded none.
std::string_view embedded_text(Locale locale);

// Parses one catalogue text: every string entry of a flat JSON object.
// Entries whose value is not a string are dropped. A text that is not one
// JSON object gives an empty map and the line
// "i18n: locales/<code>.json is unreadable (<reason>)" on `diag`.
Map parse(std::string_view code, std::string_view text, std::ostream& diag);

// The template of `key` in one catalogue: with a count, the variant of its
// plural category in `locale`, then the "_other" variant; then the bare key.
std::optional<std::string> resolve_in(const Map& map, Locale locale, std::string_view key,
                                      std::optional<std::int64_t> count);

// Renders a message from the catalogue of `locale`, falling back to the
// English catalogue (fetched only when needed) and then to the key itself.
// Msg::render calls it with the embedded catalogues.
using MapSource = const Map& (*)();
std::string render_in(const Msg& msg, Locale locale, const Map& catalogue, MapSource english);

// The parsed catalogue of a language, loaded from the embedded text at most
// once per process (other threads wait for that load) and never changed.
const Map& get(Locale locale);

}  // namespace vorlane::i18n::catalog
