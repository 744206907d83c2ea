// The rule for paths a command writes on the user's behalf, and the copies
// and writes that follow it: only the destination ever changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "config/user_path.h"
#include "support/testkit.h"

namespace vorlane::config {
namespace {

using vorlane::test::names_in;
using vorlane::test::read_file;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class UserPath : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_.data_dir() / "artifacts");
        std::ofstream(data_.data_dir() / "vorlane.db") << "the database";
        fs::create_directories(dir() / "a folder.mp4");
        std::ofstream(dir() / "victim.txt") << "keep me";
        std::ofstream(dir() / "mine.mp4") << "old";
        fs::create_symlink(dir() / "victim.txt", dir() / "link.mp4");
        fs::create_symlink(dir() / "nowhere.txt", dir() / "dangling.mp4");
    }
    const fs::path& dir() const { return tmp_.path(); }
    vorlane::test::TempDir tmp_;
    vorlane::test::ScopedDataDir data_;
};

TEST_F(UserPath, DestinationsOutsideTheRuleAreRefusedWithAClearMessage) {
    const std::string d = dir().string();
    const std::string own = data_.data_dir().string();
    fs::create_directory_symlink(data_.data_dir(), dir() / "own");
    const struct {
        std::string path;
        std::string says;
    } refused[] = {
        {"", "can't save to"},
        {"rel/x.mp4", "can't save to"},
        {"../../etc/passwd", "can't save to"},
        {"x.mp4", "can't save to"},
        {d + "/victim.txt" + std::string(1, '\0') + ".mp4", "can't save to"},  // would write victim.txt
        {d + "/line\nbreak.mp4", "can't save to"},
        {d + "/tab\t.mp4", "can't save to"},
        {d + "/del\x7f.mp4", "can't save to"},
        {d + "/c1\xc2\x85.mp4", "can't save to"},  // U+0085
        {d + "/", "can't save to"},
        {d + "/link.mp4", "is a link to another place"},
        {d + "/dangling.mp4", "is a link to another place"},
        {d + "/a folder.mp4", "is a folder or a special file"},
        {"/dev/null", "is a folder or a special file"},
        {d + "/" + std::string(256, 'n'), "is too long"},
        {d + "/" + std::string(256, 'f') + "/x.mp4", "is too long"},
        {d + "/" + std::string(4096, 'p'), "is too long"},
        {d + "/missing/x.mp4", "doesn't exist"},
        {d + "/victim.txt/x.mp4", "doesn't exist"},  // the "folder" is a file
        // The application's own folder, reached in any way.
        {own + "/vorlane.db", "keeps its own files"},
        {own + "/artifacts/x.json", "keeps its own files"},
        {own + "/../com.bexal.vorlane/new.mp4", "keeps its own files"},
        {d + "/own/vorlane.db", "keeps its own files"},
        {d + "/own/artifacts/../vorlane.db", "keeps its own files"},
        {"/proc/self/root" + own + "/vorlane.db", "keeps its own files"},
        // The kernel's own file systems.
        {"/proc/x.mp4", "can't save to"},
        {"/proc/self/x.mp4", "can't save to"},
        {"/sys/x.mp4", "can't save to"},
    };
    for (const auto& c : refused) {
        const auto checked = user_path::open_written(c.path);
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().kind(), Error::Kind::InvalidInput) << c.path;
        const std::string shown = checked.error().to_shown().message;
        EXPECT_THAT(shown, HasSubstr(c.says)) << c.path;
        // The message never carries the control characters themselves.
        EXPECT_FALSE(user_path::has_control(shown)) << c.path;
    }
    // A 1 MB path is quoted by its beginning only.
    const auto huge = user_path::open_written(std::string(1 << 20, 'a'));
    ASSERT_FALSE(huge);
    EXPECT_LT(huge.error().to_shown().message.size(), 1000u);

    EXPECT_EQ(read_file(dir() / "victim.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir() / "link.mp4"));
    // The same for a folder that files are saved into.
    for (const fs::path& folder : {data_.data_dir(), data_.data_dir() / "artifacts", dir() / "own", fs::path("/proc/self")}) {
        const auto checked = user_path::folder(folder.string());
        ASSERT_FALSE(checked) << folder;
        EXPECT_EQ(checked.error().kind(), Error::Kind::InvalidInput) << folder;
    }
    EXPECT_TRUE(user_path::folder(d));
    EXPECT_TRUE(user_path::folder(data_.xdg_data_home().string())) << "the folder above the application's is the user's";

    // A new name in an existing folder and an existing regular file pass,
    // also with characters that are only unusual.
    for (const std::string& ok : {d + "/new.mp4", d + "/mine.mp4", d + "/é ‘quoted’ $x *?.mp4", d + "/a folder.mp4/in.mp4",
                                  (data_.xdg_data_home() / "beside.mp4").string()})
        EXPECT_TRUE(user_path::open_written(ok)) << ok;
}

TEST_F(UserPath, ReadPathsAreRefusedAtANul) {
    EXPECT_TRUE(user_path::read((dir() / "victim.txt").string()));
    const auto cut = user_path::read((dir() / "victim.txt").string() + std::string(1, '\0') + "x");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), Error::Kind::InvalidInput);
}

TEST_F(UserPath, WritesAndCopiesReplaceOnlyTheDestination) {
    // A file under the name an older part-file scheme used is the user's own.
    std::ofstream(dir() / "mine.part.mp4") << "theirs";
    ::chmod((dir() / "mine.mp4").c_str(), 0600);
    ASSERT_TRUE(user_path::write_file(dir() / "mine.mp4", "new text"));
    EXPECT_EQ(read_file(dir() / "mine.mp4"), "new text");
    struct stat info {};
    ASSERT_EQ(::stat((dir() / "mine.mp4").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a private file stays private";
    EXPECT_EQ(read_file(dir() / "mine.part.mp4"), "theirs");

    EXPECT_EQ(user_path::copy_new(dir() / "victim.txt", {dir() / "copy.mp4"}), dir() / "copy.mp4");
    EXPECT_EQ(read_file(dir() / "copy.mp4"), "keep me");
    // Without replacing, an entry that is there (a file, or a link) stays;
    // the first free name of several is taken.
    const auto again = user_path::copy_new(dir() / "mine.mp4", {dir() / "copy.mp4"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().io_error()->kind, IoKind::AlreadyExists);
    EXPECT_EQ(read_file(dir() / "copy.mp4"), "keep me");
    EXPECT_FALSE(user_path::copy_new(dir() / "mine.mp4", {dir() / "dangling.mp4"}));
    EXPECT_FALSE(fs::exists(dir() / "nowhere.txt"));
    EXPECT_EQ(user_path::copy_new(dir() / "mine.mp4", {dir() / "copy.mp4", dir() / "dangling.mp4", dir() / "copy2.mp4"}),
              dir() / "copy2.mp4");
    EXPECT_EQ(read_file(dir() / "copy2.mp4"), "new text");
    ASSERT_TRUE(user_path::copy_file(dir() / "mine.mp4", dir() / "copy.mp4"));
    EXPECT_EQ(read_file(dir() / "copy.mp4"), "new text");

    // A copy whose source cannot be read leaves nothing behind.
    EXPECT_FALSE(user_path::copy_file(dir() / "absent.mp4", dir() / "copy3.mp4"));
    EXPECT_FALSE(user_path::copy_new(dir() / "absent.mp4", {dir() / "copy3.mp4"}));
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a folder.mp4", "copy.mp4", "copy2.mp4", "dangling.mp4",
                                                        "link.mp4", "mine.mp4", "mine.part.mp4", "victim.txt"}));

    // A name of 255 bytes, the most there is, takes a temporary name too.
    const fs::path longest = dir() / (std::string(251, 'x') + ".mp4");
    ASSERT_TRUE(user_path::write_file(longest, "long")) << user_path::write_file(longest, "long").error().technical_text();
    EXPECT_EQ(read_file(longest), "long");
}

}  // namespace
}  // namespace vorlane::config
