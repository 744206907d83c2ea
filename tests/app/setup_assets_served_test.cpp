// The set-up step's asset check through the executable in serve mode, as
// the page drives it (assets_status, download_assets, the closing
// "assets://progress" event), on the embedded manifest of this build: a user
// without an asset host who has placed nothing, some or all of the models,
// and one whose http asset host cannot give the files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "config/assets.h"
#include "served.h"

namespace vorlane::app::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The manifest's files the application cannot work without: its models.
std::vector<std::string> model_files() {
    std::vector<std::string> out;
    for (const auto& asset : config::assets::required_assets())
        if (*asset.dest.begin() == "models") out.push_back(asset.dest.generic_string());
    return out;
}

class SetupAssetsServed : public ::testing::Test {
protected:
    // Presses the step's button once and answers the closing event.
    json check(const Served& served, EventStream& events) {
        EXPECT_EQ(served.ok("download_assets", json::object()), nullptr);
        const auto closing = events.wait_for_ended("assets://progress", ++checks_);
        EXPECT_TRUE(closing) << "no closing event";
        return closing.value_or(json::object());
    }

    // The files the status lists as missing, split into the needed ones and
    // the others, each mapped to the full path it names.
    static std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> missing(const json& status) {
        std::map<std::string, std::string> needed, optional;
        for (const json& m : status.value("missing", json::array()))
            (m.value("needed", false) ? needed : optional)[m.value("file", "")] = m.value("path", "");
        return {needed, optional};
    }

    // The text the page shows for a failed check, with what every one says.
    static std::string failure_text(const json& closing) {
        EXPECT_EQ(closing.value("status", ""), "failed") << closing.dump();
        EXPECT_EQ(closing.value("place_files", false), true) << "the page offers Check again, not a resume";
        const json error = closing.value("error", json::object());
        EXPECT_EQ(error.value("support", true), false);
        const std::string message = error.value("message", "");
        EXPECT_THAT(message, Not(HasSubstr("VORLANE_ASSET_BASE_URL")));
        EXPECT_THAT(message, Not(HasSubstr("the download again")));
        EXPECT_THAT(message, Not(HasSubstr("internet connection")));
        EXPECT_THAT(message, HasSubstr("check again"));
        return message;
    }

    static void place(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "the user's own " << file.filename().string();
    }

    vorlane::test::TempDir tmp_;
    std::size_t checks_ = 0;
};

// Without an asset host the status names every file with its full path
// before anything is pressed; each check counts every needed file still
// missing, and once the models are in place the step is done, whatever
// fonts and library media are missing.
TEST_F(SetupAssetsServed, WithoutAnAssetHostEachCheckCountsTheMissingModelsAndTheModelsCompleteTheStep) {
    Served served(tmp_.path(), {{"VORLANE_ASSET_BASE_URL", std::nullopt}});
    const fs::path root = served.data_dir() / "assets";
    const std::vector<std::string> models = model_files();
    ASSERT_EQ(models.size(), 8u);
    const std::size_t total = config::assets::required_assets().size();

    const json before = served.ok("assets_status", json::object());
    EXPECT_EQ(before.value("source", ""), "none");
    EXPECT_EQ(before.value("root", ""), root.string());
    const auto [needed, optional] = missing(before);
    ASSERT_EQ(needed.size(), models.size()) << before.dump();
    for (const std::string& model : models) EXPECT_EQ(needed.at(model), (root / model).string());
    EXPECT_EQ(needed.size() + optional.size(), total);
    for (const auto& [file, path] : optional) EXPECT_EQ(path, (root / file).string());

    EventStream events(served);
    // Nothing placed: one check names the count of all eight.
    std::string message = failure_text(check(served, events));
    EXPECT_THAT(message, HasSubstr("no asset host"));
    EXPECT_THAT(message, HasSubstr("Files still missing: 8."));
    EXPECT_THAT(message, HasSubstr(root.string()));

    // Five placed: listed as found before the check, taken by it; the
    // check counts the three left, and the status lists exactly them.
    for (std::size_t i = 0; i < 5; ++i) place(root / models[i]);
    const json found = served.ok("assets_status", json::object());
    std::size_t placed = 0;
    for (const json& m : found["missing"]) placed += m.value("placed", false) ? 1 : 0;
    EXPECT_EQ(placed, 5u);
    message = failure_text(check(served, events));
    EXPECT_THAT(message, HasSubstr("Files still missing: 3."));
    const auto [left, left_optional] = missing(served.ok("assets_status", json::object()));
    EXPECT_EQ(left.size(), 3u);
    for (std::size_t i = 5; i < models.size(); ++i) EXPECT_TRUE(left.contains(models[i])) << models[i];
    EXPECT_EQ(left_optional.size(), optional.size());

    // All placed: the check completes the step; fonts and library media are
    // still listed, none of them needed.
    for (std::size_t i = 5; i < models.size(); ++i) place(root / models[i]);
    const json done = check(served, events);
    EXPECT_EQ(done.value("status", ""), "completed") << done.dump();
    const json after = served.ok("assets_status", json::object());
    EXPECT_EQ(after.value("ready", true), false);
    const auto [none, rest] = missing(after);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(rest.size(), total - models.size());
    EXPECT_EQ(served.stop(), 0);
}

// An http asset host (here one that never answers) cannot give files this
// build pins no digest for: one check counts every needed file and asks
// nothing of the host, and the message does not name its address.
TEST_F(SetupAssetsServed, AnHttpHostThatCannotGiveTheFilesIsCountedInOneCheck) {
    const std::string host = "http://127.0.0.1:9/assets";
    Served served(tmp_.path(), {{"VORLANE_ASSET_BASE_URL", host}});
    const fs::path root = served.data_dir() / "assets";
    const json before = served.ok("assets_status", json::object());
    EXPECT_EQ(before.value("source", ""), "host");
    const std::size_t needed = missing(before).first.size();
    ASSERT_EQ(needed, model_files().size());

    EventStream events(served);
    place(root / model_files().front());
    const std::string message = failure_text(check(served, events));
    EXPECT_THAT(message, HasSubstr("Files still missing: " + std::to_string(needed - 1) + "."));
    EXPECT_THAT(message, HasSubstr(root.string()));
    EXPECT_THAT(message, Not(HasSubstr("127.0.0.1:9")));
    EXPECT_EQ(missing(served.ok("assets_status", json::object())).first.size(), needed - 1);
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace vorlane::app::test
