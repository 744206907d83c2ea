/*
 * Turns the JSON catalogues embedded in the executable into lookup maps and renders messages from
 * them. get loads a language on its first request, through embedded_text and parse, and hands out
 * that same map from then on. render_in looks a key up with resolve_in, tries English next, and
 * fills in the parameters last, so a text is chosen before its markers are replaced.
 */
#include "i18n/catalog.h"

#include "embed/embedded.h"
#include "i18n/plural.h"

#include <nlohmann/json.hpp>

#include <array>
#include <iostream>
#include <mutex>
#include <span>

namespace vorlane::resources::locales {
std::span<const embed::File> embedded_files();
}

namespace vorlane::i18n::catalog {

std::string_view embedded_text(Locale locale) {
    const std::string path = std::string(locale_code(locale)) + ".json";
    const embed::File* file = embed::find(resources::locales::embedded_files(), path);
    return file ? file->bytes : std::string_view{};
}

Map parse(std::string_view code, std::string_view text, std::ostream& diag) {
    nlohmann::json doc;
    std::string failure;
    try {
        // An exception leaves its text in `failure`, so a syntax error and a wrong top-level type
        // share one exit below.
        doc = nlohmann::json::parse(text.begin(), text.end());
        if (!doc.is_object()) failure = "expected a JSON object, found " + std::string(doc.type_name());
    } catch (const nlohmann::json::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        diag << "i18n: locales/" << code << ".json is unreadable (" << failure << ")\n";
        return {};
    }
    Map map;
    map.reserve(doc.size());
    for (auto& [key, value] : doc.items())
        if (value.is_string()) map.emplace(key, value.get<std::string>());
    return map;
}

std::optional<std::string> resolve_in(const Map& map, Locale locale, std::string_view key,
                                      std::optional<std::int64_t> count) {
    if (map.empty()) return std::nullopt;
    std::string full(key);
    auto lookup = [&](std::string_view suffix) -> const std::string* {
        // Cuts the buffer back to the bare key, dropping the suffix of the lookup before.
        full.resize(key.size());
        full += suffix;
        auto it = map.find(full);
        return it == map.end() ? nullptr : &it->second;
    };
    if (count) {
        std::string suffix = "_";
        suffix += plural::name(plural::category(locale, *count));
        if (const std::string* t = lookup(suffix)) return *t;
        if (const std::string* t = lookup("_other")) return *t;
    }
    if (const std::string* t = lookup("")) return *t;
    return std::nullopt;
}

std::string render_in(const Msg& msg, Locale locale, const Map& catalogue, MapSource english) {
    const std::optional<std::int64_t> count = count_of(msg);
    std::optional<std::string> tmpl = resolve_in(catalogue, locale, msg.key, count);
    // English picks its own plural category: a count of 5 looks for "_many" in Polish but for
    // "_other" here.
    if (!tmpl && locale != Locale::En) tmpl = resolve_in(english(), Locale::En, msg.key, count);
    if (!tmpl) return msg.key;
    return substitute(*tmpl, msg.params);
}

const Map& get(Locale locale) {
    static std::array<std::once_flag, kLocaleCount> once;
    static std::array<Map, kLocaleCount> parsed;
    const auto index = static_cast<std::size_t>(locale);
    // One flag per language, so loading one does not hold up another; if the load throws, the flag
    // stays unset and the next call tries again.
    std::call_once(once[index], [&] {
        parsed[index] = parse(locale_code(locale), embedded_text(locale), std::cerr);
    });
    return parsed[index];
}

}  // namespace vorlane::i18n::catalog
