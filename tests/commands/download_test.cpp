// Clip downloads and the filmstrip command: file stems from titles, free
// names that never replace a file, single and multiple downloads, and the
// filmstrip of a video's preview.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/download.h"
#include "commands/export_fixture.h"
#include "commands/filmstrip.h"
#include "config/storage.h"
#include "i18n/msg.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using download::file_stem;
using download::candidate_names;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how downloaded clips get their file names and how the download and filmstrip commands
// behave from request to disk. The two naming functions are called directly with tables of titles.
// The command cases go through the router on the fixture's database: they put rendered files in
// the data folder, send a command, then read the answer and the destination folder. Where the
// router's text isn't enough, the same function is called directly for its error kind or technical
// text.
constexpr std::string_view kId = "55555555-4444-4555-8666-777777777777";

// Expected messages are rendered from their key, so a change of wording doesn't break the
// comparisons, only a change of key does.
std::string english(std::string_view key) { return i18n::Msg(std::string(key)).render(i18n::Locale::En); }

// A file that can't be opened gives an empty string, the same as an empty file, so compare with
// non-empty content to prove that a file exists.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the missing parent folders and replaces what the file held. The stream is a temporary,
// closed at the end of the statement, so the text is on disk before the caller goes on.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(FileStem, TitlesBecomePortableFileNames) {
    // Forbidden and control characters count as spaces, runs of space shrink to one, and spaces
    // and dots go from the end: `Why? / How: "now"...` gives "Why How now". When nothing is left,
    // the clip id is the stem. The literals with hex escapes are split because an escape takes
    // every hex digit after it: "\x01" joined to "bell" would read the b as part of the number.
    const struct {
        std::string title;
        std::string stem;
    } cases[] = {
        {R"(Why? / How: "now"...)", "Why How now"},
        {"  Intro\t\tto  the\nshow  ", "Intro to the show"},
        {"a*b<c>d|e\\f", "a b c d e f"},
        {std::string("tab\x01" "bell\x7f" "end"), "tab bell end"},
        {"C1\xc2\x85" "control", "C1 control"},  // U+0085
        {". . . .", std::string(kId)},
        {"", std::string(kId)},
        {"???", std::string(kId)},
        {std::string(100, 'a'), std::string(80, 'a')},
        {std::string(79, 'a') + " b", std::string(79, 'a')},  // cut at 80, then the trailing space goes
        {std::string(78, 'a') + "..xyz", std::string(78, 'a')},
        {"Ünïcödé — 日本語のタイトル", "Ünïcödé — 日本語のタイトル"},
        {std::string(85, 'e') + "\xcc\x81", std::string(80, 'e')},  // counted in characters
    };
    for (const auto& c : cases) EXPECT_EQ(file_stem(c.title, kId), c.stem) << c.title;
    // 80 characters, not bytes.
    std::string wide;
    for (int i = 0; i < 90; ++i) wide += "日";
    // 90 characters are cut to 80, which is 240 bytes. A cut at 80 bytes would leave 26 characters
    // and two bytes of a broken one.
    EXPECT_EQ(file_stem(wide, kId).size(), 80u * 3);
}

TEST(CandidateNames, NumberedNamesThenTheClipIdEachWithinTheLongestName) {
    test::TempDir dir;
    const auto names = candidate_names(dir.path(), "Intro", kId);
    // One plain name, 98 numbered from 2 to 99, and one with the clip id.
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names[0], dir / "Intro.mp4");
    EXPECT_EQ(names[1], dir / "Intro (2).mp4");
    // Numbering starts at 2, so number n stands at index n - 1.
    EXPECT_EQ(names[98], dir / "Intro (99).mp4");
    EXPECT_EQ(names[99], dir / ("Intro " + std::string(kId) + ".mp4"));

    // A stem of 80 three-byte characters fits as it is, and is cut before a
    // whole character where a suffix would make the name too long.
    std::string wide;
    for (int i = 0; i < 80; ++i) wide += "日";
    const auto long_names = candidate_names(dir.path(), wide, kId);
    EXPECT_EQ(long_names[0], dir / (wide + ".mp4"));
    // 240 bytes of stem, 5 of " (99)" and 4 of ".mp4" make 249, still within 255, so the stem
    // stays whole.
    EXPECT_EQ(long_names[98], dir / (wide + " (99).mp4"));
    const std::string last = long_names[99].filename().string();
    EXPECT_LE(last.size(), 255u);
    // The space, the 36-character id and ".mp4" take 41 bytes, leaving 214 of the 255. Only 71
    // whole three-byte characters fit there, 213 bytes, so the name has 254.
    EXPECT_EQ(last, wide.substr(0, 213) + " " + std::string(kId) + ".mp4");
    for (const fs::path& name : long_names) {
        // Creating each file shows that the file system takes the name; on failure the length in
        // bytes is printed.
        std::ofstream(name) << "x";
        EXPECT_TRUE(fs::exists(name)) << name.filename().string().size();
    }
}

// Adds the download and filmstrip commands to a library that already has a video and its job.
// Cases give clips a file with rendered(), or none with add_clip().
class Downloads : public testing::ClipFixture {
protected:
    void SetUp() override {
        // Must run first: it makes the job and sets video_id_, which rendered() needs for its
        // folder and its row.
        ClipFixture::SetUp();
        register_download_commands(router_, pool_, state_);
        register_filmstrip_commands(router_, pool_, state_);
    }

    // A folder of the user's, outside the application's data folder.
    fs::path user_dir() const { return data_.xdg_data_home() / "user"; }

    // A clip with a rendered file holding `content`.
    std::string rendered(std::string_view id, std::string_view title, std::string_view content) {
        // The clip's row stores this very path. The case that deletes a rendered file builds the
        // path again by hand, so the two must stay alike.
        const fs::path file = dir() / "clips" / video_id_ / (std::string(id) + ".mp4");
        write(file, content);
        return add_clip(id, title, file);
    }

    // Writes n over the last digits of a zero id, so id(9) ends in 0009. An int that isn't
    // negative has at most ten digits and stays within the last group of twelve.
    std::string id(int n) const {
        std::string s = "00000000-0000-4000-8000-000000000000";
        const std::string digits = std::to_string(n);
        s.replace(s.size() - digits.size(), digits.size(), digits);
        return s;
    }
};

TEST_F(Downloads, DownloadClipCopiesTheRenderedFileOverTheDestination) {
    rendered(id(1), "Intro", "rendered");
    const fs::path dest = user_dir() / "new folder" / "deep" / "mine.mp4";
    // The folder must exist: nothing is created on the way.
    EXPECT_EQ(failed("download_clip", {{"clipId", id(1)}, {"destPath", dest.string()}}),
              i18n::Msg("error.path.noFolder").with("path", dest.parent_path().string()).render(i18n::Locale::En));
    // Looks at the topmost missing folder, so a partly created path would be noticed too.
    EXPECT_FALSE(fs::exists(user_dir() / "new folder"));
    fs::create_directories(dest.parent_path());
    EXPECT_EQ(ok("download_clip", {{"clipId", id(1)}, {"destPath", dest.string()}}), dest.string());
    EXPECT_EQ(read(dest), "rendered");

    // The old content is longer than the new, so a copy that didn't cut the file first would leave
    // a tail behind "rendered".
    write(dest, "older and longer content");
    ok("download_clip", {{"clipId", id(1)}, {"destPath", dest.string()}});
    EXPECT_EQ(read(dest), "rendered");

    // No rendered file: never set, or deleted since.
    add_clip(id(2), "Never rendered");
    EXPECT_EQ(failed("download_clip", {{"clipId", id(2)}, {"destPath", dest.string()}}),
              english("error.clipDownload.noFile"));
    // Only the file goes; the row still names it, so the command has to look on disk and not just
    // in the database.
    fs::remove(dir() / "clips" / video_id_ / (id(1) + ".mp4"));
    EXPECT_EQ(failed("download_clip", {{"clipId", id(1)}, {"destPath", dest.string()}}),
              english("error.clipDownload.noFile"));
    EXPECT_EQ(failed("download_clip", {{"clipId", id(9)}, {"destPath", dest.string()}}),
              english("error.notFound.clip"));

    // The direct call shows the technical text, which names the clip; the message shown to the
    // user doesn't.
    const auto direct = download::download_clip(*state_.db, id(2), dest.string());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().technical_text(), "not found: no rendered file for clip: " + id(2));
}

TEST_F(Downloads, DownloadClipsNamesFilesAfterTitlesWithoutReplacingAny) {
    rendered(id(1), "Intro", "one");
    rendered(id(2), "Intro", "two");
    add_clip(id(3), "No file");
    rendered(id(4), "Intro", "three");
    rendered(id(5), "What? Now.", "four");
    const fs::path dest = user_dir() / "downloads";
    fs::create_directories(dest);
    // Three clips share a title, and the one without a file stands between them. It is counted as
    // skipped and uses up no number, and the saved paths keep the order of the ids.
    const json answer = ok("download_clips", {{"clipIds", {id(1), id(2), id(3), id(4), id(5)}},
                                              {"destDir", dest.string()}});
    EXPECT_EQ(answer.dump(), json({{"saved",
                                    {(dest / "Intro.mp4").string(), (dest / "Intro (2).mp4").string(),
                                     (dest / "Intro (3).mp4").string(), (dest / "What Now.mp4").string()}},
                                   {"skipped", 1}})
                                 .dump());
    EXPECT_EQ(read(dest / "Intro.mp4"), "one");
    EXPECT_EQ(read(dest / "Intro (2).mp4"), "two");
    EXPECT_EQ(read(dest / "Intro (3).mp4"), "three");

    // A second download into the same folder keeps the first one's files.
    const json again = ok("download_clips", {{"clipIds", {id(2)}}, {"destDir", dest.string()}});
    // "Intro.mp4", "(2)" and "(3)" are taken by the first download, so the next free name is
    // number 4.
    EXPECT_EQ(again["saved"], json::array({(dest / "Intro (4).mp4").string()}));
    EXPECT_EQ(read(dest / "Intro.mp4"), "one");

    // One unknown clip fails the whole call before anything is copied.
    fs::remove_all(dest);
    // So does one that is not an id at all, refused where the list is read.
    for (const std::string& other : {id(9), std::string("../") + id(1)}) {
        // The good clip comes first, so a copy made before the whole list is checked would show.
        // The folder is missing as well, yet the clip error is the one reported.
        EXPECT_EQ(failed("download_clips", {{"clipIds", {id(1), other}}, {"destDir", dest.string()}}),
                  english("error.notFound.clip"))
            << other;
        EXPECT_FALSE(fs::exists(dest)) << other;
    }
}

TEST_F(Downloads, EveryNameTakenIsAnErrorAndNothingIsReplaced) {
    rendered(id(1), "Intro", "new");
    const fs::path dest = user_dir() / "downloads";
    write(dest / "Intro.mp4", "kept");
    // With the plain name before and the id name after, this fills all 100 candidates.
    for (int n = 2; n <= 99; ++n) write(dest / ("Intro (" + std::to_string(n) + ").mp4"), "kept");
    write(dest / ("Intro " + id(1) + ".mp4"), "kept");
    const auto r = download::download_clips(*state_.db, {*config::ids::ClipId::parse(id(1))}, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInput);
    // The message gives the first and last names tried, not all hundred.
    EXPECT_EQ(r.error().to_shown().message, i18n::Msg("error.clipDownload.noFreeName")
                                                 .with("name", "Intro.mp4")
                                                 .with("last", "Intro " + id(1) + ".mp4")
                                                 .with("folder", dest.string())
                                                 .render(i18n::Locale::En));
    for (const auto& entry : fs::directory_iterator(dest)) EXPECT_EQ(read(entry.path()), "kept") << entry.path();

    // A call that fails takes back what it saved before: its answer names
    // no file, and none is left.
    rendered(id(2), "Other", "other");
    // The order matters: "Other" has a free name and is saved, then "Intro" fails. The other way
    // round nothing would have been saved to take back.
    const auto both = download::download_clips(
        *state_.db, {*config::ids::ClipId::parse(id(2)), *config::ids::ClipId::parse(id(1))}, dest);
    ASSERT_FALSE(both);
    EXPECT_FALSE(fs::exists(dest / "Other.mp4"));
    // Just the 100 files from before, so no temporary file stays either.
    EXPECT_EQ(test::names_in(dest).size(), 100u);
}

TEST_F(Downloads, FilmstripOfThePreviewInTheVideosCacheFolder) {
    const fs::path preview = test::make_media({.seconds = 3.0, .width = 160, .height = 120, .audio = false});
    set_preview(preview);
    const json strip = ok("get_filmstrip", {{"videoId", video_id_}, {"intervalMs", 1000}, {"startMs", 0}, {"endMs", 2000}});
    EXPECT_EQ(strip["interval_ms"], 1000);
    EXPECT_EQ(strip["height"], 90);
    ASSERT_FALSE(strip["frames"].empty());
    // Frames are kept in a folder named after the video id.
    const fs::path folder = config::storage::FILMSTRIPS.path(dir()) / video_id_;
    for (const auto& frame : strip["frames"]) {
        const fs::path file = frame["path"].get<std::string>();
        EXPECT_EQ(file.parent_path(), folder);
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }

    for (const std::int64_t interval : {0, -1000}) {
        // Called directly to see the error's kind, which the router's reply text doesn't show.
        const auto r = filmstrip::get_filmstrip(dir(), *state_.db, *config::ids::VideoId::parse(video_id_), interval, 0,
                                                2000);
        ASSERT_FALSE(r) << interval;
        EXPECT_EQ(r.error().kind(), Error::Kind::InvalidInput) << interval;
        EXPECT_EQ(r.error().to_shown().message, english("error.filmstrip.interval")) << interval;
    }

    exec("UPDATE video SET local_path = NULL");
    EXPECT_EQ(failed("get_filmstrip", {{"videoId", video_id_}, {"intervalMs", 1000}, {"startMs", 0}, {"endMs", 2000}}),
              english("error.editor.previewMissing"));
    // The id becomes a folder name in the cache path, so text that isn't an id is refused. That
    // happens before the preview is looked up, as the different message shows.
    EXPECT_EQ(failed("get_filmstrip", {{"videoId", "../x"}, {"intervalMs", 1000}, {"startMs", 0}, {"endMs", 2000}}),
              english("error.notFound.video"));
}

}  // namespace
}  // namespace vorlane::commands
