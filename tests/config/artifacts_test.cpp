#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
    bool operator==(const Item&) const = default;
};

// Reads only "version", 0 when absent, like the transcript's stamp.
struct Stamp {
    std::uint32_t version = 0;
};

}  // namespace vorlane::config::artifacts::testing

namespace vorlane::json {
template <>
struct Record<config::artifacts::testing::Item> {
    using S = config::artifacts::testing::Item;
    static constexpr std::string_view name = "Item";
    static constexpr auto fields = std::make_tuple(field("name", &S::name), field("n", &S::n));
};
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

constexpr const char* kVideo = "0b7e4c1a-5f2d-4e8b-9a3c-1d2e3f405162";
constexpr const char* kJob = "a1b2c3d4-e5f6-4789-8abc-def012345678";

VideoId video() { return *VideoId::parse(kVideo); }
JobId job() { return *JobId::parse(kJob); }

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class Artifacts : public ::testing::Test {
protected:
    void SetUp() override {
        reset_root_for_testing();
        set_root(data_.data_dir() / "artifacts");
    }
    void TearDown() override { reset_root_for_testing(); }

    fs::path root_path() const { return data_.data_dir() / "artifacts"; }

    test::ScopedDataDir data_;
};

TEST_F(Artifacts, LayOutVideoAndJobFiles) {
    set_root("/elsewhere");  // the first root stays
    EXPECT_EQ(path(video(), ArtifactKind::Shots), root_path() / kVideo / "shots.json");
    EXPECT_EQ(job_dir(video(), job()), root_path() / kVideo / "jobs" / kJob);
    EXPECT_EQ(job_path(video(), job(), ArtifactKind::EditPlan),
              root_path() / kVideo / "jobs" / kJob / "editplan.json");

    const char* names[] = {"transcript.json", "shots.json",      "faces.json",
                           "active_speaker.json", "diarize.json", "peaks.bin",
                           "peaks.json",      "candidates.json", "editplan.json"};
    for (std::uint8_t code = 0; code < 9; ++code)
        EXPECT_EQ(file_name(static_cast<ArtifactKind>(code)), names[code]);
}

TEST_F(Artifacts, RefuseIdsThatAreNotUuids) {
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
        EXPECT_EQ(video.error().text().find('\n'), std::string::npos);

        auto job = JobId::parse(id);
        ASSERT_FALSE(job) << id;
        EXPECT_TRUE(job.error().text().starts_with("Job not found: ")) << job.error().text();
    }
    EXPECT_FALSE(fs::exists(root_path()));  // nothing was created anywhere
    EXPECT_TRUE(ids::is_uuid("0B7E4C1A-5F2D-4E8B-9A3C-1D2E3F405162"));
}

TEST_F(Artifacts, MissingFilesReadAsNothingAndWritesMakeTheFolders) {
    auto none = read_json<Item>(video(), ArtifactKind::Shots);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_FALSE(exists(video(), ArtifactKind::Shots));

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
    EXPECT_EQ(*job_read_json<std::vector<Item>>(video(), job(), ArtifactKind::EditPlan), std::nullopt);
}

TEST_F(Artifacts, DamagedFilesAreErrorsOfTheirKind) {
    const fs::path file = path(video(), ArtifactKind::Faces);
    struct Case {
        std::string bytes;
        Error::Kind kind;
    };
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

    fs::remove(file);
    fs::create_directories(file);  // a folder where the file should be
    EXPECT_TRUE(exists(video(), ArtifactKind::Faces));
    auto read = read_json<Item>(video(), ArtifactKind::Faces);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(Error::Kind::Io));
}

TEST_F(Artifacts, VersionStampDefaultsToZero) {
    const fs::path file = path(video(), ArtifactKind::Transcript);
    put(file, R"({"language":"en","segments":[]})");
    EXPECT_EQ((*read_json<Stamp>(video(), ArtifactKind::Transcript))->version, 0u);
    put(file, R"({"version":1,"language":"en","segments":[]})");
    EXPECT_EQ((*read_json<Stamp>(video(), ArtifactKind::Transcript))->version, 1u);
}

TEST_F(Artifacts, WritesReplaceWholeFilesAndLeaveNoTemporaries) {
    const fs::path file = path(video(), ArtifactKind::Peaks);
    put(file, std::string(10000, ' ') + "old");
    const auto before = names_in(file.parent_path());
    ASSERT_TRUE(write_json_at(file, Item{"new", 1}));
    EXPECT_EQ(read_file(file), R"({"name":"new","n":1})");
    EXPECT_EQ(names_in(file.parent_path()), before);

    // peaks.bin and other binary files take the same road.
    const fs::path bin = path(video(), ArtifactKind::PeaksBin);
    const std::string bytes("\x00\x01\xff\x7f", 4);
    ASSERT_TRUE(write_bytes_at(bin, bytes));
    EXPECT_EQ(read_file(bin), bytes);

    // A write that fails leaves what stood there and no temporary file.
    const fs::path blocked = path(video(), ArtifactKind::Diarize);
    fs::create_directories(blocked / "inside");
    auto failed = write_json_at(blocked, Item{"x", 1});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Error::Kind::Io));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"diarize.json", "peaks.bin", "peaks.json"}));
}

TEST_F(Artifacts, WriteIntoAReadOnlyFolderIsAnIoError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    const fs::path dir = video_dir(video());
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto failed = write_json(video(), ArtifactKind::Shots, Item{});
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Error::Kind::Io));
}

TEST_F(Artifacts, RemovalsSucceedOnMissingThings) {
    EXPECT_TRUE(remove(video(), ArtifactKind::Diarize));
    EXPECT_TRUE(remove_dir(video()));

    ASSERT_TRUE(write_json(video(), ArtifactKind::Diarize, Item{}));
    ASSERT_TRUE(job_write_json(video(), job(), ArtifactKind::EditPlan, std::vector<Item>{}));
    EXPECT_TRUE(remove(video(), ArtifactKind::Diarize));
    EXPECT_FALSE(exists(video(), ArtifactKind::Diarize));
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
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_path() / kVideo)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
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
    EXPECT_EQ(read_file(first->path()), "");
    EXPECT_EQ(read_file(target), "old");

    // A survivor of an earlier attempt writing into its own file never
    // reaches what a later attempt publishes.
    put(first->path(), "half-written");
    put(second->path(), "complete");
    const fs::path survivor = first->path();
    ASSERT_TRUE(second->publish());
    EXPECT_EQ(read_file(target), "complete");
    first->discard();
    EXPECT_FALSE(fs::exists(survivor));

    // Dropped without publishing: removed, the target untouched.
    fs::path dropped;
    {
        auto third = TempFile::create_beside(target);
        ASSERT_TRUE(third);
        dropped = third->path();
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mp4"});

    // A link at the target is replaced as a link, its destination kept.
    test::TempDir outside("vorlane-outside");
    put(outside / "keep.txt", "keep");
    fs::remove(target);
    fs::create_symlink(outside / "keep.txt", target);
    auto fourth = TempFile::create_beside(target);
    ASSERT_TRUE(fourth);
    put(fourth->path(), "new");
    ASSERT_TRUE(fourth->publish());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

    EXPECT_FALSE(TempFile::create_beside(dir / "missing" / "x.mp4"));
}

// Only names the two temporary patterns give for that very target go; a
// user's file, another target's temporaries and folders stay.
TEST_F(Artifacts, LeftoversOfEarlierAttemptsGoAndNothingElse) {
    test::TempDir dir("vorlane-leftovers");
    const fs::path target = dir / "v.audio.wav";
    put(target, "whole");
    // Real names of both writers, made by them.
    auto temp = TempFile::create_beside(target);
    ASSERT_TRUE(temp);
    const std::string made = temp->path().filename().string();
    const std::vector<std::string> leftovers = {made, ".v.audio.wav.tmp-4242-0-123456", ".v.audio.tmp-zz00zz00zz00.wav"};
    const std::vector<std::string> kept = {
        "v.audio.wav.tmp-4242-0-1",         // no leading dot
        ".v.audio.tmp-zz00zz00zz0.wav",     // 11 characters
        ".v.audio.tmp-ZZ00ZZ00ZZ00.wav",    // not our alphabet
        ".v.audio.tmp-zz00zz00zz00.mp4",    // another extension
        ".v.peaks.tmp-zz00zz00zz00.wav",    // another target
        ".v.audio.wav.tmp-4242-0",          // two numbers
        ".v.audio.wav.tmp-4242-0-12x",      // not a number
        ".v.audio.wav.tmp-my-notes-here",   // words
        "notes.txt",
    };
    for (const auto& name : leftovers) put(dir / name, "part");
    for (const auto& name : kept) put(dir / name, "keep");
    fs::create_directory(dir / ".v.audio.tmp-aaaaaaaaaaaa.wav");

    remove_leftovers(target);
    std::vector<std::string> expected = kept;
    expected.push_back(".v.audio.tmp-aaaaaaaaaaaa.wav");
    expected.push_back("v.audio.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(target), "whole");
    // A missing folder is no error.
    remove_leftovers(dir / "missing" / "x.wav");
}

TEST(ArtifactsRootUnset, StopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reset_root_for_testing();
    const char* message = "artifacts root not set — call config::artifacts::set_root at startup";
    EXPECT_DEATH((void)path(video(), ArtifactKind::Shots), message);
    EXPECT_DEATH((void)exists(video(), ArtifactKind::Shots), message);
    EXPECT_DEATH((void)remove_dir(video()), message);
}

}  // namespace
}  // namespace vorlane::config::artifacts::testing
