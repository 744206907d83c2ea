/*
 * Checks where the storage buckets lie under a data folder, how bytes on disk are added up, and
 * which deletions are carried out or ignored. The bucket table is compared as text, while the
 * other tests build real trees in temporary folders and look at sizes or at what still exists.
 * Each test makes its own folders, so none depends on another having run.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/storage.h"
#include "support/testkit.h"

namespace vorlane::config::storage {
namespace {

// The stream is a temporary that closes at the end of its statement, so all n bytes are in the
// file before a test measures it.
void write_bytes(const fs::path& path, std::size_t n) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

TEST(StorageBuckets, NameTheirFoldersInTableOrder) {
    // Nothing is created under this path; the test only joins names to it.
    const fs::path data = "/d";
    std::vector<std::string> rows;
    for (const Bucket& b : BUCKETS)
        rows.push_back(std::string(b.name) + "=" + b.path(data).string() + (b.clearable ? " clear" : ""));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "filmstrips=/d/cache/filmstrips clear",
                        "audio=/d/cache/audio clear",
                        "export_tmp=/d/cache/export clear",
                        "calibrate_tmp=/d/artifacts/.calibrate clear",
                        "proxies=/d/cache/proxies",
                        "media=/d/cache/media",
                        "masters=/d/cache/masters",
                        "artifacts=/d/artifacts",
                        "clips=/d/clips",
                        "assets=/d/assets",
                        "library=/d/library",
                    }));
    // The clearable buckets are the four rows marked "clear" above, and the last of them closes
    // that group.
    ASSERT_EQ(CLEARABLE.size(), 4u);
    EXPECT_EQ(CLEARABLE.back().name, "calibrate_tmp");
}

TEST(StorageSize, CountsRegularFilesAtAnyDepthButNoLinks) {
    test::ScopedDataDir data;
    const fs::path dir = data.data_dir() / "cache";
    EXPECT_EQ(dir_size(dir), 0u);  // missing
    fs::create_directories(dir);
    EXPECT_EQ(dir_size(dir), 0u);  // empty

    write_bytes(dir / "a.bin", 10);
    write_bytes(dir / "x" / "y" / "z" / "b.bin", 32);
    test::TempDir outside("vorlane-outside");
    write_bytes(outside / "big.bin", 5000);
    fs::create_symlink(outside / "big.bin", dir / "link-to-file");
    fs::create_directory_symlink(outside.path(), dir / "link-to-dir");
    // 10 + 32 = 42: neither the 5000 bytes behind the two links nor the size of the links
    // themselves may be added.
    EXPECT_EQ(dir_size(dir), 42u);

    // Deep trees walk without recursion.
    fs::path deep = dir / "deep";
    for (int i = 0; i < 200; ++i) deep /= "d";
    write_bytes(deep / "c.bin", 8);
    EXPECT_EQ(dir_size(dir), 50u);
}

TEST(StorageSize, DatabaseFilesAddUp) {
    test::ScopedDataDir data;
    EXPECT_EQ(database_size(data.data_dir()), 0u);
    write_bytes(data.data_dir() / "vorlane.db", 4096);
    EXPECT_EQ(database_size(data.data_dir()), 4096u);
    write_bytes(data.data_dir() / "vorlane.db-wal", 100);
    write_bytes(data.data_dir() / "vorlane.db-shm", 7);
    // Left out of the sum: 4096 + 100 + 7 = 4203.
    write_bytes(data.data_dir() / "other.db", 1000);
    EXPECT_EQ(database_size(data.data_dir()), 4203u);
}

TEST(StorageRemove, DeletesOnlyInsideTheRoot) {
    test::TempDir base("vorlane-remove");
    const fs::path root = base / "b";
    write_bytes(root / "c" / "deep" / "f", 1);
    write_bytes(base / "bc" / "f", 1);       // a sibling whose name begins like the root
    write_bytes(base / "other" / "f", 1);
    fs::create_directory_symlink(base / "other", root / "escape");

    // Comparing the paths as plain strings would take "bc" for something inside "b".
    remove_dir_under(root, base / "bc");
    EXPECT_TRUE(fs::exists(base / "bc" / "f"));

    // The root itself, ways out through "..", a way through a link, an empty path and a relative
    // one. Both files are checked after each, as a wrongly accepted path could remove either.
    for (const fs::path& refused : {root, fs::path(root.string() + "/"), root / ".." / "other",
                                    root / "c" / ".." / ".." / "other", root / "escape" / "f",
                                    fs::path(), fs::path("c"), base / "other"}) {
        remove_dir_under(root, refused);
        EXPECT_TRUE(fs::exists(base / "other" / "f")) << refused;
        EXPECT_TRUE(fs::exists(root / "c" / "deep" / "f")) << refused;
    }

    // A link inside the root goes, as a link; what it points to stays.
    remove_dir_under(root, root / "escape");
    // symlink_status looks at the link itself, where exists on the path alone would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "escape")));
    EXPECT_TRUE(fs::exists(base / "other" / "f"));

    remove_dir_under(root, root / "missing");  // nothing to do, nothing reported
    remove_dir_under(root, root / "c");
    EXPECT_FALSE(fs::exists(root / "c"));
    EXPECT_TRUE(fs::exists(root));
}

TEST(StorageRemove, ClearsACacheBucket) {
    test::ScopedDataDir data;
    const fs::path audio = AUDIO.path(data.data_dir());
    write_bytes(audio / "v" / "audio.wav", 64);
    EXPECT_EQ(dir_size(audio), 64u);
    remove_dir_under(data.data_dir(), audio);
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_EQ(dir_size(audio), 0u);
}

}  // namespace
}  // namespace vorlane::config::storage
