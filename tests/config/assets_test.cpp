/*
 * Checks where the application finds its assets, bundled tools and data folder, using temporary
 * folders and scoped environment variables in place of a real installation. The assets root is
 * process-wide and keeps its first value, so tests that set one clear it before and after with
 * reset_root_for_testing(). Path helpers, tool lookup and child environments are all derived from
 * that root. The manifest tests need no root: they cover parsing, the choice of required files,
 * and the list built from the embedded manifest.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/assets.h"
#include "config/data_dir.h"
#include "support/testkit.h"

namespace vorlane::config::assets {
namespace {

using test::ScopedEnv;

// Missing parent folders are created first, since an output stream cannot create them. The
// temporary stream closes at the end of its statement, so the text is written before chmod sets
// the exact mode, whatever the umask.
void write_file(const fs::path& path, const std::string& text, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

class AssetTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A root left by an earlier test would win over the one set next, so it is cleared first.
        reset_root_for_testing();
        set_root(data_.data_dir() / "assets");
    }
    void TearDown() override { reset_root_for_testing(); }

    fs::path root_path() const { return data_.data_dir() / "assets"; }

    // Constructed before SetUp and destroyed after TearDown, so the root never outlives the data
    // folder it points into.
    test::ScopedDataDir data_;
};

TEST_F(AssetTree, FirstRootWinsAndPathsHangBelowIt) {
    // SetUp has already set a root, so this later call must change nothing.
    set_root("/somewhere/else");
    EXPECT_EQ(root(), root_path());
    EXPECT_EQ(model("w600k_mbf.onnx"), root_path() / "models" / "w600k_mbf.onnx");
    EXPECT_EQ(fonts_dir(), root_path() / "fonts");
}

TEST_F(AssetTree, ToolsComeFromTheTreeThenFromPath) {
    test::TempDir system_bin("vorlane-system-bin");
    write_file(system_bin / "ffmpeg", "#!/bin/sh\n", true);
    write_file(system_bin / "ffprobe", "#!/bin/sh\n", false);  // not executable: never taken
    // The search has to get past a relative entry and an empty one (between the two colons) before
    // it reaches the only usable folder.
    ScopedEnv path("PATH", "relative-dir::" + system_bin.path().string());

    EXPECT_EQ(bin("ffmpeg"), system_bin / "ffmpeg");
    // Nothing usable anywhere: the expected place in the tree, so that
    // starting it fails naming that place.
    EXPECT_EQ(bin("ffprobe"), root_path() / "bin" / "ffprobe");
    EXPECT_EQ(bin("vorlane-no-such-tool"), root_path() / "bin" / "vorlane-no-such-tool");

    // The same name was just found on PATH. Once the tree has its own copy the answer changes, so
    // the tree is searched first and an earlier result is not kept.
    write_file(root_path() / "bin" / "ffmpeg", "#!/bin/sh\n", true);
    EXPECT_EQ(bin("ffmpeg"), root_path() / "bin" / "ffmpeg");
}

// Needs both tools installed in one of the three folders below, as nothing is put into the tree.
TEST_F(AssetTree, DebianToolsAreFoundOnTheSystemPath) {
    ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        const fs::path found = bin(tool);
        EXPECT_TRUE(found.is_absolute()) << found;
        EXPECT_EQ(found.filename(), tool);
        // The fallback path ends in the tool's name too, so this is the check that tells a real
        // find from the fallback.
        EXPECT_NE(found.parent_path(), root_path() / "bin");
    }
}

TEST_F(AssetTree, BundledEnvironmentSetsDenoDirAndLeavesPathAlone) {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // A tool in bin that never passed verification must not be found by name.
    fs::create_directories(root_path() / "bin");
    std::ofstream(root_path() / "bin" / "ffmpeg") << "#!/bin/sh\n";
    fs::permissions(root_path() / "bin" / "ffmpeg", fs::perms(0755));
    EnvOverrides first, second;
    with_bundled_path(first);
    // Two separate maps filled in turn must match: the first call leaves nothing behind that
    // alters the second.
    with_bundled_path(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.count("PATH"), 0u);
    EXPECT_EQ(first.at("DENO_DIR"), (root_path() / "deno-cache").string());
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");  // our own environment untouched
    // Holds only if DENO_DIR is unset in the environment the tests are started from.
    EXPECT_EQ(std::getenv("DENO_DIR"), nullptr);

    // Anything with an env member will do for this form of the call, and entries already in it are
    // kept.
    struct Command {
        EnvOverrides env;
    } command;
    command.env["KEEP"] = "me";
    with_bundled_path(command);
    EXPECT_EQ(command.env.at("KEEP"), "me");
    EXPECT_EQ(command.env.at("DENO_DIR"), first.at("DENO_DIR"));
}

TEST(AssetRootWithColon, LeavesPathAsInherited) {
    test::TempDir dir("vorlane-colon");
    reset_root_for_testing();
    // A colon separates PATH entries, so a folder with one in its name cannot be listed there.
    // DENO_DIR holds a single path and takes the name unchanged.
    set_root(dir / "odd:name");
    EnvOverrides env;
    with_bundled_path(env);
    EXPECT_EQ(env.count("PATH"), 0u);
    EXPECT_EQ(env.at("DENO_DIR"), (dir / "odd:name" / "deno-cache").string());
    reset_root_for_testing();
}

TEST(AssetRootUnset, StopsTheProcess) {
    // This style runs the test binary again for each death check, and the child repeats the test
    // from its start, including the reset below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reset_root_for_testing();
    // EXPECT_DEATH matches a regular expression, hence the escaped parentheses.
    const char* message = "assets root not initialized — call config::assets::set_root\\(\\) at startup";
    EXPECT_DEATH(bin("ffmpeg"), message);
    EXPECT_DEATH(model("x"), message);
    EXPECT_DEATH(fonts_dir(), message);
    EnvOverrides env;
    EXPECT_DEATH(with_bundled_path(env), message);
}

TEST(AssetBaseUrl, DropsTrailingSlashesOnly) {
    // An empty optional in value leaves the variable unset; in want it means that there is no
    // override.
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> want;
    };
    // Slashes are stripped before the test for emptiness: "//" loses both and then counts as
    // unset. In the padded case the last character is a space, so the slash before it stays.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"http://127.0.0.1:8080/assets", "http://127.0.0.1:8080/assets"},
        {"http://127.0.0.1:8080/assets/", "http://127.0.0.1:8080/assets"},
        {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
        {" http://h/ ", " http://h/ "},  // white space is kept
        {"http://h/\xff", std::nullopt},  // not UTF-8
    };
    for (const Case& c : cases) {
        ScopedEnv env("VORLANE_ASSET_BASE_URL", c.value);
        EXPECT_EQ(asset_base_url_override(), c.want) << (c.value ? *c.value : "unset");
    }
}

// Selection is decided by the path here, so size and digest are fillers, the digest at the 64
// characters of a hex SHA-256.
ManifestFile file(std::string path) { return ManifestFile{std::move(path), 1, std::string(64, 'a')}; }

TEST(RequiredAssets, KeepsTheRequiredGroupsMappedInOrder) {
    Manifest manifest;
    manifest.files = {
        file("README.md"),
        file("common/models/w600k_mbf.onnx"),
        file("common/models"),                  // two parts only
        file("common/models/"),                 // no rest
        file("macos-aarch64/bin/ffmpeg"),       // not required here
        file("common/unknown/thing.bin"),       // folder outside the mapping
        file("macos-shared/whisper-coreml/enc.mlmodelc/weights/weight.bin"),
        file("common/fonts/Inter-Bold.ttf"),
        file("common/images/../../escape.jpg"),  // would leave its folder
        file("common/sfx/a//b.wav"),
        file("linux-x86_64/llama-libs/libllama.so"),
        file("common/footage/coding-01.mp4"),
    };
    // The result follows the manifest's order, not this one: the macos-shared file comes out ahead
    // of the common font listed after it.
    const std::string_view groups[] = {"common", "macos-shared", "linux-x86_64"};
    const auto list = select_required(manifest, groups);
    std::vector<std::string> dests;
    for (const auto& a : list) dests.push_back(a.dest.string());
    // The group is dropped and the folder mapped, so macos-shared/whisper-coreml/enc.mlmodelc/...
    // lands under models/. The path with an empty part, a//b.wav, is left out like the one with
    // "..".
    EXPECT_EQ(dests, (std::vector<std::string>{
                         "models/w600k_mbf.onnx",
                         "models/enc.mlmodelc/weights/weight.bin",
                         "fonts/Inter-Bold.ttf",
                         "llama-libs/libllama.so",
                         "footage/coding-01.mp4",
                     }));
    EXPECT_EQ(list[0].file, manifest.files[1]);
}

TEST(RequiredAssets, ManifestReaderIsStrictAboutItsThreeKeys) {
    // Unknown keys are skipped at both levels, and the order of the known ones does not matter.
    auto ok = parse_manifest(
        R"({"schemaVersion":1,"extra":[1],"files":[{"sha256":"ab","size":12,"path":"common/sfx/pop.wav","x":null}]})");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->files.size(), 1u);
    EXPECT_EQ(ok->files[0], (ManifestFile{"common/sfx/pop.wav", 12, "ab"}));

    // Each text breaks one expectation: valid JSON, an object at the top, a files array, objects
    // inside it, all three keys present, a whole non-negative size, a string path.
    for (const char* bad : {
             "",
             "[]",
             R"({"groups":{}})",
             R"({"files":{}})",
             R"({"files":[{"path":"a","size":1}]})",
             R"({"files":[{"path":"a","size":-1,"sha256":"x"}]})",
             R"({"files":[{"path":"a","size":1.5,"sha256":"x"}]})",
             R"({"files":[{"path":1,"size":1,"sha256":"x"}]})",
             R"({"files":[1]})",
         }) {
        EXPECT_FALSE(parse_manifest(bad)) << bad;
    }
}

TEST(RequiredAssets, EmbeddedManifestGivesTheLinuxDownloads) {
    const auto groups = required_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], "common");
    EXPECT_EQ(groups[1], "linux-x86_64");

    const auto& list = required_assets();
    EXPECT_EQ(&list, &required_assets());  // computed once
    // Tied to the embedded manifest and to the folder counts below: 8 + 43 + 15 + 7 + 6 + 31 =
    // 110. Changing its files means changing both.
    ASSERT_EQ(list.size(), 110u);

    std::map<std::string, int> per_folder;
    std::set<std::string> dests;
    for (const auto& a : list) {
        per_folder[a.dest.begin()->string()]++;
        dests.insert(a.dest.string());
        EXPECT_EQ(a.file.sha256.size(), 64u) << a.file.path;
    }
    // Two files with one destination would overwrite each other, and the set would then be smaller
    // than the list.
    EXPECT_EQ(dests.size(), list.size());
    EXPECT_EQ(per_folder, (std::map<std::string, int>{
                              {"models", 8}, {"fonts", 43}, {"images", 15},
                              {"songs", 7}, {"sfx", 6}, {"footage", 31}}));
    EXPECT_TRUE(dests.count("models/ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_TRUE(dests.count("sfx/censor-beep.wav"));
    EXPECT_TRUE(dests.count("images/autumn-02.jpg"));
    EXPECT_TRUE(dests.count("fonts/Anton.ttf"));
}

TEST(DataDir, FollowsXdgDataHome) {
    {
        test::ScopedDataDir data;
        auto dir = data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, data.data_dir());
    }
    ScopedEnv home("HOME", "/home/someone");
    // Unset, empty and relative values all fall back to the folder under HOME; the XDG rules have
    // relative paths ignored.
    for (const std::optional<std::string>& xdg : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("relative/share")}) {
        ScopedEnv env("XDG_DATA_HOME", xdg);
        auto dir = data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, fs::path("/home/someone/.local/share/com.bexal.vorlane"));
    }
}

}  // namespace
}  // namespace vorlane::config::assets
