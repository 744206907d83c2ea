#pragma once
// Plural categories of the interface languages.

#include "i18n/msg.h"

#include <cstdint>
#include <string_view>

namespace vorlane::i18n::plural {

enum class Category : std::uint8_t { One, Few, Many, Other };

// "one", "few", "many" or "other": the suffix of a catalogue's plural variant.
std::string_view name(Category category);

// The plural category of `count` in that language. Negative counts take the
// category of their absolute value, except where a rule looks at zero.
Category category(Locale locale, std::int64_t count);

}  // namespace vorlane::i18n::plural
