/*
 * Checks the on-disk artifact store: where files land, how JSON and raw bytes are read and
 * written, and how temporary files become final ones. The artifact root is process-wide state that
 * keeps its first value, so the fixture resets it around each test and points it into its own data
 * folder. Path and read or write tests build checked ids, let the store make a path below that
 * root, and compare the bytes on disk with literals. The temporary-file tests mostly work in
 * folders of their own: create beside a target, write, then publish, discard or drop. Between
 * those steps they change the folder, the target or the temporary name, to pin what may and may
 * not be touched.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/artifacts.h"
#include "config/ids.h"
#include "json/record.h"
#include "support/testkit.h"

namespace vorlane::config::artifacts::testing {

// Small records standing in for the analysis records.
struct Item {
    std::string name;
    std::int64_t n = 0;
    // Lets a record read back be compared whole with the one written, also inside a vector or an
    // optional.
    bool operator==(const Item&) const = default;
};

// Reads only "version", 0 when absent, like the transcript's stamp.
struct Stamp {
    std::uint32_t version = 0;
};

}  // namespace vorlane::config::artifacts::testing

namespace vorlane::json {
// Neither field is marked defaulted, so a document lacking "n" fails to read instead of giving 0.
// DamagedFilesAreErrorsOfTheirKind relies on that.
template <>
struct Record<config::artifacts::testing::Item> {
    using S = config::artifacts::testing::Item;
    static constexpr std::string_view name = "Item";
    // The order here is the order of the keys in the written text: Item{"x", 1} becomes
    // {"name":"x","n":1}. The byte comparisons below break if the fields are swapped.
    static constexpr auto fields = std::make_tuple(field("name", &S::name), field("n", &S::n));
};
// With its one field defaulted, this reads any object, with or without a version. Keys it doesn't
// name, such as "language" and "segments", are passed over.
template <>
struct Record<config::artifacts::testing::Stamp> {
    using S = config::artifacts::testing::Stamp;
    static constexpr std::string_view name = "Stamp";
    static constexpr auto fields = std::make_tuple(field("version", &S::version, defaulted));
};
}  // namespace vorlane::json

namespace vorlane::config::artifacts::testing {
namespace {

using vorlane::test::names_in;
using vorlane::test::read_file;

// Lower-case on purpose of comparison: the same text is parsed into an id and then expected
// unchanged as a folder name.
constexpr const char* kVideo = "0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f405162";
constexpr const char* kJob = "a1b2c3d4-e5f6-4789-8abc-def012345678";

// Dereferences without a check, which holds because kVideo is a well-formed UUID; the same goes
// for job() and kJob.
VideoId video() { return *VideoId::parse(kVideo); }
JobId job() { return *JobId::parse(kJob); }

// Writes straight to the path, without the store's temporary file and rename, so a test can plant
// damaged or foreign content. An existing file is truncated and keeps its inode and permission
// bits, which the temporary-file tests depend on.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Gives each test a root inside its own data folder. The member data_ is constructed before SetUp
// and destroyed after TearDown, so the folder outlives the time the root points at it.
class Artifacts : public ::testing::Test {
protected:
    // The reset has to come first: set_root keeps the first root it is given, so a value left from
    // before would win over this one.
    void SetUp() override {
        reset_root_for_testing();
        set_root(data_.data_dir() / "artifacts");
    }
    void TearDown() override { reset_root_for_testing(); }

    // Joined by hand instead of asking the store, so expected paths don't come from the code under
    // test.
    fs::path root_path() const { return data_.data_dir() / "artifacts"; }

    test::ScopedDataDir data_;
};

// SetUp has already set the root, so the second call must change nothing; the paths below still
// start at root_path().
TEST_F(Artifacts, LayOutVideoAndJobFiles) {
    set_root("/elsewhere");  // the first root stays
    EXPECT_EQ(path(video(), ArtifactKind::Shots), root_path() / kVideo / "shots.json");
    EXPECT_EQ(job_dir(video(), job()), root_path() / kVideo / "jobs" / kJob);
    EXPECT_EQ(job_path(video(), job(), ArtifactKind::EditPlan),
              root_path() / kVideo / "jobs" / kJob / "editplan.json");

    // Indexed by the numeric value of ArtifactKind, so the order must follow the enum: code 0 is
    // transcript.json, code 5 peaks.bin, code 8 editplan.json. Reordering the enum fails here.
    const char* names[] = {"transcript.json", "shots.json",      "faces.json",
                           "active_speaker.json", "diarize.json", "peaks.bin",
                           "peaks.json",      "candidates.json", "editplan.json"};
    for (std::uint8_t code = 0; code < 9; ++code)
        EXPECT_EQ(file_name(static_cast<ArtifactKind>(code)), names[code]);
}

TEST_F(Artifacts, RefuseIdsThatAreNotUuids) {
    // Covers empty text, path steps, an absolute path, wrong lengths (35 and 37 characters instead
    // of 36), a slash or newline in place of a dash, and a letter that isn't hexadecimal.
    const std::string bad_ids[] = {"",
                                   "..",
                                   "../other",
                                   "/etc",
                                   "42",
                                   "0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f40516",    // one short
                                   "0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f4051620",  // one long
                                   "0b7e4c1a/5f2d-4e8b-9a3c-1d2e3f405162",
                                   "0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f40516g",
                                   "0b7e4c1a-5f2d-4e8b-9a3c\n1d2e3f405162"};
    // The path functions take only checked ids; the check is the refusal.
    for (const std::string& id : bad_ids) {
        auto video = VideoId::parse(id);
        ASSERT_FALSE(video) << id;
        EXPECT_TRUE(video.error().is(Error::Kind::NotFound));
        EXPECT_TRUE(video.error().text().starts_with("Video not found: ")) << video.error().text();
        // Matters for the last id, which holds a newline: the message must not carry it through
        // and split into two lines.
        EXPECT_EQ(video.error().text().find('\n'), std::string::npos);

        auto job = JobId::parse(id);
        ASSERT_FALSE(job) << id;
        EXPECT_TRUE(job.error().text().starts_with("Job not found: ")) << job.error().text();
    }
    EXPECT_FALSE(fs::exists(root_path()));  // nothing was created anywhere
    // Upper-case hexadecimal digits count as a UUID too.
    EXPECT_TRUE(ids::is_uuid("0B7E4C1A-5F2D-4E8B-9A3C-1D2E3F405162"));
}

TEST_F(Artifacts, MissingFilesReadAsNothingAndWritesMakeTheFolders) {
    // The result has two layers. The outer one says whether reading went wrong, the inner optional
    // whether there was a file, so an absent file is a success holding nullopt.
    auto none = read_json<Item>(video(), ArtifactKind::Shots);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_FALSE(exists(video(), ArtifactKind::Shots));

    // No folder exists yet, so the write has to create the root and the video folder itself. The
    // quotes in the name check escaping, the -3 a signed number.
    ASSERT_TRUE(write_json(video(), ArtifactKind::Shots, Item{"a \"b\"", -3}));
    EXPECT_EQ(read_file(root_path() / kVideo / "shots.json"), R"({"name":"a \"b\"","n":-3})");
    EXPECT_TRUE(exists(video(), ArtifactKind::Shots));
    EXPECT_EQ(*read_json<Item>(video(), ArtifactKind::Shots), (Item{"a \"b\"", -3}));

    const std::vector<Item> items = {{"x", 1}, {"y", 2}};
    ASSERT_TRUE(job_write_json(video(), job(), ArtifactKind::Candidates, items));
    EXPECT_EQ(read_file(job_path(video(), job(), ArtifactKind::Candidates)),
              R"([{"name":"x","n":1},{"name":"y","n":2}])");
    EXPECT_TRUE(job_exists(video(), job(), ArtifactKind::Candidates));
    EXPECT_EQ(*job_read_json<std::vector<Item>>(video(), job(), ArtifactKind::Candidates), items);
    // The job folder exists by now, but this file doesn't; that still reads as nothing, not as an
    // error.
    EXPECT_EQ(*job_read_json<std::vector<Item>>(video(), job(), ArtifactKind::EditPlan), std::nullopt);
}

TEST_F(Artifacts, DamagedFilesAreErrorsOfTheirKind) {
    const fs::path file = path(video(), ArtifactKind::Faces);
    struct Case {
        std::string bytes;
        Error::Kind kind;
    };
    // Text that is valid UTF-8 but doesn't fit the record is a Json error, the empty file
    // included. A byte that can't occur in UTF-8 is reported as Io instead.
    const Case cases[] = {
        {"", Error::Kind::Json},
        {R"({"name":"x","n":)", Error::Kind::Json},      // truncated
        {R"({"name":"x"})", Error::Kind::Json},          // missing key
        {R"({"name":"x","n":"1"})", Error::Kind::Json},  // mistyped
        {R"({"name":"x","n":1} x)", Error::Kind::Json},  // trailing text
        {"{\"name\":\"\xff\",\"n\":1}", Error::Kind::Io},  // not UTF-8
    };
    for (const Case& c : cases) {
        put(file, c.bytes);
        auto read = read_json_at<Item>(file);
        ASSERT_FALSE(read) << c.bytes;
        EXPECT_EQ(read.error().kind(), c.kind) << c.bytes << ": " << read.error().technical_text();
    }

    // The file from the last case must go first, since a folder can't be created where a regular
    // file stands.
    fs::remove(file);
    fs::create_directories(file);  // a folder where the file should be
    // A folder at the path counts as existing, so the read that follows can't pass it off as a
    // missing artifact and has to report Io.
    EXPECT_TRUE(exists(video(), ArtifactKind::Faces));
    auto read = read_json<Item>(video(), ArtifactKind::Faces);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(Error::Kind::Io));
}

TEST_F(Artifacts, VersionStampDefaultsToZero) {
    const fs::path file = path(video(), ArtifactKind::Transcript);
    put(file, R"({"language":"en","segments":[]})");
    // The outer star opens the result and the arrow goes through the optional, so both the read
    // and the presence of the file are assumed here.
    EXPECT_EQ((*read_json<Stamp>(video(), ArtifactKind::Transcript))->version, 0u);
    put(file, R"({"version":1,"language":"en","segments":[]})");
    EXPECT_EQ((*read_json<Stamp>(video(), ArtifactKind::Transcript))->version, 1u);
}

TEST_F(Artifacts, WritesReplaceWholeFilesAndLeaveNoTemporaries) {
    const fs::path file = path(video(), ArtifactKind::Peaks);
    // The old content is 10003 bytes, far longer than the new. Writing over it in place without
    // truncating would leave a tail of spaces and "old" behind the JSON.
    put(file, std::string(10000, ' ') + "old");
    const auto before = names_in(file.parent_path());
    ASSERT_TRUE(write_json_at(file, Item{"new", 1}));
    EXPECT_EQ(read_file(file), R"({"name":"new","n":1})");
    EXPECT_EQ(names_in(file.parent_path()), before);

    // peaks.bin and other binary files take the same road.
    const fs::path bin = path(video(), ArtifactKind::PeaksBin);
    // The length is given because the first byte is zero; built from the literal alone, the string
    // would stop there and be empty.
    const std::string bytes("\x00\x01\xff\x7f", 4);
    ASSERT_TRUE(write_bytes_at(bin, bytes));
    EXPECT_EQ(read_file(bin), bytes);

    // A write that fails leaves what stood there and no temporary file.
    const fs::path blocked = path(video(), ArtifactKind::Diarize);
    // A folder that isn't empty can't be replaced by renaming a file onto it, which forces the
    // failure at the end of the write.
    fs::create_directories(blocked / "inside");
    auto failed = write_json_at(blocked, Item{"x", 1});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Error::Kind::Io));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // diarize.json in this list is the blocking folder. A temporary file left by the failed write
    // would show up as an extra name.
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"diarize.json", "peaks.bin", "peaks.json"}));
}

TEST_F(Artifacts, WriteIntoAReadOnlyFolderIsAnIoError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    const fs::path dir = video_dir(video());
    fs::create_directories(dir);
    // Without the write bit no new name can be made in the folder, so the write already fails when
    // it needs its temporary file.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto failed = write_json(video(), ArtifactKind::Shots, Item{});
    // Restored before the assertions, because a failing ASSERT returns at once and would leave a
    // folder whose contents can't be deleted at cleanup.
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Error::Kind::Io));
}

TEST_F(Artifacts, RemovalsSucceedOnMissingThings) {
    // Nothing has been written yet, not even the root folder, and both removals still report
    // success.
    EXPECT_TRUE(remove(video(), ArtifactKind::Diarize));
    EXPECT_TRUE(remove_dir(video()));

    ASSERT_TRUE(write_json(video(), ArtifactKind::Diarize, Item{}));
    ASSERT_TRUE(job_write_json(video(), job(), ArtifactKind::EditPlan, std::vector<Item>{}));
    EXPECT_TRUE(remove(video(), ArtifactKind::Diarize));
    EXPECT_FALSE(exists(video(), ArtifactKind::Diarize));
    // Removing a video's artifact leaves the files of its jobs alone; remove_dir further down
    // takes the whole video folder but not the root.
    EXPECT_TRUE(job_exists(video(), job(), ArtifactKind::EditPlan));

    EXPECT_TRUE(remove_dir(video()));
    EXPECT_FALSE(fs::exists(root_path() / kVideo));
    EXPECT_TRUE(fs::exists(root_path()));
}

TEST_F(Artifacts, RemoveDirTakesALinkNotWhatItPointsTo) {
    test::TempDir outside("vorlane-outside");
    put(outside / "keep.txt", "keep");
    fs::create_directories(root_path());
    fs::create_directory_symlink(outside.path(), root_path() / kVideo);
    EXPECT_TRUE(remove_dir(video()));
    // symlink_status looks at the link itself. A plain exists would follow it and judge the folder
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_path() / kVideo)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

// Temporary names are short whatever the target's name is, hidden, keep an
// extension a tool may read its format from, and differ per attempt.
TEST_F(Artifacts, TemporaryNamesFitBesideTheLongestNames) {
    test::TempDir dir("vorlane-names");
    std::string cjk;
    for (int i = 0; i < 80; ++i) cjk += "\u5b57";
    // The first target is 255 bytes long, the usual limit for one file name, so anything added to
    // it would not fit. The second has 80 characters of three bytes each plus ".mp4", 244 bytes,
    // which shows that bytes count and not characters.
    const struct {
        std::string target;
        std::string suffix;
    } cases[] = {
        {std::string(251, 'a') + ".mp4", ".mp4"},
        {cjk + ".mp4", ".mp4"},
        {"clip.mp4", ".mp4"},
        {"peaks.bin", ".bin"},
        {"no extension", ""},
        {std::string(200, 'b') + "." + std::string(40, 'c'), ""},  // no format's extension
    };
    for (const auto& c : cases) {
        const std::string name = temporary_name(dir / c.target);
        EXPECT_TRUE(name.starts_with(temporary_prefix(dir / c.target))) << name;
        EXPECT_TRUE(name.starts_with(".vl-")) << name;
        EXPECT_TRUE(name.ends_with(".tmp" + c.suffix)) << name;
        // The same bound holds for the 255-byte target and for "clip.mp4", as the target's name
        // isn't copied into the temporary one.
        EXPECT_LE(name.size(), 57u) << name;
        EXPECT_TRUE(is_temporary_name(name)) << name;
        EXPECT_NE(temporary_name(dir / c.target), name);
        // Making and publishing a real file shows that the file system accepts the names, beyond
        // the checks on their shape.
        auto made = TempFile::create_beside(dir / c.target);
        ASSERT_TRUE(made) << made.error().technical_text();
        ASSERT_TRUE(made->write("whole"));
        ASSERT_TRUE(made->publish()) << c.target.size();
        EXPECT_EQ(read_file(dir / c.target), "whole");
    }
    // A suffix passed in takes the place of the target's extension and follows ".tmp" directly, so
    // a numbering pattern survives unchanged.
    EXPECT_TRUE(temporary_name(dir / "f.jpg", "-%05d.jpg").ends_with(".tmp-%05d.jpg"));
    // The second name has another shape, and the third has the prefix but too few characters
    // before ".tmp"; neither may be taken for a temporary file.
    for (const char* other : {"clip.mp4", ".clip.tmp-0123456789ab.mp4", ".vl-0123.tmp", "notes.txt"})
        EXPECT_FALSE(is_temporary_name(other)) << other;
}

TEST_F(Artifacts, TempFilesAreNewPerAttemptAndOnlyPublishTouchesTheTarget) {
    test::TempDir dir("vorlane-temp");
    const fs::path target = dir / "clip.mp4";
    put(target, "old");

    auto first = TempFile::create_beside(target);
    auto second = TempFile::create_beside(target);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), dir.path());
    EXPECT_EQ(first->path().extension(), ".mp4");
    // The file exists, empty, as soon as create_beside returns, and the target still has its old
    // content.
    EXPECT_EQ(read_file(first->path()), "");
    EXPECT_EQ(read_file(target), "old");

    // A survivor of an earlier attempt writing into its own file never
    // reaches what a later attempt publishes.
    put(first->path(), "half-written");
    // Written by path, as an outside tool would. put keeps the inode, so publish still finds the
    // file it made; a file renamed over the name would be refused, as
    // APublishRenamesOnlyTheFileItMade shows.
    put(second->path(), "complete");
    // Copied before discard, so the check afterwards doesn't depend on what path() returns by
    // then.
    const fs::path survivor = first->path();
    ASSERT_TRUE(second->publish());
    EXPECT_EQ(read_file(target), "complete");
    first->discard();
    EXPECT_FALSE(fs::exists(survivor));

    // Dropped without publishing: removed, the target untouched.
    fs::path dropped;
    {
        // The inner scope ends the object's life, so its destructor does the removal that is
        // checked after the brace.
        auto third = TempFile::create_beside(target);
        ASSERT_TRUE(third);
        dropped = third->path();
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mp4"});

    // A replaced regular file leaves its permission bits to the new one.
    ::chmod(target.c_str(), 0604);
    // 0604 is a mode that a new file wouldn't get by default, so finding it after the publish
    // means it was taken from the replaced file.
    auto kept = TempFile::create_beside(target);
    ASSERT_TRUE(kept && kept->write("private"));
    ASSERT_TRUE(kept->publish());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type from st_mode and leaves the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    EXPECT_EQ(read_file(target), "private");

    // A link at the target is replaced as a link, its destination kept.
    test::TempDir outside("vorlane-outside");
    put(outside / "keep.txt", "keep");
    ::chmod((outside / "keep.txt").c_str(), 0600);
    fs::remove(target);
    fs::create_symlink(outside / "keep.txt", target);
    auto fourth = TempFile::create_beside(target);
    ASSERT_TRUE(fourth);
    put(fourth->path(), "new");
    ASSERT_TRUE(fourth->publish());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

    // The parent folder must already exist; unlike write_json, create_beside doesn't make it.
    EXPECT_FALSE(TempFile::create_beside(dir / "missing" / "x.mp4"));
}

// A replacement has the replaced file's bits from the moment it exists, not
// only once it is renamed into place; a file a tool writes also has the
// owner's read and write while the tool works (and only those more).
TEST_F(Artifacts, ATemporaryFileHasItsFinalBitsFromItsCreation) {
    test::TempDir dir("vorlane-modes");
    const fs::path target = dir / "clip.mp4";
    // With Writer::Own the temporary file has exactly the replaced bits. With Writer::Tool it has
    // them with 0600 added: 0444 becomes 0644, 0040 becomes 0640, and 0604 stays as it is. After
    // the publish the mode is the replaced one in both cases.
    const struct {
        mode_t replaced;
        Writer writer;
        mode_t while_written;
    } cases[] = {
        {0600, Writer::Own, 0600},  {0640, Writer::Own, 0640},  {0666, Writer::Own, 0666},
        {0444, Writer::Own, 0444},  {0604, Writer::Tool, 0604}, {0444, Writer::Tool, 0644},
        {0040, Writer::Tool, 0640},
    };
    for (const auto& c : cases) {
        // The mode is printed in decimal: a trace of "292 tool" means 0444, "384 own" means 0600.
        SCOPED_TRACE(std::to_string(c.replaced) + (c.writer == Writer::Tool ? " tool" : " own"));
        put(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), c.replaced), 0);
        auto temp = TempFile::create_beside(target, Record::No, c.writer);
        ASSERT_TRUE(temp) << temp.error().technical_text();
        struct stat info {};
        ASSERT_EQ(::stat(temp->path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.while_written);
        if (c.writer == Writer::Tool) {
            // A tool opens the file again through the descriptor it is
            // handed, as a child does with /dev/fd/N.
            const std::string handed = "/dev/fd/" + std::to_string(temp->fd());
            struct stat through {};
            ASSERT_EQ(::stat(handed.c_str(), &through), 0) << handed;
            // The same inode shows that the descriptor and the temporary name lead to one file.
            EXPECT_EQ(through.st_ino, info.st_ino);
            // Opening again checks the permission bits afresh, so a mode of 0444 would refuse an
            // ordinary user here. That is why a tool's file needs the owner's bits for a while.
            std::ofstream(handed) << "new";
        } else {
            // This must also work at 0444. Permissions are checked when a file is opened, so a
            // descriptor opened for writing at creation keeps working without a write bit.
            ASSERT_TRUE(temp->write("new"));
        }
        ASSERT_TRUE(temp->publish());
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.replaced);
        ::chmod(target.c_str(), 0600);
        // The owner gets access back before this read, since 0040 wouldn't allow it. The next
        // round's put needs it as well, to open the target for writing.
        EXPECT_EQ(read_file(target), "new");
    }
}

// Made and published in the folder that was opened when the file was made,
// also when the folder's path leads elsewhere by then.
TEST_F(Artifacts, ATemporaryFileStaysInTheFolderItWasMadeIn) {
    test::TempDir dir("vorlane-moved");
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    fs::create_directory_symlink(dir / "first", dir / "link");
    auto temp = TempFile::create_beside(dir / "link" / "clip.mp4");
    ASSERT_TRUE(temp);
    // Removes the link and not the folder behind it. Once the link leads to "second", a publish
    // that resolved the path again would put clip.mp4 there.
    fs::remove(dir / "link");
    fs::create_directory_symlink(dir / "second", dir / "link");
    ASSERT_TRUE(temp->write("whole"));
    ASSERT_TRUE(temp->publish());
    EXPECT_EQ(names_in(dir / "first"), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(names_in(dir / "second"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir / "first" / "clip.mp4"), "whole");
}

// Another program renames something over the temporary name (a link, a
// file of its own) or removes it before the publish: nothing is renamed,
// what stands at the name is left as it is, and the publish fails as the
// caller's doing, naming the target. A folder deleted meanwhile is the I/O
// error "no such file" naming it. Both ways of publishing check.
TEST_F(Artifacts, APublishRenamesOnlyTheFileItMade) {
    test::TempDir dir("vorlane-swapped");
    const fs::path target = dir / "clip.mp4";
    const fs::path victim = dir / "victim.txt";
    put(victim, "keep");
    const struct {
        std::string what;
        std::function<void(const fs::path&)> act;
        // Whether something should still stand at the temporary name after the TempFile is gone:
        // true for the two swaps, false where the file was removed.
        bool left;
    } cases[] = {
        {"a link renamed over it",
         [&](const fs::path& name) {
             // Built under another name and then renamed, so the temporary name changes hands in
             // one step, without a moment in which it is free.
             fs::create_symlink(victim, dir / "swap");
             fs::rename(dir / "swap", name);
         },
         true},
        {"a file renamed over it",
         [&](const fs::path& name) {
             put(dir / "swap", "theirs");
             fs::rename(dir / "swap", name);
         },
         true},
        {"removed", [&](const fs::path& name) { fs::remove(name); }, false},
    };
    for (const bool no_replace : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + (no_replace ? ", no replace" : ""));
            // Held in an optional so that reset() can run the destructor at a chosen point, before
            // the checks on what is left.
            std::optional<TempFile> temp;
            {
                auto made = TempFile::create_beside(target);
                ASSERT_TRUE(made) << made.error().technical_text();
                temp.emplace(std::move(*made));
            }
            ASSERT_TRUE(temp->write("mine"));
            const fs::path name = temp->path();
            c.act(name);
            std::optional<Error> failed;
            if (no_replace) {
                if (auto r = temp->publish_new({target}); !r) failed = std::move(r).error();
            } else if (auto r = temp->publish(); !r) {
                failed = std::move(r).error();
            }
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->kind(), Error::Kind::InvalidInput);
            EXPECT_NE(failed->to_shown().message.find(target.string()), std::string::npos) << failed->to_shown().message;
            // Cleaning up after the failed publish is part of the test: the destructor must not
            // delete what now stands at the name, since that isn't its file.
            temp.reset();
            // No target existed beforehand, so anything here, even a link whose destination is
            // missing, would mean that the foreign entry was renamed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            EXPECT_EQ(read_file(victim), "keep");
            EXPECT_EQ(fs::exists(fs::symlink_status(name)), c.left) << "what stands at the name is not ours";
            // Clears the name for the next round; removing a name that is already gone is no
            // error.
            fs::remove(name);
        }
    }

    fs::create_directories(dir / "gone");
    auto temp = TempFile::create_beside(dir / "gone" / "clip.mp4");
    ASSERT_TRUE(temp && temp->write("mine"));
    fs::remove_all(dir / "gone");
    const auto published = temp->publish();
    ASSERT_FALSE(published);
    // Stops here if the error isn't an I/O error, since the next line goes through this pointer.
    ASSERT_NE(published.error().io_error(), nullptr);
    EXPECT_EQ(published.error().io_error()->os_code, ENOENT);
    EXPECT_NE(published.error().technical_text().find((dir / "gone").string()), std::string::npos);
}

// Only temporary names of that very target go; a user's file, another
// target's temporary files and folders stay.
TEST_F(Artifacts, LeftoversOfEarlierAttemptsGoAndNothingElse) {
    test::TempDir dir("vorlane-leftovers");
    const fs::path target = dir / "v.audio.wav";
    put(target, "whole");
    auto temp = TempFile::create_beside(target);
    ASSERT_TRUE(temp);
    // Belongs to a TempFile that is still alive. remove_leftovers takes it all the same, so it has
    // to run before an attempt makes its own file for that target.
    const std::string made = temp->path().filename().string();
    const std::string mine = temporary_name(target);
    const std::string head = temporary_prefix(target);
    // The third name is put together by hand to spell out the form that matches: the target's
    // prefix, twelve characters, ".tmp", then the target's extension.
    const std::vector<std::string> leftovers = {made, mine, head + "zz00zz00zz00.tmp.wav"};
    const std::vector<std::string> kept = {
        temporary_name(dir / "v.peaks.wav"),      // another target
        head + "zz00zz00zz0.tmp.wav",             // 11 characters
        head + "ZZ00ZZ00ZZ00.tmp.wav",            // not our alphabet
        head + "zz00zz00zz00.tmp.mp4",            // another extension
        head + "zz00zz00zz00.tmp.wav.old",        // more after it
        head.substr(1) + "zz00zz00zz00.tmp.wav",  // no leading dot
        ".v.audio.tmp-zz00zz00zz00.wav",          // the user's own
        "notes.txt",
    };
    for (const auto& name : leftovers) put(dir / name, "part");
    for (const auto& name : kept) put(dir / name, "keep");
    // The name fits in every part, so being a folder is the one thing that saves it.
    fs::create_directory(dir / (head + "aaaaaaaaaaaa.tmp.wav"));

    remove_leftovers(target);
    std::vector<std::string> expected = kept;
    expected.push_back(head + "aaaaaaaaaaaa.tmp.wav");
    expected.push_back("v.audio.wav");
    // Sorted because the comparison is by position and the names made at run time fall anywhere in
    // the order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(target), "whole");
    // A missing folder is no error.
    remove_leftovers(dir / "missing" / "x.wav");
}

// Recorded temporary files: while their writer runs the record is held and
// stays; what an ended instance recorded is removed at the next start, and
// only when it is a temporary file.
TEST_F(Artifacts, UnfinishedFilesOfAnEndedInstanceAreRemovedAndNothingElse) {
    test::TempDir dir("vorlane-unfinished");
    const fs::path records = dir / "writes";
    const fs::path user = dir / "user";
    fs::create_directories(user);
    set_records_root(records);
    auto live = TempFile::create_beside(user / "export.mp4", Record::Yes);
    ASSERT_TRUE(live);
    ASSERT_EQ(names_in(records).size(), 1u);
    // A record holds the path of the temporary file as plain text and nothing more, which is why
    // the test can write records of its own with put.
    EXPECT_EQ(read_file(records / names_in(records)[0]), live->path().string());

    // What an ended instance left: records nobody holds.
    const fs::path dead = user / temporary_name(user / "old.mp4");
    put(dead, "half a clip");
    put(user / "mine.mp4", "the user's own");
    put(user / "linked.mp4", "the user's own too");
    // The name passes as a temporary one, but it is a link. Neither the link nor the file it
    // points to may be removed.
    const fs::path link = user / temporary_name(user / "link.mp4");
    fs::create_symlink(user / "linked.mp4", link);
    put(records / "aaaaaaaaaaaa.write", dead.string());
    put(records / "bbbbbbbbbbbb.write", (user / "mine.mp4").string());
    put(records / "cccccccccccc.write", link.string());
    put(records / "dddddddddddd.write", "");
    put(records / "notes.txt", "not a record");

    // Counts removed files, not records: of the four records nobody holds, just the one naming a
    // regular temporary file leads to a removal.
    EXPECT_EQ(remove_unfinished(records), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(read_file(user / "mine.mp4"), "the user's own");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(user / "linked.mp4"), "the user's own too");
    EXPECT_TRUE(fs::exists(live->path()));
    // Six names stood here before the call. The four records without a holder are gone, also those
    // whose file was spared, so they aren't looked at again at a later start.
    EXPECT_EQ(names_in(records).size(), 2u) << "the live record and the note stay";

    // Published or dropped, a record goes with its file.
    ASSERT_TRUE(live->write("whole"));
    ASSERT_TRUE(live->publish());
    auto dropped = TempFile::create_beside(user / "dropped.mp4", Record::Yes);
    ASSERT_TRUE(dropped);
    dropped->discard();
    EXPECT_EQ(names_in(records), std::vector<std::string>{"notes.txt"});
    // The records root is process-wide as well and would otherwise point into a folder that is
    // deleted when this test ends.
    set_records_root({});
}

// Uses no fixture, because SetUp would set the root whose absence is being tested.
TEST(ArtifactsRootUnset, StopsTheProcess) {
    // In this style the child process starts the test program anew and runs this test from its
    // beginning, so the reset below also takes place in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reset_root_for_testing();
    const char* message = "artifacts root not set — call config::artifacts::set_root at startup";
    EXPECT_DEATH((void)path(video(), ArtifactKind::Shots), message);
    EXPECT_DEATH((void)exists(video(), ArtifactKind::Shots), message);
    // The deleting call must stop too, before it can work out a folder to remove from an unset
    // root.
    EXPECT_DEATH((void)remove_dir(video()), message);
}

}  // namespace
}  // namespace vorlane::config::artifacts::testing
