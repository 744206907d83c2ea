/*
 * Covers the path from a language name to a finished text: parsing locale names, holding the
 * current locale, building a Msg with parameters, choosing a template and filling it in.
 * resolve_in picks a plural variant within one map, and render_in adds the fallback to English and
 * then to the key. Small maps made here test these rules apart from the real texts; later tests
 * repeat them with the embedded catalogues. Tests that change the current locale hold a
 * CurrentLocaleGuard.
 */
#include "i18n/catalog.h"
#include "i18n/msg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::i18n {
namespace {

// Restores English as the current language when a test ends.
struct CurrentLocaleGuard {
    // Done in the destructor so that it also happens when an ASSERT leaves the test early.
    ~CurrentLocaleGuard() { set_current_locale(Locale::En); }
};

TEST(Locale, ParseAcceptsLanguageNamesWithRegionEncodingAndBlanks) {
    struct Case {
        std::string text;
        std::optional<Locale> expected;
    };
    // Blanks around the name are trimmed, including the no-break and ideographic spaces, and case
    // is ignored. The language ends at the first "-", "_", "." or "@" and must then be one of the
    // known codes as a whole: "eng" does not count as "en", and "-de" has nothing before its
    // separator.
    const Case cases[] = {
        {"en", Locale::En},
        {"en_US.UTF-8", Locale::En},
        {"DE", Locale::De},
        {"de-DE", Locale::De},
        {"de_AT.UTF-8", Locale::De},
        {" FR ", Locale::Fr},
        {"\t ro-RO \n", Locale::Ro},
        {"\u00A0it\u3000", Locale::It},
        {"pl@euro", Locale::Pl},
        {"nl.UTF-8", Locale::Nl},
        {"Es_419", Locale::Es},
        {"pt", std::nullopt},
        {"pt-BR", std::nullopt},
        {"zh-Hans", std::nullopt},
        {"e", std::nullopt},
        {"eng", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-de", std::nullopt},
        {"d e", std::nullopt},
        {"C", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_locale(c.text), c.expected) << "'" << c.text << "'";
}

TEST(Locale, CodesFollowTheFixedOrder) {
    std::string joined;
    for (Locale l : kAllLocales) joined += std::string(locale_code(l)) + " ";
    EXPECT_EQ(joined, "en de fr it es pl nl ro ");
    for (Locale l : kAllLocales) EXPECT_EQ(parse_locale(locale_code(l)), l);
}

TEST(Locale, CurrentHoldsEnglishUntilSetAndKeepsTheLastValue) {
    CurrentLocaleGuard guard;
    // Relies on no earlier test in the same process having left another language set.
    EXPECT_EQ(current_locale(), Locale::En);
    set_current_locale(Locale::Pl);
    EXPECT_EQ(current_locale(), Locale::Pl);
    set_current_locale(Locale::Ro);
    EXPECT_EQ(current_locale(), Locale::Ro);
}

TEST(Msg, WithChainsReplacesAndKeepsNamesSorted) {
    const std::uint16_t status = 429;
    const Msg base("error.openai.http");
    // The second alpha replaces the first, so three parameters remain and not four.
    const Msg msg = base.with("zeta", "z").with("alpha", 1).with("status", status).with("alpha", 2);
    EXPECT_TRUE(base.params.empty()) << "with on a const message must not change it";
    ASSERT_EQ(msg.params.size(), 3u);
    auto it = msg.params.begin();
    EXPECT_EQ(it->first, "alpha");
    EXPECT_EQ(it->second, Arg(std::int64_t{2}));
    EXPECT_EQ((++it)->first, "status");
    // The 16-bit status is stored as a 64-bit integer, the one integer type an Arg holds.
    EXPECT_EQ(it->second, Arg(std::int64_t{429}));
    EXPECT_EQ((++it)->first, "zeta");
    EXPECT_EQ(it->second, Arg(std::string("z")));

    std::string owned = "copied";
    const Msg copy = Msg("k").with("t", owned);
    // Changing the source string afterwards shows that with took a copy.
    owned = "changed";
    EXPECT_EQ(std::get<std::string>(copy.params.at("t")), "copied");
}

TEST(Msg, SubstituteTemplates) {
    const std::map<std::string, Arg> params = {
        {"name", Arg(std::string("Clip"))},
        {"n", Arg(std::int64_t{-3})},
        {"min", Arg(std::numeric_limits<std::int64_t>::min())},
        {"raw", Arg(std::string("{name} & <b>"))},
        {"a_1", Arg(std::string("x"))},
    };
    struct Case {
        std::string tmpl, expected;
    };
    // A marker is a name of letters, digits and underscores directly between braces; anything else
    // stays as written, as does a marker without a parameter. In "{{name}" the first brace is
    // plain text and the marker starts at the second, which gives "{Clip". Inserted text is not
    // scanned again: the value of raw contains {name}, which stays, and its "&" and "<" are not
    // escaped.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"{name}", "Clip"},
        {"Hi {name}, {name}!", "Hi Clip, Clip!"},
        {"{n} and {min}", "-3 and -9223372036854775808"},
        {"{a_1}", "x"},
        {"keep {missing} as is", "keep {missing} as is"},
        {"empty {} braces", "empty {} braces"},
        {"{first name}", "{first name}"},
        {"{{name}", "{Clip"},
        {"{{name}}", "{Clip}"},
        {"ends with {", "ends with {"},
        {"{name", "{name"},
        {"}{name}{", "}Clip{"},
        {"{na-me} {name}", "{na-me} Clip"},
        {"{ {name}", "{ Clip"},
        {"text {raw} stays", "text {name} & <b> stays"},
        {"“{name}” — é", "“Clip” — é"},
        {"{Name}", "{Name}"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute(c.tmpl, params), c.expected) << c.tmpl;
}

// Catalogues made for the test, to see which variant and which language wins.
const catalog::Map& english_fixture() {
    static const catalog::Map map = {
        {"k_one", "en one {count}"},
        {"k_other", "en other {count}"},
        {"only.english", "English {x}"},
        {"plain", "en plain"},
    };
    return map;
}

TEST(Msg, ResolvePicksTheVariantOfTheCategoryThenOtherThenTheBareKey) {
    // Holds a variant for each category used below plus the bare key, so a wrong choice shows up
    // as a wrong word.
    const catalog::Map all = {{"k_one", "one"}, {"k_few", "few"}, {"k_many", "many"}, {"k_other", "other"},
                              {"k", "bare"}};
    const catalog::Map one_other = {{"k_one", "one"}, {"k_other", "other"}};
    const catalog::Map bare_only = {{"k", "bare"}};
    struct Case {
        const catalog::Map* map;
        Locale locale;
        std::optional<std::int64_t> count;
        std::optional<std::string> expected;
    };
    // The category comes from the language's rule: in Polish 22 is "few" and 5 is "many", in
    // Romanian 19 is "few" and 20 "other", in French 0 is "one". A count of -1 is treated like 1.
    // Without a count only the bare key is tried, so a map with nothing but variants gives no
    // result.
    const Case cases[] = {
        {&all, Locale::En, 1, "one"},
        {&all, Locale::En, 0, "other"},
        {&all, Locale::Fr, 0, "one"},
        {&all, Locale::Pl, 5, "many"},
        {&all, Locale::Pl, 22, "few"},
        {&all, Locale::Ro, 20, "other"},
        {&all, Locale::Ro, 19, "few"},
        {&all, Locale::It, 1'000'000, "many"},
        {&one_other, Locale::It, 1'000'000, "other"},  // no "_many": falls to "_other"
        {&one_other, Locale::Pl, 5, "other"},
        {&one_other, Locale::En, -1, "one"},
        {&all, Locale::En, std::nullopt, "bare"},
        {&one_other, Locale::En, std::nullopt, std::nullopt},
        {&bare_only, Locale::Pl, 3, "bare"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalog::resolve_in(*c.map, c.locale, "k", c.count), c.expected)
            << locale_code(c.locale) << " " << (c.count ? std::to_string(*c.count) : "none");
    EXPECT_EQ(catalog::resolve_in({}, Locale::En, "k", std::nullopt), std::nullopt);
}

TEST(Msg, RenderFallsBackToEnglishThenToTheKey) {
    // Holds a single key, so the other messages have to come from English.
    const catalog::Map polish = {{"plain", "pl plain"}};
    const catalog::Map empty;  // as left by an unreadable catalogue
    // The return type is spelled out because a lambda would otherwise deduce a plain Map and copy
    // the fixture on each call.
    auto english = [] () -> const catalog::Map& { return english_fixture(); };

    EXPECT_EQ(catalog::render_in(Msg("plain"), Locale::Pl, polish, english), "pl plain");
    EXPECT_EQ(catalog::render_in(Msg("only.english").with("x", 7), Locale::Pl, polish, english), "English 7");
    EXPECT_EQ(catalog::render_in(Msg("plain"), Locale::Pl, empty, english), "en plain");
    // The English rule picks the variant once English is used: 22 is "other", not "few".
    EXPECT_EQ(catalog::render_in(Msg("k").with("count", 22), Locale::Pl, polish, english), "en other 22");
    EXPECT_EQ(catalog::render_in(Msg("k").with("count", 1), Locale::Pl, polish, english), "en one 1");
    // Missing everywhere: the key, character for character.
    EXPECT_EQ(catalog::render_in(Msg("no.such key {x}").with("x", 1), Locale::Pl, polish, english),
              "no.such key {x}");
    // A count given as text selects no variant, so a plural-only key has no template.
    EXPECT_EQ(catalog::render_in(Msg("k").with("count", "3"), Locale::En, english_fixture(), english), "k");
    // A parameter the template does not name is ignored; one it names but the message lacks stays.
    EXPECT_EQ(catalog::render_in(Msg("only.english").with("y", 1), Locale::En, english_fixture(), english),
              "English {x}");
}

// Uses the real texts, so rewording one of these messages in a catalogue means changing the
// expected string here too.
TEST(Msg, RenderWithTheEmbeddedCatalogues) {
    const Msg one = Msg("notify.clips.made.body").with("count", 1).with("name", "your video");
    const Msg zero = Msg("notify.clips.made.body").with("count", 0).with("name", "your video");
    EXPECT_EQ(one.render(Locale::En), "Vorlane made 1 clip from your video.");
    EXPECT_EQ(zero.render(Locale::En), "Vorlane made 0 clips from your video.");
    EXPECT_EQ(Msg("notify.clips.made.body").with("count", -1).with("name", "X").render(Locale::En),
              "Vorlane made -1 clip from X.");

    // Two counts that differ in Polish: 22 takes the "few" text with "klipy", 5 the "many" text
    // with "klipów".
    const Msg pl22 = Msg("notify.clips.made.body").with("count", 22).with("name", "„Film”");
    const Msg pl5 = Msg("notify.clips.made.body").with("count", 5).with("name", "„Film”");
    EXPECT_EQ(pl22.render(Locale::Pl), "Przetworzono: „Film”. Utworzono 22 klipy.");
    EXPECT_EQ(pl5.render(Locale::Pl), "Przetworzono: „Film”. Utworzono 5 klipów.");

    const Msg ro19 = Msg("notify.clips.made.body").with("count", 19).with("name", "„Film”");
    // From 20 on Romanian puts "de" before the noun, which is why 19 and 20 need different
    // variants.
    const Msg ro20 = Msg("notify.clips.made.body").with("count", 20).with("name", "„Film”");
    EXPECT_EQ(ro19.render(Locale::Ro), "Vorlane a creat 19 clipuri din „Film”.");
    EXPECT_EQ(ro20.render(Locale::Ro), "Vorlane a creat 20 de clipuri din „Film”.");

    EXPECT_EQ(Msg("error.openai.http").with("status", 429).render(Locale::En),
              "OpenAI returned an error (HTTP 429).");
    EXPECT_EQ(Msg("error.transcript.nameTooLong").with("max", -3).render(Locale::En),
              "Speaker names can be up to -3 characters.");
    // Braces inside a parameter value reach the user unchanged, even an unclosed one.
    EXPECT_EQ(Msg("error.server").with("text", "{count} left {").render(Locale::De), "{count} left {");
    // The count is text here, so no plural variant is chosen, and the key has no bare entry to
    // fall back on.
    EXPECT_EQ(Msg("notify.clips.made.body").with("count", "2").render(Locale::En), "notify.clips.made.body");
    EXPECT_EQ(Msg("error.no.such.key").render(Locale::Fr), "error.no.such.key");
    EXPECT_EQ(Msg("notify.yourVideo").render(Locale::De), "dein Video");
}

TEST(Msg, RenderFromManyThreadsAtOnceGivesOneAnswer) {
    CurrentLocaleGuard guard;
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<std::string> results(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            const Locale locale = kAllLocales[i % kLocaleCount];
            // Some threads switch the current locale while others render. As render gets its
            // locale as an argument, the switching must not alter any result.
            if (i % 3 == 0) set_current_locale(locale);
            (void)current_locale();
            results[i] = Msg("error.busy.export").render(locale);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_NE(results[i], "error.busy.export");
        // Threads whose numbers differ by kLocaleCount render in the same language, so their texts
        // must match; with eight locales, thread 11 is compared with thread 3.
        EXPECT_EQ(results[i], results[i % kLocaleCount]);
    }
}

}  // namespace
}  // namespace vorlane::i18n
