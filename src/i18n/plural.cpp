/*
 * Picks the plural category of a count by the rules of each language and names it for use in
 * catalogue keys.
 */
#include "i18n/plural.h"

namespace vorlane::i18n::plural {

std::string_view name(Category category) {
    switch (category) {
    case Category::One: return "one";
    case Category::Few: return "few";
    case Category::Many: return "many";
    case Category::Other: return "other";
    }
    return "other";
}

Category category(Locale locale, std::int64_t count) {
    // The absolute value as unsigned, so that INT64_MIN does not overflow.
    const std::uint64_t a = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(count);
    const bool zero = count == 0;
    // Zero is also a multiple of a million and has to be kept out.
    const bool millions = !zero && a % 1'000'000 == 0;
    switch (locale) {
    case Locale::En:
    case Locale::De:
    case Locale::Nl:
        return a == 1 ? Category::One : Category::Other;
    case Locale::Fr:
        if (zero || a == 1) return Category::One;
        return millions ? Category::Many : Category::Other;
    case Locale::It:
    case Locale::Es:
        if (a == 1) return Category::One;
        return millions ? Category::Many : Category::Other;
    case Locale::Pl: {
        if (a == 1) return Category::One;
        const std::uint64_t m10 = a % 10, m100 = a % 100;
        // 22 is Few, but 12 to 14 and 112 to 114 are Many, as are 0 and 5.
        if (m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14)) return Category::Few;
        return Category::Many;
    }
    case Locale::Ro: {
        if (a == 1) return Category::One;
        const std::uint64_t m100 = a % 100;
        // Looks at the last two digits: 119 is Few, while 20 and 101 are Other.
        if (zero || (m100 >= 2 && m100 <= 19)) return Category::Few;
        return Category::Other;
    }
    }
    // Reached only by a value outside the enum.
    return Category::Other;
}

}  // namespace vorlane::i18n::plural
