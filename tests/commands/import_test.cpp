// Library imports: real ffmpeg cuts of generated footage and a FLAC song
// (the user's file untouched), a fake yt-dlp for link imports, the trim
// check, and a row that cannot be written taking its new file with it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/import.h"
#include "commands/library.h"
#include "commands/library_fixture.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using domain::AssetKind;
using testing::write_file;

// Reads the bytes unchanged, so two results can be compared to show that a file was not touched. A
// file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LibraryImport : public testing::LibraryFixture {
protected:
    // The base SetUp has to come first: the router, pool and state that the commands are
    // registered with are inherited from it.
    void SetUp() override {
        LibraryFixture::SetUp();
        register_library_commands(router_, pool_, state_);
    }

    // A yt-dlp that writes "download.<ext>" where it is told to and keeps
    // its arguments in args.txt.
    void fake_ytdlp(const std::string& ext) {
        const fs::path script = assets() / "bin" / "yt-dlp";
        // The script first saves its arguments one per line, then walks them to find the value
        // after -o. sed fills in the extension, so "a/download.%(ext)s" with mp4 becomes
        // "a/download.mp4". What it copies there is a one-second generated clip, whatever
        // extension or section was asked for. The clip is made now, while the script is being
        // written.
        write_file(script, "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > '" + (dir() / "args.txt").string() + "'\n"
                           "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                           "f=$(printf '%s' \"$out\" | sed 's/%(ext)s/" + ext + "/')\n"
                           "cp '" + test::make_media({.seconds = 1.0}).string() + "' \"$f\"\n");
        // Without the execute bit the script could not be started as a program.
        fs::permissions(script, fs::perms(0755));
    }

    // Builds the payload only; the caller sends it. A null trim leaves the key out altogether,
    // which is how a test asks for the whole file.
    nlohmann::json import(AssetKind kind, nlohmann::json source, nlohmann::json trim, bool muted = false,
                          const std::string& request = "r1") {
        // Indexed by the enum's numeric value, so the names must stay in the order of AssetKind; a
        // reordered enum would send the wrong kind without any error.
        static constexpr const char* kNames[] = {"image", "song", "footage", "sfx"};
        nlohmann::json payload = {{"kind", kNames[static_cast<int>(kind)]}, {"source", source}, {"muted", muted},
                                  {"requestId", request}};
        if (!trim.is_null()) payload["trim"] = trim;
        return payload;
    }

    // With an error code, a missing folder gives an end iterator instead of an exception, so a
    // kind that was never stored yields an empty list.
    std::vector<fs::path> library_files(std::string_view folder) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir() / "library" / folder, ec)) out.push_back(e.path());
        return out;
    }
    // Tells whether an import left anything in its scratch directory. A directory that was never
    // created counts as nothing left.
    bool work_left() {
        std::error_code ec;
        return fs::exists(dir() / "cache/library-import", ec) && !fs::is_empty(dir() / "cache/library-import", ec);
    }
};

TEST(LibraryImportRules, ExtensionsBitRatesAndSections) {
    struct Ext {
        AssetKind kind;
        const char* name;
        const char* ext;  // nullptr: refused
    };
    // Extensions are matched without regard to case and returned in lower case. Only the last one
    // counts, so "a.mp4.part" is refused, and the kind matters too: mp4 suits footage but not a
    // sound effect.
    for (const Ext& c : {Ext{AssetKind::Footage, "Clip.MOV", "mov"}, Ext{AssetKind::Song, "a.FLAC", "flac"},
                         Ext{AssetKind::Image, "p.svg", "svg"}, Ext{AssetKind::Sfx, "x.mp4", nullptr},
                         Ext{AssetKind::Image, "noext", nullptr}, Ext{AssetKind::Footage, "a.mp4.part", nullptr}}) {
        auto r = asset::check_extension(c.kind, c.name);
        if (c.ext) {
            EXPECT_EQ(r.value(), c.ext) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
        }
    }
    auto refused = asset::check_extension(AssetKind::Image, "/x/noext");
    EXPECT_EQ(refused.error().for_user().msg, i18n::Msg("error.library.unsupportedImage").with("ext", ""));

    auto meta = [](std::uint32_t w, std::uint32_t h) {
        domain::MediaMeta m;
        m.width = w;
        m.height = h;
        return std::optional(m);
    };
    // The rate grows more slowly than the picture: 3840 by 2160 has nine times the pixels of 1280
    // by 720 but gets four times the rate. Unknown dimensions get the same 2500 as 1280 by 720.
    EXPECT_EQ(asset::footage_kbps(meta(3840, 2160)), 10000u);
    EXPECT_EQ(asset::footage_kbps(meta(1280, 720)), 2500u);
    EXPECT_EQ(asset::footage_kbps(std::nullopt), 2500u);
    // The product is 1.6e19 pixels, which still fits 64 bits, but the rate would not fit its
    // 32-bit result. It stops at the largest value instead of wrapping round to a small one.
    EXPECT_EQ(asset::footage_kbps(meta(4'000'000'000u, 4'000'000'000u)), 4'294'967'295u);

    // A section is fetched alone only when it is a small part of a long video. 60 s out of 1200
    // qualifies; the same 60 s out of 540 does not, nor do 700 s out of 1200. Without a trim there
    // is no section.
    EXPECT_TRUE(asset::use_section(asset::Trim{100, 160}, 1200));
    EXPECT_FALSE(asset::use_section(asset::Trim{100, 160}, 540));
    EXPECT_FALSE(asset::use_section(asset::Trim{0, 700}, 1200));
    EXPECT_FALSE(asset::use_section(std::nullopt, 1200));
}

TEST_F(LibraryImport, AnEmptyOrMalformedTrimIsRefusedBeforeAnything) {
    for (const auto& trim : {nlohmann::json{5, 5}, nlohmann::json{6, 5}}) {
        // The file does not exist, so getting the message about the trim shows that the trim is
        // checked before the file is looked for.
        const std::string message = failed("import_asset_from_source",
                                           import(AssetKind::Image, {{"type", "file"}, {"path", "/nowhere.png"}}, trim));
        EXPECT_THAT(message, HasSubstr("The part you selected is empty"));
    }
    // These do not have the shape of a start and end pair, so they fail while the arguments are
    // decoded, and the reply is a plain string.
    for (const auto& trim : {nlohmann::json{1}, nlohmann::json{1, 2, 3}, nlohmann::json{{"a", 1}}}) {
        const auto called = app::test::call(router_, "import_asset_from_source",
                                            import(AssetKind::Song, {{"type", "file"}, {"path", "/a.mp3"}}, trim));
        EXPECT_FALSE(called.reply.ok) << trim;
        EXPECT_TRUE(called.reply.value.is_string()) << called.reply.value;  // the decoding rejection
    }
    // None of the five refused calls got as far as reporting progress.
    EXPECT_TRUE(app_.sink->named("library://import").empty());
}

TEST_F(LibraryImport, FootageIsCutAndCopiedNeverMoved) {
    const fs::path source = dir() / "in/Clip.MP4";
    fs::create_directories(source.parent_path());
    // Works on a copy with an upper-case extension: the test can then check both the lower-casing
    // and that its own source stays as it was.
    fs::copy_file(test::make_media({.seconds = 2.0, .width = 320, .height = 240}), source);
    const std::string before = read_all(source);

    const auto asset = ok("import_asset_from_source",
                          import(AssetKind::Footage, {{"type", "file"}, {"path", source.string()}}, {0.5, 1.5}, false));
    EXPECT_EQ(asset["name"], "Clip");
    EXPECT_EQ(asset["muted"], false);
    const fs::path stored = asset["path"].get<std::string>();
    EXPECT_EQ(stored.parent_path(), dir() / "library/footage");
    EXPECT_EQ(stored.extension(), ".mp4");
    // 0.5 to 1.5 s is 1000 ms. The margin is there because an encoded cut ends on whole frames,
    // not on the exact time.
    EXPECT_NEAR(asset["duration_ms"].get<double>(), 1000, 150);
    EXPECT_EQ(read_all(source), before);
    EXPECT_FALSE(work_left());

    const auto events = app_.sink->named("library://import");
    ASSERT_FALSE(events.empty());
    // The last event keeps the stage it ended in, so a finished import of a local file reads
    // "trimming" and "completed".
    EXPECT_EQ(events.back().json()["status"], "completed");
    EXPECT_EQ(events.back().json()["stage"], "trimming");
    // "r1" is the default of import(); the id lets a listener tell one import's events from
    // another's.
    for (const auto& e : events) EXPECT_EQ(e.json()["request_id"], "r1");

    // Uncut: the user's file copied whole, under the kind's extension lower-cased.
    const auto whole = ok("import_asset_from_source",
                          import(AssetKind::Footage, {{"type", "file"}, {"path", source.string()}}, nullptr));
    EXPECT_EQ(fs::path(whole["path"].get<std::string>()).extension(), ".mp4");
    EXPECT_TRUE(fs::exists(source));
    // Both imports came from the same source, and the second did not overwrite the first.
    EXPECT_EQ(library_files("footage").size(), 2u);
}

TEST_F(LibraryImport, ASongIsCutByStreamCopyKeepingItsFormat) {
    const fs::path source = dir() / "in/track.FLAC";
    fs::create_directories(source.parent_path());
    // Generates three seconds of a 440 Hz tone, so the test needs ffmpeg but no sample file.
    const auto made = test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                         "-c:a", "flac", "-f", "flac", source.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string before = read_all(source);

    const auto asset = ok("import_asset_from_source",
                          import(AssetKind::Song, {{"type", "file"}, {"path", source.string()}}, {1, 2}, false));
    const fs::path stored = asset["path"].get<std::string>();
    EXPECT_EQ(stored.parent_path(), dir() / "library/songs");
    EXPECT_EQ(stored.extension(), ".flac");
    EXPECT_EQ(asset["muted"], true);  // only footage keeps the choice
    // One second of three was kept. (ffprobe reads a stream-copied FLAC's
    // length from the header it kept, so the stored length is not checked.)
    EXPECT_LT(fs::file_size(stored) * 2, fs::file_size(source));
    EXPECT_TRUE(asset["duration_ms"].is_number());
    EXPECT_EQ(read_all(source), before);
}

TEST_F(LibraryImport, ALinkImportOfAnImageFailsOnTheVideoItGot) {
    fake_ytdlp("mp4");
    const auto message = failed("import_asset_from_source",
                                import(AssetKind::Image,
                                       {{"type", "url"}, {"url", "https://example.test/v"}, {"title", "T"}, {"duration_secs", 30}},
                                       nullptr));
    // The extension is known only once the download is there, so the refusal names what arrived
    // and the stage is still "downloading". The checks below make sure that the downloaded file is
    // removed and that nothing reaches the library.
    EXPECT_THAT(message, HasSubstr(".mp4"));
    const auto events = app_.sink->named("library://import");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().json()["stage"], "downloading");
    EXPECT_EQ(events.back().json()["status"], "failed");
    EXPECT_FALSE(work_left());
    EXPECT_TRUE(library_files("images").empty());
}

TEST_F(LibraryImport, ALongLinkDownloadsOnlyTheSectionAndLinksMustBeWeb) {
    fake_ytdlp("mp4");
    // 60 s out of 1200 is the case that use_section() accepts above, so yt-dlp is asked for that
    // part alone.
    const auto asset = ok("import_asset_from_source",
                          import(AssetKind::Footage,
                                 {{"type", "url"}, {"url", "https://example.test/v"}, {"title", "Talk"}, {"duration_secs", 1200}},
                                 {100, 160}, true));
    EXPECT_EQ(asset["name"], "Talk");
    EXPECT_EQ(asset["source_url"], "https://example.test/v");
    const std::string args = read_all(dir() / "args.txt");
    EXPECT_THAT(args, HasSubstr("--download-sections"));
    // The script wrote one argument per line, so this shows "--" directly before the link. It ends
    // the options, and a link that starts with a dash cannot be read as one.
    EXPECT_THAT(args, HasSubstr("--\nhttps://example.test/v\n"));

    // Calls the import directly to see the kind of error, which must be InvalidInput for a link
    // that is not a web address.
    auto local = asset::import_asset(dir(), *state_.db, app_.handle(), AssetKind::Footage,
                                     {domain::AssetSourceUrl{"file:///etc/passwd", "x", 10}}, std::nullopt, false, "r2");
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind(), Error::Kind::InvalidInput);
}

TEST_F(LibraryImport, ARowThatCannotBeWrittenTakesTheNewFileWithIt) {
    // The trigger makes each insert into asset fail, so the import breaks at its database step,
    // when the new file is already in place.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON asset BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const fs::path source = dir() / "in/beep.wav";
    write_file(source, "RIFF not really a wave");
    auto r = asset::import_asset(dir(), *state_.db, app_.handle(), AssetKind::Sfx,
                                 {domain::AssetSourceFile{source.string()}}, std::nullopt, false, "r3");
    ASSERT_FALSE(r);
    // The stored copy is gone, so no file is left without a row, while the user's own file stays.
    EXPECT_TRUE(library_files("sfx").empty());
    EXPECT_TRUE(fs::exists(source));
    const auto events = app_.sink->named("library://import");
    // The failure is the only event; success is not announced before the row is written.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json()["stage"], "trimming");
    EXPECT_EQ(events[0].json()["status"], "failed");

    // The trigger is still active, but a missing source fails before any insert, so the text is
    // about the file.
    auto missing = asset::import_asset(dir(), *state_.db, app_.handle(), AssetKind::Sfx,
                                       {domain::AssetSourceFile{"/nowhere/beep.wav"}}, std::nullopt, false, "r4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().technical_text(), "not found: File not found: /nowhere/beep.wav");
}

}  // namespace
}  // namespace vorlane::commands
