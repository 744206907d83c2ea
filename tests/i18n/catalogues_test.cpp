// Checks the eight embedded message catalogues against each other: the same
// keys, the same parameters per key, and the plural variants that each
// language's rule needs.

#include "embed/embedded.h"
#include "i18n/msg.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>

namespace vorlane::resources::locales {
std::span<const embed::File> embedded_files();
}

namespace vorlane::i18n {
namespace {

using Catalogue = std::map<std::string, std::string>;

// Reads a catalogue strictly: a flat object of strings, each key once.
Catalogue read_strict(Locale locale, std::string& problems) {
    const std::string path = std::string(locale_code(locale)) + ".json";
    const embed::File* file = embed::find(resources::locales::embedded_files(), path);
    if (!file) {
        problems += path + ": not embedded\n";
        return {};
    }
    Catalogue out;
    std::set<std::string> seen;
    auto track_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !seen.insert(value.get<std::string>()).second)
            problems += path + ": key given twice: " + value.get<std::string>() + "\n";
        return true;
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(file->bytes.begin(), file->bytes.end(), track_keys);
    } catch (const nlohmann::json::exception& e) {
        problems += path + ": not valid JSON: " + e.what() + "\n";
        return {};
    }
    if (!doc.is_object()) {
        problems += path + ": not a JSON object\n";
        return {};
    }
    for (auto& [key, value] : doc.items()) {
        if (!value.is_string()) {
            problems += path + ": value of " + key + " is not a string\n";
            continue;
        }
        out[key] = value.get<std::string>();
    }
    return out;
}

const std::set<std::string> kPluralSuffixes = {"_one", "_few", "_many", "_other"};

// The variants a language must give for a key rendered with a count.
std::set<std::string> needed_variants(Locale locale) {
    switch (locale) {
    case Locale::Pl: return {"_one", "_few", "_many", "_other"};
    case Locale::Ro: return {"_one", "_few", "_other"};
    default: return {"_one", "_other"};
    }
}

// Splits "family_suffix" into its family and plural suffix, when it has one.
std::pair<std::string, std::string> split_plural(const std::string& key) {
    const auto pos = key.rfind('_');
    if (pos != std::string::npos && kPluralSuffixes.contains(key.substr(pos)))
        return {key.substr(0, pos), key.substr(pos)};
    return {key, ""};
}

std::set<std::string> params_of(const std::string& tmpl) {
    static const std::regex marker(R"(\{([A-Za-z0-9_]+)\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(tmpl.begin(), tmpl.end(), marker); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return "{" + out + "}";
}

struct Shape {
    std::map<std::string, std::set<std::string>> variants;  // family -> suffixes ("" for a plain key)
    std::map<std::string, std::set<std::string>> params;    // key -> parameter names
};

Shape shape_of(const Catalogue& cat) {
    Shape s;
    for (const auto& [key, tmpl] : cat) {
        auto [family, suffix] = split_plural(key);
        s.variants[family].insert(suffix);
        s.params[key] = params_of(tmpl);
    }
    return s;
}

TEST(Catalogues, EnglishHasTheFullListAndThePluralFamily) {
    std::string problems;
    const Catalogue en = read_strict(Locale::En, problems);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(en.size(), 215u);  // with the file that stopped responding, the six reasons of a run without clips, the three of the dialog and opener commands, the four of own asset files, the key refusal, eleven of paths (one a file replaced while it was written), the filmstrip, the draft that cannot be stored, the part outside a file, the two of a local model file that fails, the placed files without an asset host, the two of a missing caption font, the ten of job settings, the four of caller mistakes (a logo not in the Library, no pending update, two filmstrip windows), a folder with every name of a clip's copy taken and more logo files than one export reads
    EXPECT_FALSE(en.contains("notify.clips.made.body")) << "a plural key has no bare entry";
    for (const auto& [key, tmpl] : en) {
        const std::string area = key.substr(0, key.find('.') + 1);
        EXPECT_TRUE(area == "error." || area == "notify." || area == "export.") << key;
        EXPECT_FALSE(tmpl.empty()) << key;
    }
    std::set<std::string> families;
    for (const auto& [family, suffixes] : shape_of(en).variants)
        if (!suffixes.contains("")) families.insert(family);
    EXPECT_EQ(families, std::set<std::string>{"notify.clips.made.body"});
}

TEST(Catalogues, AllLanguagesMatchEnglish) {
    std::string problems;
    const Catalogue en = read_strict(Locale::En, problems);
    const Shape english = shape_of(en);
    for (Locale locale : kAllLocales) {
        const std::string code(locale_code(locale));
        const Catalogue cat = read_strict(locale, problems);
        const Shape shape = shape_of(cat);

        for (const auto& [family, suffixes] : english.variants) {
            auto it = shape.variants.find(family);
            if (it == shape.variants.end()) {
                problems += code + ": missing " + family + "\n";
                continue;
            }
            const bool plural = !suffixes.contains("");
            const std::set<std::string> expected = plural ? needed_variants(locale) : std::set<std::string>{""};
            if (it->second != expected)
                problems += code + ": " + family + " has variants " + joined(it->second) + ", needs " +
                            joined(expected) + "\n";
            // Every variant carries the parameters of the English text.
            const auto& en_params = english.params.at(plural ? family + "_other" : family);
            for (const std::string& suffix : it->second) {
                const std::string key = family + suffix;
                if (shape.params.at(key) != en_params)
                    problems += code + ": " + key + " has parameters " + joined(shape.params.at(key)) +
                                ", English has " + joined(en_params) + "\n";
            }
        }
        for (const auto& [family, suffixes] : shape.variants)
            if (!english.variants.contains(family)) problems += code + ": extra key " + family + "\n";

        // A brace that does not form a {name} marker is almost always a typo.
        for (const auto& [key, tmpl] : cat) {
            std::string stripped = std::regex_replace(tmpl, std::regex(R"(\{[A-Za-z0-9_]+\})"), "");
            if (stripped.find_first_of("{}") != std::string::npos)
                problems += code + ": stray brace in " + key + "\n";
        }

        // A translated catalogue that repeats English texts was left untranslated.
        if (locale != Locale::En) {
            int same = 0;
            for (const auto& [key, tmpl] : cat)
                if (en.contains(key) && en.at(key) == tmpl && tmpl != "{text}") ++same;
            if (same > 2) problems += code + ": " + std::to_string(same) + " texts are the English ones\n";
        }
    }
    EXPECT_EQ(problems, "");
}

TEST(Catalogues, SizesFollowThePluralRules) {
    std::string problems;
    EXPECT_EQ(read_strict(Locale::Pl, problems).size(), 217u);
    EXPECT_EQ(read_strict(Locale::Ro, problems).size(), 216u);
    for (Locale l : {Locale::De, Locale::Fr, Locale::It, Locale::Es, Locale::Nl})
        EXPECT_EQ(read_strict(l, problems).size(), 215u) << locale_code(l);
    EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace vorlane::i18n
