// Files written for the user, through the real executable in serve mode as
// the page calls it: a link on the way to the destination that another
// process re-points while the writes go on never carries one into the
// application's own folder; a replacement has its final permission bits
// while it is written; names longer than the system takes are the caller's
// mistake; a video downloaded from a link is on disk before its path is
// recorded; and the installation id, committed without a sync like every
// other row but for this one, is on disk before the service sees it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/artifacts.h"
#include "db/db.h"
#include "served.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class WrittenPaths : public ::testing::Test {
protected:
    vorlane::test::TempDir tmp_;
};

ino_t inode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The temporary files a writer left in a folder.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : vorlane::test::names_in(folder))
        if (config::artifacts::is_temporary_name(name)) out.push_back(name);
    return out;
}

// The data folder's own entries, without the database's journal files,
// which change while it runs.
std::set<std::string> own_entries(const fs::path& data) {
    std::set<std::string> out;
    for (const std::string& name : vorlane::test::names_in(data))
        if (!name.starts_with("vorlane.db-")) out.insert(name);
    return out;
}

// The final status of the first "export://progress" event that is not
// "running", read from the page's event stream ("" when none came).
std::string export_outcome(const Served& served) {
    httplib::Client client = served.client();
    std::string text, status;
    const std::string head = "event: export://progress\ndata: ";
    client.Get(("/events?token=" + served.token()).c_str(), [&](const char* data, std::size_t size) {
        text.append(data, size);
        for (std::size_t at = 0; (at = text.find(head, at)) != std::string::npos;) {
            at += head.size();
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            const json payload = json::parse(text.substr(at, end - at), nullptr, false);
            if (payload.is_object() && payload.value("status", "") != "running") {
                status = payload.value("status", "");
                return false;
            }
        }
        return true;
    });
    return status;
}

// 200 saves of a clip to DEST/L/vorlane.db while another thread re-points the
// link DEST/L between a folder of the user's and the application's data
// folder, as fast as it can (a prepared link renamed over it each time). A
// save that checked the user's folder but then wrote by the path again
// replaced the database. Every save either lands in the user's folder or is
// refused as the caller's mistake; none puts a byte into the data folder or
// leaves a temporary file anywhere.
TEST_F(WrittenPaths, ALinkRepointedDuringWritesNeverCarriesOneIntoTheDataFolder) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path data = served.data_dir();
    const fs::path database = data / "vorlane.db";
    const fs::path dest = root / "exports" / "dest";
    const fs::path real = dest / "real";
    const fs::path link = dest / "L";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    const std::set<std::string> entries_before = own_entries(data);
    ino_t database_inode = inode_of(database);
    ASSERT_NE(database_inode, 0u);

    constexpr int kWrites = 200;
    std::atomic<bool> done{false};
    std::atomic<long> flips{0};
    std::thread flipper([&] {
        const fs::path next = dest / "L.next";
        for (long i = 0; !done && i < 50'000'000; ++i) {
            std::error_code ec;
            fs::remove(next, ec);
            fs::create_directory_symlink(i % 2 == 0 ? data : real, next, ec);
            fs::rename(next, link, ec);
            if (!ec) ++flips;
        }
    });
    int saved = 0, refused = 0, landed = 0, other = 0;
    std::vector<std::string> unexpected_answers;
    for (int i = 0; i < kWrites; ++i) {
        const auto answer =
            served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", (link / "vorlane.db").string()}});
        const json shown = json::parse(answer.body, nullptr, false);
        if (answer.status == 200) {
            ++saved;
        } else if (answer.status == 400 && shown.is_object() && !shown.value("support", true)) {
            ++refused;
        } else {
            ++other;
            if (unexpected_answers.size() < 5) unexpected_answers.push_back(std::to_string(answer.status) + " " + answer.body);
        }
        if (const ino_t now = inode_of(database); now != database_inode) {
            ++landed;
            database_inode = now;
        }
    }
    done = true;
    flipper.join();

    std::printf("[ race ] %d writes, %ld link flips: %d saved, %d refused, %d other answers, %d replaced the database\n",
                kWrites, flips.load(), saved, refused, other, landed);
    RecordProperty("writes", kWrites);
    RecordProperty("landed_in_data_folder", landed);
    EXPECT_EQ(landed, 0) << "saves replaced the application's database";
    EXPECT_EQ(other, 0) << ::testing::PrintToString(unexpected_answers);
    EXPECT_GT(saved, 0) << "no save went through the link while it led to the user's folder";
    EXPECT_GT(flips.load(), 0);
    EXPECT_EQ(own_entries(data), entries_before);
    EXPECT_EQ(temporaries_in(data), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(real), std::vector<std::string>{});
    if (saved > 0) {
        EXPECT_GT(fs::file_size(real / "vorlane.db"), 1000u);
    }

    // The application's database still opens and holds the clip.
    {
        auto db = db::Db::open(database);
        ASSERT_TRUE(db) << db.error().technical_text();
        db::Conn conn = db->lock();
        const auto count = conn.query_row("SELECT count(*) FROM clip WHERE id = ?1", {ids.clip_id},
                                          [](const db::Row& row) { return row.get<std::int64_t>(0); });
        ASSERT_TRUE(count) << count.error().technical_text();
        EXPECT_EQ(*count, 1);
    }
    EXPECT_EQ(served.stop(), 0);
}

// A private export replaced by a new render: the file the render writes has
// the old file's bits from the moment it exists, not only once it is
// renamed into place, so nobody else can read the new picture meanwhile.
TEST_F(WrittenPaths, AReplacementHasItsFinalBitsWhileItIsWritten) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path seen = root / "modes.log";
    install_ffmpeg(served, "if [[ \"$*\" == *filter_complex* ]]; then stat -L -c %a \"$out\" >> '" + seen.string() +
                               "'; fi");
    const fs::path output = root / "exports" / "private.mp4";
    std::ofstream(output) << "the user's earlier export";
    ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
    ASSERT_EQ(served.call("export_clip", {{"clipId", ids.clip_id}, {"outputPath", output.string()},
                                          {"plan", plan_json()}})
                  .status,
              200);
    EXPECT_EQ(export_outcome(served), "completed");
    EXPECT_EQ(text::trim(vorlane::test::read_file(seen)), "600") << "the bits of the file while the render wrote it";
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_GT(info.st_size, 1000);
    EXPECT_EQ(served.stop(), 0);
}

// A name of 256 bytes or more and a path of 4,096 bytes or more: no writer
// can take them, and the answer says so as the caller's mistake, never as a
// fault to report.
TEST_F(WrittenPaths, NamesAndPathsLongerThanTheSystemTakesAreTheCallersMistake) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path exports = root / "exports";
    // Over 4,096 bytes in all, in names of 200 bytes.
    std::string deep = exports.string();
    while (deep.size() < 4096) deep += "/" + std::string(200, 'p');
    const std::vector<std::string> files = {
        (exports / (std::string(252, 'n') + ".mp4")).string(),  // a name of 256 bytes
        (exports / (std::string(1000, 'n') + ".mp4")).string(),
        (exports / std::string(256, 'f') / "x.mp4").string(),  // a folder's name
        deep + "/x.mp4",
    };
    for (const std::string& file : files) {
        const std::vector<std::pair<std::string, json>> calls = {
            {"download_clip", {{"clipId", ids.clip_id}, {"destPath", file}}},
            {"save_transcript",
             {{"videoId", ids.video_id}, {"format", "txt"}, {"options", json::object()}, {"destPath", file}}},
            {"export_clip", {{"clipId", ids.clip_id}, {"outputPath", file}, {"plan", plan_json()}}},
        };
        for (const auto& [command, args] : calls) {
            const auto answer = served.call(command, args);
            const std::string what = command + " " + std::to_string(file.size()) + " bytes";
            EXPECT_EQ(answer.status, 400) << what << ": " << answer.body;
            const json shown = json::parse(answer.body, nullptr, false);
            ASSERT_TRUE(shown.is_object()) << what << ": " << answer.body;
            EXPECT_FALSE(shown.value("support", true)) << what << ": " << answer.body;
            EXPECT_THAT(shown.value("message", ""), HasSubstr("too long")) << what;
        }
    }
    for (const std::string& folder : {deep, exports.string() + "/" + std::string(300, 'f')}) {
        const auto answer = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", folder}});
        EXPECT_EQ(answer.status, 400) << answer.body;
        const json shown = json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(shown.is_object()) << answer.body;
        EXPECT_FALSE(shown.value("support", true)) << answer.body;
        EXPECT_THAT(shown.value("message", ""), HasSubstr("too long"));
    }
    EXPECT_EQ(vorlane::test::names_in(exports), std::vector<std::string>{});
    EXPECT_EQ(served.stop(), 0);
}

// A clip job on a link without a range: the proxy is yt-dlp's own output,
// which it renames into place without a sync. The application syncs the
// file and then its folder before it records the file's path.
TEST_F(WrittenPaths, AProxyFromALinkIsOnDiskBeforeItsPathIsRecorded) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path log = root / "syncs.log";
    Served served(root, {{"LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY}, {"VORLANE_SYNC_LOG", log.string()}});
    // A yt-dlp that writes a small video where it is told to, as the real
    // one does: into a name of its own, renamed at the end.
    const fs::path bin = served.data_dir() / "assets" / "bin";
    fs::create_directories(bin);
    const fs::path media = vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120});
    std::ofstream(bin / "yt-dlp") << "#!/bin/sh\n"
                                     "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                                     "f=$(printf '%s' \"$out\" | sed 's/%(ext)s/mp4/')\n"
                                     "cp '" << media.string() << "' \"$f.part\" && mv \"$f.part\" \"$f\"\n";
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);

    const json job = served.ok("create_job", {{"input",
                                               {{"source", link_source("https://video.test/watch?v=1")},
                                                {"pipeline_config", small_job_settings()}}}});
    const std::string video_id = job["video_id"];
    served.ok("start_pipeline", {{"jobId", job["id"]}});

    // The recorded path, read from the database as another reader would.
    const auto recorded = [&]() -> std::string {
        auto db = db::Db::open(served.data_dir() / "vorlane.db");
        if (!db) return "";
        db::Conn conn = db->lock();
        auto path = conn.query_row("SELECT local_path FROM video WHERE id = ?1", {video_id},
                                   [](const db::Row& row) { return row.get<std::optional<std::string>>(0); });
        return path && *path ? **path : std::string();
    };
    std::string proxy;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while ((proxy = recorded()).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(proxy.empty()) << "the proxy was never recorded";
    (void)served.call("cancel_pipeline", {{"jobId", job["id"]}});
    EXPECT_EQ(served.stop(), 0);

    const auto calls = noted_calls(log);
    SCOPED_TRACE(proxy + " in\n" + vorlane::test::read_file(log));
    const auto synced = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
        return call.size() == 2 && (call[0] == "fsync" || call[0] == "fdatasync") && call[1] == proxy;
    });
    ASSERT_NE(synced, calls.end()) << "the proxy synced";
    EXPECT_TRUE(std::any_of(synced + 1, calls.end(), [&](const auto& call) {
        return call.size() == 2 && call[0] == "fsync" && call[1] == fs::path(proxy).parent_path().string();
    })) << "its folder synced after it";
}

// The first support call makes the installation id, the credential the
// service will know this installation by: the database is synced after the
// start and before the stand-in service gets the first request that carries
// it, so a power cut cannot lose an id the service already has.
TEST_F(WrittenPaths, TheInstallationIdIsOnDiskBeforeTheServiceSeesIt) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path log = root / "syncs.log";
    const auto database_syncs = [&] {
        return syncs_of(noted_calls(log), (root / "data" / "com.bexal.vorlane" / "vorlane.db").string());
    };
    vorlane::test::LoopbackServer service;
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> asked;  // the credential, and the syncs of the database by then
    service.server().Get("/support/tickets", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        asked.emplace_back(req.get_header_value("Authorization"), database_syncs());
        res.set_content(R"({"data":[]})", "application/json");
    });
    service.start();
    Served served(root, {{"LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY},
                         {"VORLANE_SYNC_LOG", log.string()},
                         {"VORLANE_API_BASE_URL", service.base_url()}});
    served.ok("list_videos", {{"offset", 0}, {"limit", 10}});  // set-up done, nothing stored yet
    const int before = database_syncs();
    served.ok("list_support_tickets", json::object());
    served.ok("list_support_tickets", json::object());
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GT(asked[0].second, before) << "no sync of the database before the id went out";
    EXPECT_THAT(asked[0].first, testing::StartsWith("Bearer "));
    EXPECT_EQ(asked[1].first, asked[0].first) << "the stored id is the one sent";
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace vorlane::app::test
