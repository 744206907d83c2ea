// What the application trusts, through the bridge as the page calls it: an
// update verifies only with the key built into the program (a key written
// into the database is ignored), the installation id goes to the service
// API's server only, an API key holding a control character is refused in
// every language and never reaches a request, and yt-dlp finds nothing of
// the asset tree's bin folder by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "bridge_fixture.h"
#include "clients/api/api.h"
#include "config/assets.h"
#include "store/app_setting.h"
#include "store/credentials.h"
#include "support/memory_credentials.h"
#include "support/minisign_keys.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using vorlane::test::ScopedEnv;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Trust : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        store::credentials::install(credentials_);
    }
    void TearDown() override {
        store::credentials::install(nullptr);
        BridgeFixture::TearDown();
    }

    // A call that the command refuses: its status and error object.
    std::pair<int, json> refused(const std::string& command, const json& args) {
        auto res = client_->Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + bridge_->token()}},
                                 args.dump(), "application/json");
        if (!res) return {0, nullptr};
        return {res->status, json::parse(res->body, nullptr, false)};
    }

    // The update log once the install thread has written its outcome.
    std::string install_outcome() {
        const fs::path log = data_.data_dir() / "update.log";
        const bool ended = vorlane::test::eventually(
            [&] {
                const std::string text = read_text(log);
                return text.find("] install failed: ") != std::string::npos ||
                       text.find("] installed; restarting") != std::string::npos;
            },
            vorlane::test::kHangGuard, std::chrono::milliseconds(25));
        if (!ended) ADD_FAILURE() << "the install never ended: " << read_text(log);
        return read_text(log);
    }

    std::shared_ptr<vorlane::test::MemoryCredentials> credentials_ = std::make_shared<vorlane::test::MemoryCredentials>();
    ScopedEnv no_env_key_{"VORLANE_OPENAI_API_KEY", std::nullopt};
};

// An update service on the loopback address offering one release, and a
// package host that records the installation header it is sent.
struct UpdateService {
    UpdateService() {
        service.server().Get(R"(/updates/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            check_ids.push_back(req.get_header_value("X-Vorlane-Install"));
            res.set_content(release.dump(), "application/json");
        });
        auto package_route = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            package_ids.push_back(req.get_header_value("X-Vorlane-Install"));
            res.set_content(std::string(package.begin(), package.end()), "application/octet-stream");
        };
        service.server().Get("/pkg", package_route);
        elsewhere.server().Get("/pkg", package_route);
        service.start();
        elsewhere.start();
    }
    void offer(std::string url, const vorlane::test::KeyPair& keys) {
        std::lock_guard lock(mutex);
        // Not an executable: even a package that passed the signature check
        // would be refused at the install step, so the running test binary is
        // never replaced whatever the outcome.
        const std::string text = "a package signed with a key of the database";
        package.assign(text.begin(), text.end());
        release = {{"version", "999.0.0"}, {"notes", "Signed elsewhere."}, {"url", std::move(url)},
                   {"signature", keys.sign(package)}};
    }

    vorlane::test::LoopbackServer service, elsewhere;
    std::mutex mutex;
    json release;
    std::vector<std::uint8_t> package;
    std::vector<std::string> check_ids, package_ids;
};

TEST_F(Trust, AKeyStoredInTheDatabaseNeverVerifiesAnUpdate) {
    UpdateService updates;
    ScopedEnv base(std::string(clients::api::kBaseUrlVariable), updates.service.base_url());
    const vorlane::test::KeyPair keys;
    ASSERT_TRUE(store::app_setting::set(*state_.db, "update_public_key", keys.public_line()));
    updates.offer(updates.service.base_url() + "/pkg", keys);

    EXPECT_EQ(invoke("check_for_update", json::object())["version"], "999.0.0");
    EXPECT_TRUE(invoke("install_update", json::object()).is_null());
    const std::string log = install_outcome();
    EXPECT_THAT(log, HasSubstr("] install failed: update Signature failed: "));
    EXPECT_THAT(log, Not(HasSubstr("update Install failed")));
}

TEST_F(Trust, TheInstallationIdGoesOnlyToTheServiceApi) {
    UpdateService updates;
    ScopedEnv base(std::string(clients::api::kBaseUrlVariable), updates.service.base_url());
    const vorlane::test::KeyPair keys;
    // Another server: another host name and port on this machine.
    updates.offer("http://localhost:" + std::to_string(updates.elsewhere.port()) + "/pkg", keys);

    EXPECT_EQ(invoke("check_for_update", json::object())["version"], "999.0.0");
    EXPECT_TRUE(invoke("install_update", json::object()).is_null());
    install_outcome();
    const std::string id = *store::app_setting::install_id(*state_.db);
    std::lock_guard lock(updates.mutex);
    EXPECT_EQ(updates.check_ids, std::vector<std::string>{id});
    ASSERT_EQ(updates.package_ids.size(), 1u);  // the package was fetched, without the id
    EXPECT_EQ(updates.package_ids[0], "");
}

TEST_F(Trust, AnApiKeyWithAControlCharacterIsRefusedInEveryLanguage) {
    for (const i18n::Locale locale : i18n::kAllLocales) {
        invoke("set_ui_locale", {{"locale", std::string(i18n::locale_code(locale))}});
        const std::string expected = i18n::Msg("error.openai.keyInvalid").render(locale);
        EXPECT_NE(expected, "error.openai.keyInvalid") << i18n::locale_code(locale);
        for (const char* key : {"sk-abc\nX-Evil: 1", "sk-abc\r\nX-Evil: 1", "sk-\tabc", "sk-abc\xc2\x85" "def",
                                "sk-\x7f" "abc"}) {
            const auto [status, error] = refused("set_openai_api_key", {{"key", key}});
            EXPECT_EQ(status, 400) << json(key).dump();
            ASSERT_TRUE(error.is_object()) << error.dump();
            EXPECT_EQ(error["message"], expected) << json(key).dump();
            EXPECT_EQ(error["support"], false);
        }
    }
    EXPECT_EQ(credentials_->key, std::nullopt);  // nothing was stored
    EXPECT_EQ(invoke("openai_key_status", json::object())["present"], false);
    // Blanks around a key are still only trimmed.
    EXPECT_EQ(invoke("set_openai_api_key", {{"key", "  sk-live-abcd  "}})["hint"], "abcd");
    EXPECT_EQ(credentials_->key, "sk-live-abcd");
}

TEST_F(Trust, AnApiKeyWithALineBreakNeverReachesARequest) {
    vorlane::test::LoopbackServer api;
    std::mutex mutex;
    std::vector<std::string> seen;
    api.server().Get("/models", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.get_header_value("Authorization") + "|" + req.get_header_value("X-Evil"));
        res.set_content(R"({"data":[]})", "application/json");
    });
    api.start();
    ScopedEnv base("VORLANE_OPENAI_BASE_URL", api.base_url());
    // A key from the environment (or stored by an earlier version) is held to
    // the same rule before it is used.
    ScopedEnv key("VORLANE_OPENAI_API_KEY", "sk-abc\r\nX-Evil: 1");
    const auto [status, error] = refused("test_openai_api_key", json::object());
    EXPECT_EQ(status, 400);
    ASSERT_TRUE(error.is_object()) << error.dump();
    EXPECT_EQ(error["message"], i18n::Msg("error.openai.keyInvalid").render(i18n::Locale::En));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen.empty()) << seen.front();
}

TEST_F(Trust, YtDlpFindsNothingOfTheBinFolderByName) {
    // A program in the asset tree's bin folder that never passed
    // verification, and a stand-in yt-dlp that reports what it would run.
    const fs::path bin = config::assets::root() / "bin";
    fs::create_directories(bin);
    const fs::path planted = bin / "ffmpeg";
    std::ofstream(planted) << "#!/bin/sh\nexit 0\n";
    fs::permissions(planted, fs::perms(0755));
    vorlane::test::TempDir tools;
    const fs::path report = tools.path() / "report.txt";
    const fs::path ytdlp = tools.path() / "yt-dlp";
    std::ofstream(ytdlp) << "#!/bin/sh\n"
                            "{ echo \"PATH=$PATH\"; echo \"ffmpeg=$(command -v ffmpeg)\"; } > '"
                         << report.string()
                         << "'\n"
                            "echo '{\"title\": \"A video\", \"duration\": 12}'\n";
    fs::permissions(ytdlp, fs::perms(0755));
    ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");

    EXPECT_EQ(invoke("probe_url", {{"url", "https://video.example.test/watch?v=1"}})["title"], "A video");
    const std::string seen = read_text(report);
    ASSERT_THAT(seen, HasSubstr("PATH=")) << "the stand-in yt-dlp did not run";
    EXPECT_THAT(seen, Not(HasSubstr(bin.string())));
}

}  // namespace
}  // namespace vorlane::app::test
