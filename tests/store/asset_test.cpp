/*
 * Checks how two sources of assets are merged into one listing: rows of the asset table, and a
 * fixed catalogue of built-ins that are listed once their file is on disk. The assets root is
 * shared state outside the database, so the fixture clears it around each test, and a test calls
 * set_root() if built-ins are to take part. Tests then write stub files, insert user rows with
 * fixed creation times and compare the ids that listing, paging and filtering return. Edits and
 * hiding of built-ins are rows of their own, laid over the catalogue when it is read.
 */
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/assets.h"
#include "config/library.h"
#include "store/asset.h"
#include "store/library_override.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

using domain::AssetKind;

// One running index walks the catalogue, so entries must lie in unbroken blocks in the order of
// the rules: 0-14 images, 15-21 songs, 22-27 sound effects, 28-58 footage. A new entry changes its
// block's count and the totals.
TEST(LibraryCatalogue, HoldsTheFiftyNineBuiltIns) {
    const auto& entries = config::library::defaults();
    // Stops on a wrong size, because the loop below indexes up to 15 + 7 + 6 + 31 = 59 entries
    // without a bounds check.
    ASSERT_EQ(entries.size(), 59u);
    struct KindRule {
        AssetKind kind;
        std::string_view folder;
        std::string_view extension;
        std::size_t count;
    } rules[] = {{AssetKind::Image, "images/", ".jpg", 15},
                 {AssetKind::Song, "songs/", ".mp3", 7},
                 {AssetKind::Sfx, "sfx/", ".wav", 6},
                 {AssetKind::Footage, "footage/", ".mp4", 31}};
    std::size_t at = 0;
    std::size_t six_tags = 0;
    std::set<std::string> paths;
    for (const auto& rule : rules) {
        for (std::size_t i = 0; i < rule.count; ++i, ++at) {
            const auto& e = entries[at];
            EXPECT_EQ(e.kind, rule.kind) << e.path;
            EXPECT_TRUE(e.path.starts_with(rule.folder) && e.path.ends_with(rule.extension)) << e.path;
            EXPECT_FALSE(e.name.empty());
            EXPECT_TRUE(e.description.ends_with(".")) << e.path;
            EXPECT_TRUE(e.tags.size() == 5 || e.tags.size() == 6) << e.path;
            // The comparison adds 1 for an entry with six tags and 0 for one with five.
            six_tags += e.tags.size() == 6;
            for (const auto& tag : e.tags) {
                // The tag filter compares built-in tags exactly, so a capital letter here would
                // make an entry miss a lowercase filter.
                EXPECT_TRUE(std::none_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
            }
            if (rule.kind == AssetKind::Sfx) {
                // Sound effects share this last tag, and the facet size expected in a later test
                // depends on it.
                EXPECT_EQ(e.tags.back(), "censor") << e.path;
            }
            paths.insert(e.path);
        }
    }
    EXPECT_EQ(six_tags, 4u);
    // The set drops repeats, so a full count means that no path occurs twice. The ids of built-ins
    // are made from their paths and would clash otherwise.
    EXPECT_EQ(paths.size(), 59u);

    const auto* beep = config::library::find("sfx/censor-beep.wav");
    // find() returns null for an unknown path, as the last check of this test shows, so the
    // pointer is tested before it is read.
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(*beep, (config::library::DefaultAsset{
                         "Censor Beep",
                         "The classic 1 kHz broadcast bleep \u2014 a clean, flat tone that reads instantly as a censor.",
                         {"beep", "classic", "broadcast", "tone", "censor"},
                         "sfx/censor-beep.wav",
                         AssetKind::Sfx}));
    EXPECT_EQ(config::library::find("songs/lofi-walking-away.mp3")->description,
              "Downtempo lo-fi with a quiet, wistful goodbye feeling.");
    EXPECT_EQ(config::library::find("missing.jpg"), nullptr);
}

// Adds the assets root to the store fixture, with helpers for stub files, user rows and pages. The
// root is cleared before a test in case something else has set it, and afterwards so that it does
// not reach the next test.
class AssetStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        config::assets::reset_root_for_testing();
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }

    // Lets built-ins into the listings. download() builds the same folder path by itself, so the
    // two can be called in either order; the returned root serves to build expected paths.
    std::filesystem::path set_root() {
        const auto root = dir_ / "assets";
        config::assets::set_root(root);
        return root;
    }
    // Puts the files of catalogue entries on disk, as a download would.
    void download(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            const auto file = dir_ / "assets" / path;
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream closes at the end of the statement, so the file is complete
            // before a listing looks for it. A few bytes will do, as the listing accepts them
            // without real media.
            std::ofstream(file) << "media";
        }
    }
    // Takes the first n footage entries in catalogue order, the order in which pages show them.
    // Fewer come back if the catalogue runs out.
    std::vector<std::string> footage_paths(std::size_t n) {
        std::vector<std::string> out;
        for (const auto& e : config::library::defaults()) {
            if (e.kind == AssetKind::Footage && out.size() < n) out.push_back(e.path);
        }
        return out;
    }
    // Works in three steps because NewAsset carries neither tags nor a creation time: create the
    // row, set the tags through update(), then write created_at by SQL. The returned record was
    // read before that last step, so its created_at is not the fixed time.
    domain::Asset user(AssetKind kind, std::string name, std::vector<std::string> tags = {},
                       std::string created_at = "2026-01-01 00:00:00") {
        auto created = asset::create(db(), domain::NewAsset{kind, name, "/library/" + name, std::nullopt, 1000, false});
        // The streamed text is evaluated only if the check fails, so error() is not called on a
        // success.
        EXPECT_TRUE(created) << created.error().technical_text();
        auto updated = asset::update(db(), created->id, domain::UpdateAsset{name, "", std::move(tags)});
        EXPECT_TRUE(updated);
        exec("UPDATE asset SET created_at = ?2 WHERE id = ?1", {created->id, created_at});
        return *updated;
    }
    static std::vector<std::string> ids(const std::vector<domain::Asset>& assets) {
        std::vector<std::string> out;
        for (const auto& a : assets) out.push_back(a.id);
        return out;
    }
    // Gives the ids of one page. A failed listing is recorded as a test failure before it comes
    // back as an empty list, so a check that expects an empty page cannot hide an error.
    std::vector<std::string> page(AssetKind kind, std::string_view query, std::vector<std::string> tags,
                                  std::uint32_t limit, std::uint32_t offset) {
        auto listed = asset::list_merged_page(db(), kind, query, tags, limit, offset);
        EXPECT_TRUE(listed) << listed.error().technical_text();
        return listed ? ids(*listed) : std::vector<std::string>{};
    }
};

// Follows one user item from creation to removal, then checks that four different calls report the
// missing id with the same text.
TEST_F(AssetStore, UserItemsAreCreatedEditedAndRemoved) {
    auto created = asset::create(db(), domain::NewAsset{AssetKind::Song, "Beat", "/library/beat.mp3",
                                                         std::string("https://example.com/b"), 93000, true});
    ASSERT_TRUE(created) << created.error().technical_text();
    EXPECT_EQ(created->id.size(), 36u);
    EXPECT_EQ(created->kind, AssetKind::Song);
    // Creation takes no description or tags; both start empty and are filled in by update().
    EXPECT_EQ(created->description, "");
    EXPECT_TRUE(created->tags.empty());
    EXPECT_FALSE(created->is_builtin);
    EXPECT_EQ(created->source_url, "https://example.com/b");
    EXPECT_EQ(created->duration_ms, 93000);
    EXPECT_TRUE(created->muted);

    auto updated = asset::update(db(), created->id, {"Beat 2", " spaced ", {"intro", "calm"}}).value();
    EXPECT_EQ(updated.name, "Beat 2");
    // The description is kept as given, with its outer spaces.
    EXPECT_EQ(updated.description, " spaced ");
    // The tags share one column as a JSON array. The quotes around each element are what the tag
    // filter searches for.
    EXPECT_EQ(text("SELECT tags FROM asset"), R"(["intro","calm"])");
    EXPECT_EQ(asset::path_of(db(), created->id).value(), "/library/beat.mp3");
    EXPECT_EQ(asset::resolve_media(db(), created->id).value(), (asset::Media{"/library/beat.mp3", AssetKind::Song}));

    ASSERT_TRUE(asset::remove(db(), created->id));
    // A second removal is an error too, not a silent success.
    for (auto failure : {asset::remove(db(), created->id).error(), asset::path_of(db(), created->id).error(),
                         asset::update(db(), created->id, {}).error(), asset::resolve_path(db(), created->id).error()}) {
        EXPECT_EQ(failure.technical_text(), "not found: Asset not found: " + created->id);
    }
}

TEST_F(AssetStore, RowsThatDoNotFitTheRecordFailTheListing) {
    user(AssetKind::Image, "ok");
    // Raw SQL is needed here, since create() takes an enum and cannot be handed an unknown kind.
    exec("INSERT INTO asset (id, kind, name, path) VALUES ('odd', 'hologram', 'x', '/x')");
    auto odd = asset::resolve_media(db(), "odd");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().technical_text(), "internal error: unknown asset kind: hologram");

    exec("UPDATE asset SET tags = 'not json' WHERE name = 'ok'");
    // The odd row has another kind and is left out by the query, so this error comes from the
    // broken tags alone.
    EXPECT_EQ(asset::list_merged(db(), AssetKind::Image).error().kind(), Error::Kind::Json);
    // The facet counts such a row as having no tags.
    EXPECT_TRUE(asset::tag_facet(db(), AssetKind::Image).value().empty());
}

// This path is in the catalogue, so the failed lookup is due to the missing root and not to an
// unknown name.
TEST_F(AssetStore, BeforeTheRootIsSetOnlyUserItemsAreListed) {
    const auto mine = user(AssetKind::Sfx, "boom");
    EXPECT_EQ(ids(asset::list_merged(db(), AssetKind::Sfx).value()), std::vector<std::string>{mine.id});
    auto resolved = asset::resolve_path(db(), "builtin:sfx/censor-beep.wav");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().technical_text(), "not found: Asset not found: builtin:sfx/censor-beep.wav");
}

TEST_F(AssetStore, BuiltInsAreListedWhenTheirFileIsThere) {
    const auto root = set_root();
    // Written in the reverse of catalogue order, so the expected order below cannot come from the
    // order in which the files were made.
    download({"sfx/pop.wav", "sfx/censor-beep.wav"});
    const auto mine = user(AssetKind::Sfx, "boom");
    const auto listed = asset::list_merged(db(), AssetKind::Sfx).value();
    // User items first, then the built-ins in catalogue order.
    EXPECT_EQ(ids(listed), (std::vector<std::string>{mine.id, "builtin:sfx/censor-beep.wav", "builtin:sfx/pop.wav"}));
    const auto& beep = listed[1];
    EXPECT_TRUE(beep.is_builtin);
    EXPECT_TRUE(beep.muted);
    // A catalogue entry has no times, source link or duration, so these fields come back empty or
    // absent.
    EXPECT_EQ(beep.created_at, "");
    EXPECT_EQ(beep.updated_at, "");
    EXPECT_EQ(beep.source_url, std::nullopt);
    EXPECT_EQ(beep.duration_ms, std::nullopt);
    EXPECT_EQ(beep.path, (root / "sfx/censor-beep.wav").string());

    // A built-in that was never downloaded is not listed, and still resolves.
    EXPECT_EQ(asset::resolve_path(db(), "builtin:sfx/slap.wav").value(), (root / "sfx/slap.wav").string());
    EXPECT_EQ(asset::resolve_media(db(), "builtin:sfx/slap.wav").value().kind, AssetKind::Sfx);
    // The prefix and a root are not enough: a path that the catalogue does not hold fails to
    // resolve.
    EXPECT_FALSE(asset::resolve_path(db(), "builtin:sfx/none.wav"));
    // The user item has no tags and slap.wav has no file, so neither adds to the facet.
    EXPECT_EQ(asset::tag_facet(db(), AssetKind::Sfx).value().size(), 9u);  // 5 + 5 - "censor"
}

// Offsets count through the merged list: user rows, newest first, at 0-2 and built-ins at 3-14.
// Past the border, the user rows are subtracted from the offset: offset 10 skips 10 - 3 = 7
// built-ins, so the second page starts with number 7.
TEST_F(AssetStore, PagesRunThroughUserItemsThenBuiltIns) {
    set_root();
    const auto builtins = footage_paths(12);
    download(builtins);
    const auto a = user(AssetKind::Footage, "a", {}, "2026-01-03 00:00:00");
    const auto b = user(AssetKind::Footage, "b", {}, "2026-01-02 00:00:00");
    const auto c = user(AssetKind::Footage, "c", {}, "2026-01-01 00:00:00");
    // An item of another kind. If it were counted, the border between the two sources would move
    // by one.
    user(AssetKind::Image, "not footage");
    auto builtin_id = [&](std::size_t i) { return "builtin:" + builtins[i]; };

    std::vector<std::string> first = {a.id, b.id, c.id};
    // Three user items leave 10 - 3 = 7 places on the first page, filled by built-ins 0 to 6.
    for (std::size_t i = 0; i < 7; ++i) first.push_back(builtin_id(i));
    EXPECT_EQ(page(AssetKind::Footage, "", {}, 10, 0), first);
    std::vector<std::string> second;
    for (std::size_t i = 7; i < 12; ++i) second.push_back(builtin_id(i));
    EXPECT_EQ(page(AssetKind::Footage, "", {}, 10, 10), second);
    // There are 3 + 12 = 15 items, so offset 15 lies just past the last one.
    EXPECT_TRUE(page(AssetKind::Footage, "", {}, 10, 15).empty());
    // This page ends exactly at the border and must not take a built-in. The next one, at offset
    // 2, straddles it with one item from each source.
    EXPECT_EQ(page(AssetKind::Footage, "", {}, 2, 1), (std::vector<std::string>{b.id, c.id}));
    EXPECT_EQ(page(AssetKind::Footage, "", {}, 2, 2), (std::vector<std::string>{c.id, builtin_id(0)}));
    // A limit of 0 means no items rather than no limit. The offsets fall among the user rows (0
    // and 2), among the built-ins (5) and past the end (40).
    for (std::uint32_t offset : {0u, 2u, 5u, 40u}) EXPECT_TRUE(page(AssetKind::Footage, "", {}, 0, offset).empty());
}

TEST_F(AssetStore, QueriesAndTagFiltersOfBothSources) {
    set_root();
    download({"images/forest-01.jpg", "images/desert-04.jpg"});
    const auto nature = user(AssetKind::Image, "Meadow", {"Nature"}, "2026-01-04 00:00:00");
    // The query "50%" must find this name and not "Top 50 list". Unescaped, the percent sign would
    // be a LIKE wildcard and match both.
    const auto half = user(AssetKind::Image, "50% off", {"sale"}, "2026-01-03 00:00:00");
    const auto fifty = user(AssetKind::Image, "Top 50 list", {"list"}, "2026-01-02 00:00:00");
    const auto wild = user(AssetKind::Image, "a_b", {"x"}, "2026-01-01 00:00:00");

    // Expected ids are in page order. Free text ignores case in both sources, as "NATURE" shows,
    // while a blank query filters nothing. Several tags must match together: "nature" with "green"
    // leaves out Meadow, which has only the first.
    struct Case {
        std::string query;
        std::vector<std::string> tags;
        std::vector<std::string> ids;
    } cases[] = {
        {"50%", {}, {half.id}},
        {"50", {}, {half.id, fifty.id}},
        {"a_b", {}, {wild.id}},
        {"  ", {}, {nature.id, half.id, fifty.id, wild.id, "builtin:images/desert-04.jpg", "builtin:images/forest-01.jpg"}},
        // User rows: ASCII case ignored; built-ins: tags exactly.
        {"", {"nature"}, {nature.id, "builtin:images/forest-01.jpg"}},
        {"", {"Nature"}, {nature.id}},
        {"NATURE", {}, {nature.id, "builtin:images/forest-01.jpg"}},
        {"dunes", {}, {"builtin:images/desert-04.jpg"}},
        {"", {"nature", "green"}, {"builtin:images/forest-01.jpg"}},
        // A tag matches whole elements only.
        {"", {"natur"}, {}},
    };
    for (const auto& c : cases) {
        // The limit of 50 is far above the six items, so paging cannot cut a result short.
        EXPECT_EQ(page(AssetKind::Image, c.query, c.tags, 50, 0), c.ids) << "query '" << c.query << "'";
    }
}

TEST_F(AssetStore, EditsAndDeletionsOfBuiltIns) {
    set_root();
    download({"images/forest-01.jpg", "images/desert-04.jpg", "images/mountains-01.jpg"});
    // An edit replaces name, description and tags together; the file path stays the key and still
    // forms the id.
    ASSERT_TRUE(library_override::set_edit(db(), "images/forest-01.jpg", "Deep Woods", "Mine now.", {"Zoo", "apple"}));
    ASSERT_TRUE(library_override::set_hidden(db(), "images/desert-04.jpg"));
    // An edit after hiding stores its fields but leaves the hidden flag set, so the entry stays
    // out of listings and searches.
    ASSERT_TRUE(library_override::set_edit(db(), "images/desert-04.jpg", "Still gone", "", {}));

    const auto listed = asset::list_merged(db(), AssetKind::Image).value();
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"builtin:images/forest-01.jpg", "builtin:images/mountains-01.jpg"}));
    EXPECT_EQ(listed[0].name, "Deep Woods");
    EXPECT_EQ(listed[0].description, "Mine now.");
    EXPECT_EQ(listed[0].tags, (std::vector<std::string>{"Zoo", "apple"}));

    EXPECT_EQ(page(AssetKind::Image, "woods", {}, 10, 0), (std::vector<std::string>{"builtin:images/forest-01.jpg"}));
    // The path still contains this word, so the empty page shows that a search reads the edited
    // fields and neither the catalogue's own text nor the path.
    EXPECT_TRUE(page(AssetKind::Image, "forest", {}, 10, 0).empty());
    EXPECT_EQ(page(AssetKind::Image, "", {"Zoo"}, 10, 0), (std::vector<std::string>{"builtin:images/forest-01.jpg"}));
    EXPECT_TRUE(page(AssetKind::Image, "still", {}, 10, 0).empty());

    // The hidden one is gone from the facet but still resolves.
    const auto facet = asset::tag_facet(db(), AssetKind::Image).value();
    // Each tag is used once, so the order is by name, with "Zoo" first because capitals sort
    // before small letters in byte order. The edited tags have replaced those of forest-01; the
    // other five belong to mountains-01.
    EXPECT_EQ(facet, (std::vector<std::string>{"Zoo", "apple", "landscape", "mountains", "nature", "peaks", "snow"}));
    EXPECT_TRUE(asset::resolve_path(db(), "builtin:images/desert-04.jpg"));

    EXPECT_EQ(library_override::hidden_paths(db()).value(), std::vector<std::string>{"images/desert-04.jpg"});
    const auto all = library_override::all(db()).value();
    EXPECT_EQ(all.at("images/desert-04.jpg"),
              (library_override::Override{true, "Still gone", "", std::vector<std::string>{}}));
    EXPECT_EQ(text("SELECT tags FROM library_default_override WHERE path = 'images/forest-01.jpg'"), R"(["Zoo","apple"])");

    // Broken tags in an override fail both the listing and the facet, whereas the facet passes
    // over broken tags in a user row.
    exec("UPDATE library_default_override SET tags = '{' WHERE path = 'images/forest-01.jpg'");
    EXPECT_EQ(asset::list_merged(db(), AssetKind::Image).error().kind(), Error::Kind::Json);
    EXPECT_EQ(asset::tag_facet(db(), AssetKind::Image).error().kind(), Error::Kind::Json);
}

// Counts uses, not items: "calm" twice in one row and "Zoo" in two rows both come to 2, "apple" to
// 1. The tie goes to "Zoo" by byte order.
TEST_F(AssetStore, TagFacetCountsEveryUseMostUsedFirst) {
    user(AssetKind::Song, "one", {"calm", "Zoo", "calm"});
    user(AssetKind::Song, "two", {"apple", "Zoo"});
    // This tag must stay out of the song facet; it would lift "calm" to 3 and put it first.
    user(AssetKind::Image, "other", {"calm"});
    EXPECT_EQ(asset::tag_facet(db(), AssetKind::Song).value(), (std::vector<std::string>{"Zoo", "calm", "apple"}));
}

// Parameters follow the placeholders from left to right: the kind, the query three times, then one
// per tag. The query is trimmed before its underscore is escaped and percent signs are put around
// it.
TEST(AssetFilter, BuildsEscapedClausesInOrder) {
    const std::vector<std::string> tags = {"a\"b", "50%"};
    const auto filter = asset::build_filter(AssetKind::Footage, "  x_y ", tags);
    EXPECT_EQ(filter.where,
              "kind = ? AND (name LIKE ? ESCAPE '\\' OR description LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\') "
              "AND tags LIKE ? ESCAPE '\\' AND tags LIKE ? ESCAPE '\\'");
    EXPECT_EQ(filter.params, (std::vector<std::string>{"footage", "%x\\_y%", "%x\\_y%", "%x\\_y%", "%\"a\"b\"%",
                                                       "%\"50\\%\"%"}));
    // A blank query and an empty tag list add no clause, which leaves the kind alone.
    EXPECT_EQ(asset::build_filter(AssetKind::Sfx, " ", {}).where, "kind = ?");
}

}  // namespace
}  // namespace vorlane::store::testing
