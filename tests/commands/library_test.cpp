// The library's items, fonts, logos and censor words: built-ins edited and
// deleted through overrides and tombstones, imported items with their files,
// and every deletion held to its own folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/asset.h"
#include "commands/font.h"
#include "commands/library.h"
#include "commands/watermark.h"
#include "commands/library_fixture.h"
#include "config/fonts.h"
#include "store/asset.h"
#include "store/library_override.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::write_file;

// The font tests need both files installed at these system paths. They are only read from, and one
// test checks that the source is still there after a save and a delete.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// The PNG signature, four filler bytes and the name of the first chunk, with no picture behind
// them. That is enough for a logo to be accepted, so the tests need no real image.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n0000IHDR";

class LibraryCommands : public testing::LibraryFixture {
protected:
    void SetUp() override {
        // The base SetUp comes first, so that state_ already holds the data directory and the open
        // database when the commands are registered with it.
        LibraryFixture::SetUp();
        register_library_commands(router_, pool_, state_);
    }
    // Writes the row only, never the file. A test thus decides for itself whether the file exists,
    // and can record a path that lies outside the library.
    domain::Asset imported(const fs::path& file) {
        auto created = store::asset::create(*state_.db, domain::NewAsset{.kind = domain::AssetKind::Song,
                                                                         .name = "mine",
                                                                         .path = file.string(),
                                                                         .source_url = std::nullopt,
                                                                         .duration_ms = 1000,
                                                                         .muted = true});
        EXPECT_TRUE(created);
        return *created;
    }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM asset"); }
    std::vector<std::string> hidden() { return store::library_override::hidden_paths(*state_.db).value(); }
};

// --- assets -----------------------------------------------------------------

TEST_F(LibraryCommands, DeletingADownloadedBuiltInRemovesItsFileAndHidesIt) {
    write_file(assets() / "sfx/pop.wav", "RIFF");
    // A built-in's id is "builtin:" followed by its path below the assets folder. The tombstone
    // keeps that path without the prefix, as the next check of hidden() shows.
    ok("delete_asset", {{"id", "builtin:sfx/pop.wav"}});
    EXPECT_FALSE(fs::exists(assets() / "sfx/pop.wav"));
    EXPECT_THAT(hidden(), ElementsAre("sfx/pop.wav"));

    // Never downloaded: only the tombstone.
    ok("delete_asset", {{"id", "builtin:sfx/slap.wav"}});
    EXPECT_EQ(hidden().size(), 2u);

    // Not in the catalogue, or reaching out of it: nothing recorded.
    for (const char* id : {"builtin:sfx/none.wav", "builtin:../vorlane.db", "builtin:"}) {
        // Called directly rather than through the router, to compare the technical text of the
        // error instead of the message shown to the user.
        auto r = asset::delete_asset(dir(), *state_.db, id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().technical_text(), "not found: Asset not found: " + std::string(id));
    }
    // Still the two from the successful deletions: a refused id leaves no tombstone behind.
    EXPECT_EQ(hidden().size(), 2u);
    EXPECT_TRUE(fs::exists(dir() / "vorlane.db"));
}

TEST_F(LibraryCommands, EditingABuiltInKeepsItsFileAndShowsInTheListing) {
    write_file(assets() / "sfx/pop.wav", "RIFF");
    const auto edited = ok("update_asset", {{"id", "builtin:sfx/pop.wav"},
                                            {"name", "Bubble"},
                                            {"description", "short"},
                                            {"tags", {"fun"}}});
    EXPECT_EQ(edited["name"], "Bubble");
    EXPECT_EQ(edited["tags"], nlohmann::json({"fun"}));
    EXPECT_EQ(edited["is_builtin"], true);
    // The path still points at the file on disk: the edit changes what is shown about the item,
    // not where it lives.
    EXPECT_EQ(edited["path"], (assets() / "sfx/pop.wav").string());

    // The query is in lower case while the new name is "Bubble", and the tag exists only through
    // the edit. Finding the item therefore shows that the listing filters on the edited values and
    // ignores letter case in the query.
    const auto page = ok("list_assets_page",
                         {{"kind", "sfx"}, {"offset", 0}, {"limit", 10}, {"query", "bubble"}, {"tags", {"fun"}}});
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["id"], "builtin:sfx/pop.wav");
    EXPECT_TRUE(fs::exists(assets() / "sfx/pop.wav"));

    auto unknown = asset::update_asset(*state_.db, "builtin:sfx/none.wav", {"x", "", {}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().technical_text(), "not found: Asset not found: builtin:sfx/none.wav");
    // An id without the "builtin:" prefix that no row has. Both kinds of unknown id end in the
    // same kind of error.
    auto missing = asset::update_asset(*state_.db, "0b9c3a52-54f4-4c07-9d0e-6b1f8e0a7c11", {"x", "", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Error::Kind::NotFound);
}

TEST_F(LibraryCommands, DeletingAnImportedItemRemovesFileThenRow) {
    const fs::path file = dir() / "library/songs/a.m4a";
    write_file(file, "x");
    const auto asset = imported(file);
    ok("delete_asset", {{"id", asset.id}});
    EXPECT_FALSE(fs::exists(file));
    // The imported item was the only row, so the table is empty once its row goes.
    EXPECT_EQ(rows(), 0);

    // A file removed by hand: the row goes alone.
    const auto gone = imported(dir() / "library/songs/gone.m4a");
    ok("delete_asset", {{"id", gone.id}});
    EXPECT_EQ(rows(), 0);

    // The id was valid a moment ago. A second deletion finds no row and is an error, unlike a
    // second deletion of a logo, which succeeds.
    auto unknown = asset::delete_asset(dir(), *state_.db, gone.id);
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().technical_text(), HasSubstr("Asset not found: " + gone.id));
}

TEST_F(LibraryCommands, AnImportedItemWhosePathLeavesTheLibraryKeepsFileAndRow) {
    const fs::path outside = dir() / "vorlane-secret.txt";
    write_file(outside, "keep");
    // The folder has to exist before the link can be created in it, and the path with ".." steps
    // through it as well.
    fs::create_directories(dir() / "library/songs");
    // A folder link inside the library that leads out of it.
    fs::create_directory_symlink(dir(), dir() / "library/songs/link");

    // The second and third paths begin with the library folder when read as text, yet both lead to
    // dir()/vorlane-secret.txt. A plain comparison of prefixes would accept them, so ".." and
    // links have to be resolved before the check.
    const std::vector<fs::path> escapes = {
        outside,                                       // plainly elsewhere
        dir() / "library/songs/../../vorlane-secret.txt",  // ".." back out
        dir() / "library/songs/link/vorlane-secret.txt",   // through the link
        "library/songs/a.m4a",                         // not absolute
        dir() / "library",                             // the folder itself
    };
    for (const fs::path& path : escapes) {
        // Each path goes straight into a row, so the deletion has to judge a stored path and can't
        // rely on an earlier check at import.
        const auto asset = imported(path);
        auto r = asset::delete_asset(dir(), *state_.db, asset.id);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().technical_text(), "internal error: path outside library directory") << path;
        // The row must outlive the refusal. Were it removed first, the item would be gone from the
        // library with its file left behind.
        EXPECT_EQ(count("SELECT COUNT(*) FROM asset WHERE id = ?1", {asset.id}), 1) << path;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(dir() / "library"));
}

// --- fonts ------------------------------------------------------------------

TEST_F(LibraryCommands, SavedFontsAreListedAndDeletedByExactFamily) {
    const auto saved = ok("save_font", {{"path", kDejaVu.string()}});
    // The family comes from the font's own data: the file is named DejaVuSans, without the space.
    EXPECT_EQ(saved["family"], "DejaVu Sans");
    EXPECT_EQ(saved["is_builtin"], false);
    const fs::path stored = saved["path"].get<std::string>();
    EXPECT_EQ(stored.parent_path(), dir() / "fonts");
    EXPECT_EQ(stored.extension(), ".ttf");
    EXPECT_EQ(saved["faces"][0]["path"], stored.string());
    EXPECT_TRUE(fs::exists(kDejaVu));
    ok("save_font", {{"path", kDejaVuBold.string()}});

    const auto fonts = ok("list_fonts");
    // Regular and bold are two files of one family, so the list has one entry with two faces.
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0]["faces"].size(), 2u);

    ok("delete_font", {{"family", "dejavu sans"}});  // letter case differs: nothing
    ok("delete_font", {{"family", "Nothing"}});
    EXPECT_EQ(ok("list_fonts").size(), 1u);
    // A file in the fonts folder that belongs to no family. Deleting a family must remove that
    // family's files and not empty the folder.
    write_file(dir() / "fonts/notes.txt", "x");
    ok("delete_font", {{"family", "DejaVu Sans"}});
    EXPECT_EQ(ok("list_fonts").size(), 0u);
    EXPECT_TRUE(fs::exists(dir() / "fonts/notes.txt"));
    EXPECT_TRUE(fs::exists(kDejaVu));
}

TEST_F(LibraryCommands, SaveFontRefusesWhatIsNotAFont) {
    const fs::path fake = dir() / "in/fake.ttf";
    const fs::path woff = dir() / "in/real.woff";
    // This also creates the "in" folder, which the copy below needs, since copy_file makes no
    // parent folders.
    write_file(fake, "not a font at all, just text");
    // The bytes are a real font that saves well as .ttf, so the file name's extension is the only
    // ground for refusing it.
    fs::copy_file(kDejaVu, woff);
    struct Case {
        fs::path path;
        std::string technical;
    };
    for (const Case& c : {Case{fake, "invalid input: Vorlane couldn't read this font file."},
                          Case{woff, "invalid input: This isn't a font file Vorlane can use. Use a .ttf, .otf or .ttc file."},
                          Case{dir() / "in/none.ttf", "not found: File not found: " + (dir() / "in/none.ttf").string()}}) {
        auto r = font::save_font(dir(), c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().technical_text(), c.technical);
    }
    // The test for existence comes first because is_empty throws on a missing folder. Either
    // outcome shows that a refused font leaves no file behind.
    EXPECT_TRUE(!fs::exists(dir() / "fonts") || fs::is_empty(dir() / "fonts"));
}

// --- logos ------------------------------------------------------------------

TEST_F(LibraryCommands, LogosAreCheckedByNameAndContent) {
    write_file(dir() / "in/Logo.PNG", kPng);
    // The reply is the stored path as a bare string, not an object as for fonts. The extension
    // keeps its upper case.
    const std::string saved = ok("save_watermark", {{"path", (dir() / "in/Logo.PNG").string()}});
    EXPECT_EQ(fs::path(saved).parent_path(), dir() / "logos");
    EXPECT_EQ(fs::path(saved).extension(), ".PNG");

    write_file(dir() / "in/a.gif", "GIF89a");
    write_file(dir() / "in/noext", kPng);
    write_file(dir() / "in/text.png", "just text, named as an image");
    struct Case {
        std::string name;
        std::string ext;
    };
    // The first two fail by extension, the third by content under an allowed extension. The
    // message names the extension without its dot, and an empty one when there is none.
    for (const Case& c : {Case{"a.gif", "gif"}, Case{"noext", ""}, Case{"text.png", "png"}}) {
        auto r = watermark::save_watermark(dir(), dir() / "in" / c.name);
        ASSERT_FALSE(r) << c.name;
        ASSERT_EQ(r.error().kind(), Error::Kind::InvalidInput);
        EXPECT_EQ(r.error().for_user().msg, i18n::Msg("error.watermark.unsupported").with("ext", c.ext)) << c.name;
    }
}

TEST_F(LibraryCommands, LogosKeepTheNameOfTheirFileBeforeTheirId) {
    struct Case {
        std::string file;
        std::string kept;
    };
    const std::string long_name(60, 'a');
    // Each run of other characters becomes one dash, and dashes at the ends are dropped: " & "
    // gives a single dash, and the final "%" gives none. The limit is 48 bytes, not letters: 47
    // times "a" and a two-byte "é" make 49, so the whole "é" goes and 47 remain.
    for (const Case& c : {Case{"Studio Logo.png", "Studio-Logo"}, Case{"brand;it's 100%.png", "brand-it-s-100"},
                          Case{"Müller & Söhne.png", "Müller-Söhne"}, Case{"---.png", ""}, Case{".png.png", "png"},
                          Case{long_name + ".png", std::string(48, 'a')},
                          Case{std::string(47, 'a') + "é.png", std::string(47, 'a')}}) {
        write_file(dir() / "in" / c.file, kPng);
        EXPECT_EQ(watermark::kept_name(dir() / "in" / c.file), c.kept) << c.file;
        const fs::path saved = ok("save_watermark", {{"path", (dir() / "in" / c.file).string()}}).get<std::string>();
        EXPECT_EQ(saved.parent_path(), dir() / "logos") << c.file;
        const std::string stored = saved.filename().string();
        // "<kept>_<36-character id>.png", or the id alone.
        EXPECT_EQ(stored.size(), (c.kept.empty() ? 0 : c.kept.size() + 1) + 36 + 4) << stored;
        EXPECT_TRUE(stored.starts_with(c.kept.empty() ? "" : c.kept + "_")) << stored;
    }
    // Bytes that are not UTF-8, and control bytes, never reach the name.
    EXPECT_EQ(watermark::kept_name("/in/bad\xff\x01name.png"), "bad-name");
    // The "é" is well formed here, yet it is dropped along with the stray byte after it.
    EXPECT_EQ(watermark::kept_name("/in/caf\xc3\xa9\xff.png"), "caf");
    // The same file saved twice is two logos.
    const auto first = ok("save_watermark", {{"path", (dir() / "in/Studio Logo.png").string()}});
    const auto second = ok("save_watermark", {{"path", (dir() / "in/Studio Logo.png").string()}});
    EXPECT_NE(first, second);
    // Seven saves in the loop and the two above.
    EXPECT_EQ(ok("list_watermarks").size(), 9u);
}

TEST_F(LibraryCommands, LogosListNewestNameFirstAndDeleteOnlyInsideTheirFolder) {
    // The logos folder doesn't exist yet; the list is then empty and not an error.
    EXPECT_EQ(ok("list_watermarks"), nlohmann::json::array());
    for (const char* name : {"a.png", "c.JPG", "b.webp", "d.gif", "e.jpeg"}) write_file(dir() / "logos" / name, kPng);
    // A folder with an image's name, which the list must leave out.
    fs::create_directories(dir() / "logos/f.png");
    const auto listed = ok("list_watermarks");
    // All five files hold the same PNG bytes, and only d.gif is missing, so the list goes by
    // extension, in either letter case. The order is by file name, from last to first.
    EXPECT_EQ(listed, nlohmann::json({(dir() / "logos/e.jpeg").string(), (dir() / "logos/c.JPG").string(),
                                      (dir() / "logos/b.webp").string(), (dir() / "logos/a.png").string()}));

    const fs::path outside = dir() / "keep.png";
    write_file(outside, kPng);
    fs::create_directory_symlink(dir(), dir() / "logos/up");
    // A path the caller named outside the folder is invalid input; one inside
    // it as written that a link leads out of is refused as well.
    for (const fs::path& p : {outside, dir() / "logos/../keep.png", fs::path("keep.png")}) {
        auto r = watermark::delete_watermark(dir(), p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInput) << p;
        // The message quotes the path just as the caller gave it, with its ".." left in.
        EXPECT_EQ(r.error().to_shown().message,
                  i18n::Msg("error.watermark.notSaved").with("path", p.native()).render(i18n::current_locale()));
    }
    // As text this path is inside the logos folder, but "up" leads to the data directory, so it
    // names the outside keep.png.
    auto through_link = watermark::delete_watermark(dir(), dir() / "logos/up/keep.png");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().technical_text(), "internal error: path outside logos directory");
    EXPECT_TRUE(fs::exists(outside));

    ok("delete_watermark", {{"path", (dir() / "logos/a.png").string()}});
    ok("delete_watermark", {{"path", (dir() / "logos/a.png").string()}});  // already gone
    EXPECT_FALSE(fs::exists(dir() / "logos/a.png"));
}

// --- censor words -------------------------------------------------------------

TEST_F(LibraryCommands, RememberedCensorWordsAreTrimmedAndCountedWithoutCase) {
    // The blank entry is skipped. "  damn " is trimmed and makes the row, and "Damn" matches it
    // without regard to case and adds a use: one row with two uses.
    ok("remember_censor_words", {{"words", {"  damn ", "", "Damn"}}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM censor_word"), 1);
    EXPECT_EQ(count("SELECT uses FROM censor_word"), 2);
}

}  // namespace
}  // namespace vorlane::commands
