// Self-update against a loopback update service, with a key pair made here:
// the check (up to date, an offer, the language sent), a signed package
// installed in place of a stand-in executable and the restart seam called, a
// bad signature leaving the executable as it was with one failure event, the
// run slot refusing a second claimant, and the trace file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "clients/api/api.h"
#include "clients/update/minisign.h"
#include "commands/update.h"
#include "config/cancel.h"
#include "store/app_setting.h"
#include "support/minisign_keys.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

using test::b64;
using test::KeyPair;

// Binary mode keeps the bytes exact for comparison with a package. A file that cannot be opened
// gives an empty vector, so a vanished executable shows up as a mismatch, not as an exception.
std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ELF header followed by filler, `size` bytes in all.
std::vector<std::uint8_t> package_of(std::size_t size, std::uint8_t fill) {
    // `size` must be at least 4, because the copy below writes the four magic bytes without
    // checking for room. The smallest package used here has 100 bytes.
    std::vector<std::uint8_t> p(size, fill);
    const std::uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
    std::copy(std::begin(elf), std::end(elf), p.begin());
    return p;
}

TEST(Minisign, VerifiesBothFormsAndRefusesTampering) {
    KeyPair keys;
    const std::vector<std::uint8_t> data = {'a', 'b', 'c'};
    auto key = clients::update::minisign::parse_public_key(keys.public_line());
    ASSERT_TRUE(key) << key.error();
    namespace ms = clients::update::minisign;
    // The flag given to sign picks one of the two signature forms. verify gets no such flag, so it
    // has to tell the forms apart from the signature text alone.
    EXPECT_TRUE(ms::verify(data, keys.sign(data, true), *key));
    EXPECT_TRUE(ms::verify(data, keys.sign(data, false), *key));
    // The whole files, and both encoded once more in base64.
    const std::string key_file = "untrusted comment: minisign public key\n" + keys.public_line() + "\n";
    // The parser gets no hint about its input either: above it took the bare key line, here it
    // takes a whole key file, comment line included, wrapped in base64.
    auto from_file = ms::parse_public_key(b64({key_file.begin(), key_file.end()}));
    ASSERT_TRUE(from_file) << from_file.error();
    const std::string sig = keys.sign(data);
    EXPECT_TRUE(ms::verify(data, b64({sig.begin(), sig.end()}), *from_file));

    const std::vector<std::uint8_t> changed = {'a', 'b', 'd'};
    EXPECT_FALSE(ms::verify(changed, sig, *key));
    std::string comment_changed = sig;
    // Only the case of one letter changes, with data and key left alone, so the comment itself
    // must be covered by the signature. If the word were absent, find would return npos and
    // replace would throw, so the check cannot pass by accident.
    comment_changed.replace(comment_changed.find("timestamp"), 9, "Timestamp");
    EXPECT_FALSE(ms::verify(data, comment_changed, *key));
    KeyPair other;
    // The second key parses well, so the refusal below comes from the key not matching and not
    // from a malformed key.
    auto other_key = ms::parse_public_key(other.public_line());
    ASSERT_TRUE(other_key);
    EXPECT_FALSE(ms::verify(data, sig, *other_key));
    EXPECT_FALSE(ms::parse_public_key(""));
    EXPECT_FALSE(ms::verify(data, "not a signature", *key));
}

// The id goes out only when scheme, host and port of the two addresses agree; the path plays no
// part.
TEST(UpdateHeaders, TheInstallationIdGoesOnlyToTheServiceApisServer) {
    struct Case {
        const char* url;
        const char* base;
        bool sent;
    };
    const Case cases[] = {
        {"https://api.example.test/updates/pkg", "https://api.example.test/v1", true},
        {"https://API.Example.Test:443/pkg", "https://api.example.test/v1", true},
        {"http://127.0.0.1:8080/pkg", "http://127.0.0.1:8080", true},
        {"https://cdn.example.test/pkg", "https://api.example.test/v1", false},
        {"https://api.example.test:8443/pkg", "https://api.example.test/v1", false},
        {"http://api.example.test/pkg", "https://api.example.test/v1", false},
        {"http://localhost:8080/pkg", "http://127.0.0.1:8080", false},
        {"https://api.example.test.evil.test/pkg", "https://api.example.test", false},
        {"https://api.example.test@evil.test/pkg", "https://api.example.test", false},
        {"not a url", "https://api.example.test", false},
    };
    for (const Case& c : cases) {
        const auto headers = update::request_headers(c.url, c.base, "0b5f5c1e-1111-4222-8333-444455556666");
        if (c.sent)
            EXPECT_EQ(headers, std::vector<std::string>{"X-Vorlane-Install: 0b5f5c1e-1111-4222-8333-444455556666"})
                << c.url;
        else
            EXPECT_TRUE(headers.empty()) << c.url;
    }
}

// Parts compare as numbers: 0.2.10 is above 0.2.9 because 10 > 9, although as text "10" sorts
// before "9". A leading v is ignored, a missing part counts as zero (v1.0 equals 1.0.0), and a
// pre-release ranks below its release.
TEST(UpdateVersions, Compare) {
    using clients::update::compare_versions;
    EXPECT_GT(compare_versions("0.2.10", "0.2.9"), 0);
    EXPECT_EQ(compare_versions("0.2.6", "0.2.6"), 0);
    EXPECT_EQ(compare_versions("v1.0", "1.0.0"), 0);
    EXPECT_LT(compare_versions("1.0.0-beta", "1.0.0"), 0);
    EXPECT_LT(compare_versions("0.2.5", "0.2.6"), 0);
}

// Gives each test its own data directory, database, executable, key pair and update service. A
// test sets the service's answer with offer(), calls the commands through the router, and after an
// accepted install calls wait_for_end() before looking at results, since the work goes on after
// the reply.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        // The locale and the run slot belong to the process, not to the fixture, so the reset runs
        // before and after each test. One test switches the locale to Pl while others compare with
        // En texts.
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        state_.data_dir = data_.data_dir();
        state_.handle = app_.handle();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        // A fatal failure in SetUp makes the framework skip the test body but still run TearDown,
        // so no test goes on with an empty state_.db.
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));

        executable_ = dir_ / "vorlane";
        // Size and fill differ from the packages that the install tests offer, so comparing bytes
        // shows whether the file was replaced.
        old_ = package_of(4096, 0x11);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the mode is set.
        std::ofstream(executable_, std::ios::binary).write(reinterpret_cast<const char*>(old_.data()),
                                                           static_cast<std::streamsize>(old_.size()));
        fs::permissions(executable_, fs::perms(0755));

        // The running version 0.2.6 comes back in the request path and in current_version. Handing
        // over the public half of keys_ makes packages signed by keys_ acceptable. The restart
        // callback only counts, and as it captures the fixture, an install must have ended before
        // its test returns.
        register_update_commands(router_, pool_, state_, "0.2.6",
                                 update::Installer{.executable = executable_,
                                                   .restart =
                                                       [this] {
                                                           std::lock_guard lock(mutex_);
                                                           ++restarts_;
                                                           done_.notify_all();
                                                       },
                                                   .public_key = keys_.public_line()});
        serve();
        // The server is started first, and only then is its address put in the environment for the
        // commands to find.
        base_ = std::make_unique<test::ScopedEnv>(std::string(clients::api::kBaseUrlVariable), server_.base_url());
    }
    void TearDown() override {
        // BusySlotRefusesTheInstall takes the slot without releasing it, so it is given back here,
        // even if an assertion ended that test early.
        config::cancel::end("job-running");
        app::test::reset_process_globals();
    }

    void serve() {
        auto& s = server_.server();
        // The three groups match the platform, the architecture and the running version, as in
        // /updates/linux/x86_64/0.2.6.
        s.Get(R"(/updates/([^/]+)/([^/]+)/([^/?]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Path, language and id are joined into one string so that a test can check the whole
            // request with one comparison.
            checks_.push_back(req.path + "?lang=" + req.get_param_value("lang") + " install=" +
                              req.get_header_value("X-Vorlane-Install"));
            // A null release means up to date and is answered with 204 and no body. That is also
            // the state before the first offer().
            if (release_.is_null()) {
                res.status = 204;
                return;
            }
            res.set_content(release_.dump(), "application/json");
        });
        s.Get("/pkg", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            package_install_header_ = req.get_header_value("X-Vorlane-Install");
            res.set_content(std::string(package_.begin(), package_.end()), "application/octet-stream");
        });
        server_.start();
    }

    void offer(const std::vector<std::uint8_t>& package, const std::string& signature, json extra = json::object()) {
        // Package and description change under one lock, so a handler cannot pair a new
        // description with an old package.
        std::lock_guard lock(mutex_);
        package_ = package;
        // The package address lies on the same server as the update service, so the download is
        // expected to carry the installation id.
        release_ = {{"version", "0.2.7"}, {"notes", "Fixes."}, {"url", server_.base_url() + "/pkg"},
                    {"signature", signature}};
        // Keys in `extra` are added to the description or replace those set above, for example to
        // send a "critical" of the wrong type.
        release_.update(extra);
    }

    json call_ok(const std::string& command, const json& payload = json::object()) {
        auto c = app::test::call(router_, command, payload);
        // EXPECT is used because the fatal ASSERT macros need a function returning void.
        EXPECT_TRUE(c.handled);
        EXPECT_TRUE(c.reply.ok) << command << ": " << c.reply.value.dump();
        // The round trip through text turns the reply into this file's json type, so it compares
        // directly with the literals in the tests.
        return json::parse(c.reply.value.dump());
    }
    json call_failed(const std::string& command) {
        auto c = app::test::call(router_, command);
        EXPECT_FALSE(c.reply.ok) << command;
        return json::parse(c.reply.value.dump());
    }

    // Waits until the install thread has ended: a restart, or a closing event.
    void wait_for_end() {
        const bool ended = test::eventually(
            [&] {
                {
                    // The lock covers only the counter and is released before the events are
                    // scanned, so the restart callback and the server handlers are not held up.
                    std::unique_lock lock(mutex_);
                    if (restarts_ > 0) return true;
                }
                for (const auto& e : app_.sink->named("update://progress"))
                    if (e.json()["status"] == "failed") return true;
                return false;
            },
            test::kHangGuard, std::chrono::milliseconds(25));
        // FAIL leaves only this function; the calling test carries on with its own checks.
        if (!ended) FAIL() << "the install never ended";
    }
    // A trace file that does not exist yet reads as an empty string.
    std::string log() {
        std::ifstream in(data_.data_dir() / "update.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int restarts() {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

    KeyPair keys_;
    // Declared before state_, and so destroyed after it: the database is closed before its
    // directory object goes away.
    test::ScopedDataDir data_;
    test::TempDir dir_;
    test::RecordingApp app_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
    test::LoopbackServer server_;
    std::unique_ptr<test::ScopedEnv> base_;
    fs::path executable_;
    std::vector<std::uint8_t> old_;

    // Taken by the server handlers, the restart callback and offer(), which run on different
    // threads.
    std::mutex mutex_;
    std::condition_variable done_;
    int restarts_ = 0;
    json release_;
    std::vector<std::uint8_t> package_;
    std::vector<std::string> checks_;
    std::string package_install_header_;
};

TEST_F(Update, UpToDateClearsThePendingUpdate) {
    // A locale other than En shows that the language sent is the current one and not a fixed
    // value.
    i18n::set_current_locale(i18n::Locale::Pl);
    // The signature is nonsense, yet the check succeeds: only the install verifies it. A
    // "critical" that is not a boolean is read as false, and the missing pub_date becomes null.
    offer(package_of(100, 0), "sig", {{"critical", "yes"}});
    const json info = call_ok("check_for_update");
    EXPECT_EQ(info, (json{{"version", "0.2.7"}, {"current_version", "0.2.6"}, {"notes", "Fixes."},
                          {"pub_date", nullptr}, {"critical", false}}));
    ASSERT_TRUE(state_.update.peek());
    {
        std::lock_guard lock(mutex_);
        // From here on the service answers 204, so the next check must drop the update that the
        // first one left pending.
        release_ = nullptr;
        ASSERT_EQ(checks_.size(), 1u);
        const std::string id = *store::app_setting::install_id(*state_.db);
        EXPECT_EQ(checks_[0], "/updates/linux/x86_64/0.2.6?lang=pl install=" + id);
    }
    EXPECT_TRUE(call_ok("check_for_update").is_null());
    EXPECT_FALSE(state_.update.peek());
    const json refused = call_failed("install_update");
    EXPECT_THAT(log(), HasSubstr("] check: 0.2.7 offered (running 0.2.6)\n"));
    EXPECT_THAT(log(), HasSubstr("] check: up to date\n"));
    EXPECT_THAT(log(), HasSubstr("] nothing to install: no update from the last check\n"));
    // Nothing to install is the caller's mistake, not a fault to report.
    EXPECT_EQ(refused["message"], i18n::Msg("error.update.nothingPending").render(i18n::current_locale()));
    EXPECT_FALSE(refused["support"].get<bool>());
}

TEST_F(Update, SignedPackageInstallsAndRestarts) {
    // At 10485760 bytes the download passes the 4 MiB log mark twice (4194304 and 8388608) but not
    // a third time (12582912).
    const std::vector<std::uint8_t> package = package_of(10 * 1024 * 1024, 0x5a);
    offer(package, keys_.sign(package), {{"pub_date", "2026-12-01T10:00:00Z"}, {"critical", true}});
    const json info = call_ok("check_for_update");
    EXPECT_EQ(info["pub_date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(info["critical"], true);
    // The reply is null and says only that the install has begun; its outcome arrives through
    // events or the restart.
    EXPECT_TRUE(call_ok("install_update").is_null());
    wait_for_end();
    EXPECT_EQ(restarts(), 1);
    EXPECT_EQ(bytes_of(executable_), package);
    // The new file must keep the mode set in SetUp, or the restart could not run it.
    EXPECT_EQ(fs::status(executable_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(package_install_header_, *store::app_setting::install_id(*state_.db));

    const auto events = app_.sink->named("update://progress");
    ASSERT_GE(events.size(), 3u);
    // The first event goes out before the size is known, hence the null total.
    EXPECT_EQ(events.front().json(), (json{{"status", "downloading"}, {"downloaded_bytes", 0},
                                           {"total_bytes", nullptr}, {"error", nullptr}}));
    std::uint64_t previous = 0;
    int at_total = 0;
    // The first and last events are checked on their own. Those between must be at least 262144
    // bytes apart, which keeps them to about 40 for this package.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const json e = events[i].json();
        EXPECT_EQ(e["status"], "downloading");
        EXPECT_EQ(e["total_bytes"], 10485760);
        const std::uint64_t now = e["downloaded_bytes"];
        // The closing step may be shorter, as the remainder can be any size: from 10400000 to
        // 10485760 is only 85760 bytes.
        if (now != 10485760u) {
            EXPECT_GE(now - previous, 262144u);
        }
        if (now == 10485760u) ++at_total;
        previous = now;
    }
    EXPECT_EQ(at_total, 1);
    EXPECT_EQ(events.back().json(), (json{{"status", "installing"}, {"downloaded_bytes", 10485760},
                                          {"total_bytes", 10485760}, {"error", nullptr}}));
    const std::string text = log();
    // One line once 4 MiB have arrived, one once 4 MiB more have (counted at chunk ends).
    std::vector<std::uint64_t> logged;
    // The iterators point into `text` and refer to `line`, so both are named variables that
    // outlive the loop.
    const std::regex line(R"(\] downloading: (\d+) of Some\(10485760\) bytes\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        logged.push_back(std::stoull((*it)[1].str()));
    ASSERT_EQ(logged.size(), 2u) << text;
    EXPECT_GE(logged[0], 4194304u);
    // The second mark counts from where the first was logged: if that was 4200000, the next line
    // comes at 8394304 or later.
    EXPECT_GE(logged[1] - logged[0], 4194304u);
    EXPECT_THAT(text, HasSubstr("] downloaded 10485760 bytes; starting the installer\n"));
    EXPECT_THAT(text, HasSubstr("] installed; restarting\n"));
    EXPECT_FALSE(config::cancel::active());  // the slot is free again
    // Nothing but the executable is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(Update, BadSignatureLeavesTheExecutableAsItWas) {
    const std::vector<std::uint8_t> package = package_of(300 * 1024, 0x33);
    std::vector<std::uint8_t> other = package;
    // One flipped bit in the last byte: the signature is well formed and made with the right key,
    // but for other content.
    other.back() ^= 1;
    offer(package, keys_.sign(other));
    call_ok("check_for_update");
    EXPECT_TRUE(call_ok("install_update").is_null());
    wait_for_end();
    // A short pause after the first failure event leaves time for a wrongly sent second one, or a
    // restart, to show up in the counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(restarts(), 0);
    EXPECT_EQ(bytes_of(executable_), old_);
    int failed = 0;
    for (const auto& e : app_.sink->named("update://progress")) {
        const json p = e.json();
        // Verification comes before the installing step, so that status must not appear at all.
        EXPECT_NE(p["status"], "installing");
        if (p["status"] == "failed") {
            ++failed;
            EXPECT_EQ(p["error"]["message"], i18n::Msg("error.update.signature").render(i18n::Locale::En));
            // The failure event reports 0 although 307200 bytes were served.
            EXPECT_EQ(p["downloaded_bytes"], 0);
        }
    }
    EXPECT_EQ(failed, 1);
    EXPECT_THAT(log(), HasSubstr("] install failed: "));
    // The update stays pending: a retry needs no new check.
    EXPECT_TRUE(state_.update.peek());
}

TEST_F(Update, BusySlotRefusesTheInstall) {
    const std::vector<std::uint8_t> package = package_of(1024, 0);
    // The package is properly signed, so the busy slot is the only reason left for a refusal.
    offer(package, keys_.sign(package));
    call_ok("check_for_update");
    ASSERT_TRUE(config::cancel::try_begin("job-running"));
    const json refused = call_failed("install_update");
    EXPECT_EQ(refused["message"], i18n::Msg("error.busy.somethingRunning").render(i18n::Locale::En));
    EXPECT_TRUE(state_.update.peek());
    // The refused install must neither take over the slot nor release it for its holder.
    EXPECT_EQ(config::cancel::active(), "job-running");
    EXPECT_THAT(log(), HasSubstr("] install refused: something else is running\n"));
    EXPECT_EQ(bytes_of(executable_), old_);
}

TEST_F(Update, TraceFile) {
    // 500 characters, with the letter changing at 290: a cut at 300 keeps 290 a's and 10 z's, so a
    // cut at another place would show.
    const std::string note = std::string(290, 'a') + std::string(210, 'z');
    std::string big(70'000, '.');
    // The trace file starts out at 70000 bytes, and writing the note must discard that old
    // content.
    std::ofstream(data_.data_dir() / "update.log") << big;
    call_ok("note_update", {{"note", note}});
    const std::string text = log();
    // The date serves only for its length. The prefix has 26 characters, so with 300 of note and a
    // newline the file must hold exactly 327 bytes.
    ASSERT_EQ(text.size(), std::string("[2026-01-01 00:00:00] ui: ").size() + 300 + 1) << text.substr(0, 80);
    EXPECT_THAT(text, HasSubstr("] ui: " + note.substr(0, 300) + "\n"));
    EXPECT_EQ(text[0], '[');
}

}  // namespace
}  // namespace vorlane::commands
