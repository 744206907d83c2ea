// Files written for the user, through the real executable in serve mode as
// the page calls it: a link on the way to the destination that another
// process re-points while the writes go on never carries one into the
// application's own folder; neither does a link renamed over the file being
// written, which is never published either; a bind mount of one of the
// application's folders is its own folder; a replacement has its final
// permission bits while it is written; names longer than the system takes
// and what happens to the destination meanwhile are the caller's mistake;
// an export hands ffmpeg each logo file once; a video downloaded from a
// link is on disk before its path is recorded; and the installation id,
// committed without a sync like every other row but for this one, is on disk
// before the service sees it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// Whether the file still starts as an SQLite database does.
bool sqlite_file(const fs::path& file) {
    const std::string head = vorlane::test::read_file(file).substr(0, 16);
    return head == std::string("SQLite format 3\0", 16);
}

// The application's database opens and holds the clip.
void expect_database_whole(const fs::path& database, const std::string& clip_id) {
    EXPECT_TRUE(sqlite_file(database));
    auto db = db::Db::open(database);
    ASSERT_TRUE(db) << db.error().technical_text();
    db::Conn conn = db->lock();
    const auto count = conn.query_row("SELECT count(*) FROM clip WHERE id = ?1", {clip_id},
                                      [](const db::Row& row) { return row.get<std::int64_t>(0); });
    ASSERT_TRUE(count) << count.error().technical_text();
    EXPECT_EQ(*count, 1);
}

// A point where the served application waits until the test lets it go on:
// it creates DIR/held, then waits for DIR/go (the stand-in ffmpeg below
// before it opens anything, the preloaded sync hold before a temporary file
// in the held folder is synced for its publish).
struct Gate {
    fs::path dir;

    explicit Gate(fs::path folder) : dir(std::move(folder)) { fs::create_directories(dir); }
    void reset() const {
        fs::remove(dir / "held");
        fs::remove(dir / "go");
    }
    bool reached() const {
        return vorlane::test::eventually([&] { return fs::exists(dir / "held"); }, kHangGuard,
                                         std::chrono::milliseconds(20));
    }
    void open() const { std::ofstream(dir / "go") << "go"; }
    // The environment of a served application whose syncs of temporary
    // files in `folder` wait here.
    std::map<std::string, std::optional<std::string>> sync_hold(const fs::path& folder) const {
        return {{"LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY},
                {"VORLANE_SYNC_HOLD_IN", folder.string()},
                {"VORLANE_SYNC_HOLD_GATE", dir.string()}};
    }
    // A stand-in ffmpeg that waits here before a render.
    std::string render_hold() const {
        return "if [[ \"$*\" == *filter_complex* ]]; then : > '" + (dir / "held").string() +
               "'; for i in $(seq 2400); do [ -e '" + (dir / "go").string() + "' ] && break; sleep 0.05; done; fi";
    }
};

// What a refusal answered: its message when it is the caller's (support
// false), else "" .
std::string callers_message(const json& shown) {
    if (!shown.is_object() || shown.value("support", true)) return "";
    return shown.value("message", "");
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
    std::map<std::string, int> refusals;  // by the start of their message
    for (int i = 0; i < kWrites; ++i) {
        const auto answer =
            served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", (link / "vorlane.db").string()}});
        const json shown = json::parse(answer.body, nullptr, false);
        if (answer.status == 200) {
            ++saved;
        } else if (answer.status == 400 && shown.is_object() && !shown.value("support", true)) {
            ++refused;
            // Tallied by what follows the quoted path.
            const std::string message = shown.value("message", "");
            const std::size_t quote = message.rfind("\u201D");
            ++refusals[quote == std::string::npos ? message : message.substr(quote + 3, 60)];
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
    for (const auto& [message, count] : refusals) std::printf("[ race ] refused %d: %s\n", count, message.c_str());
    RecordProperty("writes", kWrites);
    RecordProperty("landed_in_data_folder", landed);
    EXPECT_EQ(landed, 0) << "saves replaced the application's database";
    EXPECT_EQ(other, 0) << ::testing::PrintToString(unexpected_answers);
    EXPECT_GT(flips.load(), 0);
    EXPECT_EQ(own_entries(data), entries_before);
    EXPECT_EQ(temporaries_in(data), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(real), std::vector<std::string>{});

    // How many saves the race let through depends on how the two threads
    // were scheduled (on a busy machine it can be none); once the link
    // stays on the user's folder, a save through it goes through.
    {
        const fs::path next = dest / "L.next";
        fs::create_directory_symlink(real, next);
        fs::rename(next, link);
    }
    const auto settled =
        served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", (link / "vorlane.db").string()}});
    EXPECT_EQ(settled.status, 200) << "a save through the link to the user's folder: " << settled.body;
    EXPECT_GT(fs::file_size(real / "vorlane.db"), 1000u);
    EXPECT_EQ(inode_of(database), database_inode);

    // The application's database still opens and holds the clip.
    expect_database_whole(database, ids.clip_id);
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
    EventStream events(served);
    ASSERT_EQ(served.start_export({{"clipId", ids.clip_id}, {"outputPath", output.string()},
                                          {"plan", plan_json()}})
                  .status,
              200);
    EXPECT_EQ(events.end_after(0).value("status", ""), "completed");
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

// Another program renames a link over the temporary file that an export, a
// download or a folder download is writing, at the moment before the file is
// written (the stand-in ffmpeg waits before it opens anything) or published
// (the copy waits before its sync); the link leads to the application's
// database or to a file of the user's. The file is written through the
// descriptor it was made with, so nothing goes through the link; its name
// no longer holds that file, so nothing is published, and the call fails as
// the caller's, naming the destination. The holds fix the interleaving, so
// every trial takes the same course.
TEST_F(WrittenPaths, ALinkRenamedOverAFileBeingWrittenCarriesNoWriteAndIsNeverPublished) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path victim = root / "victim.txt";
    const std::string victim_bytes = "the user's own file";
    constexpr int kTrials = 3;
    for (const std::string command : {"export_clip", "download_clip", "download_clips"}) {
        SCOPED_TRACE(command);
        const bool render = command == "export_clip";
        const fs::path home = root / command;
        const fs::path folder = home / "exports" / "saved";
        fs::create_directories(folder);
        const Gate gate(home / "gate");
        Served served(home, render ? std::map<std::string, std::optional<std::string>>{} : gate.sync_hold(folder));
        const Seeded ids = seed(served, home / "media");
        const fs::path database = served.data_dir() / "vorlane.db";
        std::optional<EventStream> events;
        if (render) {
            install_ffmpeg(served, gate.render_hold());
            events.emplace(served);
        }
        int trials = 0, db_replaced = 0, victim_overwritten = 0, links_published = 0, refused = 0;
        std::string odd;
        for (const bool at_database : {false, true}) {
            for (int i = 0; i < kTrials; ++i, ++trials) {
                std::ofstream(victim, std::ios::trunc) << victim_bytes;
                const fs::path dest = folder / ("clip-" + std::to_string(trials) + ".mp4");
                const std::size_t ends = events ? events->ended("export://progress").size() : 0;
                gate.reset();
                Served::Answer answer;
                std::thread call;
                if (command == "export_clip") {
                    answer = served.start_export(
                        {{"clipId", ids.clip_id}, {"outputPath", dest.string()}, {"plan", plan_json()}});
                } else if (command == "download_clip") {
                    call = std::thread([&] {
                        answer = served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", dest.string()}});
                    });
                } else {
                    call = std::thread([&] {
                        answer = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", folder.string()}});
                    });
                }
                const bool held = (!render || answer.status == 200) && gate.reached();
                const std::vector<std::string> temporaries = temporaries_in(folder);
                if (held && temporaries.size() == 1) {
                    fs::create_symlink(at_database ? database : victim, folder / ".swap");
                    fs::rename(folder / ".swap", folder / temporaries.front());
                }
                gate.open();
                if (call.joinable()) call.join();

                json shown;
                if (render && answer.status == 200) {
                    const json end = events->end_after(ends);
                    if (end.value("status", "") == "failed") shown = end["error"];
                    answer.body = end.dump();
                } else if (answer.status == 400) {
                    shown = json::parse(answer.body, nullptr, false);
                }
                if (!sqlite_file(database)) ++db_replaced;
                if (vorlane::test::read_file(victim) != victim_bytes) ++victim_overwritten;
                for (const std::string& name : vorlane::test::names_in(folder)) {
                    // The other program's link at the temporary name is its own.
                    if (!config::artifacts::is_temporary_name(name) && fs::is_symlink(fs::symlink_status(folder / name)))
                        ++links_published;
                    fs::remove(folder / name);
                }
                const std::string named = command == "download_clips" ? folder.string() : dest.string();
                if (held && temporaries.size() == 1 && callers_message(shown).find(named) != std::string::npos)
                    ++refused;
                else if (odd.empty())
                    odd = (held ? "" : "never held; ") + std::to_string(temporaries.size()) + " temporary files; " +
                          std::to_string(answer.status) + " " + answer.body;
            }
        }
        std::printf("[ race ] %s: %d trials, %d replaced the database, %d overwrote the user's file, %d published a "
                    "link, %d refused naming the destination\n",
                    command.c_str(), trials, db_replaced, victim_overwritten, links_published, refused);
        RecordProperty(command + "_trials", trials);
        RecordProperty(command + "_database_replaced", db_replaced);
        RecordProperty(command + "_victim_overwritten", victim_overwritten);
        EXPECT_EQ(db_replaced, 0);
        EXPECT_EQ(victim_overwritten, 0);
        EXPECT_EQ(links_published, 0);
        EXPECT_EQ(refused, trials) << odd;
        expect_database_whole(database, ids.clip_id);
        EXPECT_EQ(served.stop(), 0);
    }
}

// Puts a 16 x 16 picture of one colour at `file`.
void make_logo(const fs::path& file, const std::string& colour) {
    ASSERT_EQ(vorlane::test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=" + colour + ":size=16x16",
                                          "-frames:v", "1", file.string()})
                  .exit_code,
              0);
}

// Plans whose logo items name one file many times (17 and 40 items), and a
// few files each named by several items, one of them also through a second
// path (a hard link): every export completes whole, and ffmpeg is handed
// one descriptor per file and one for the file it writes, however many
// items there are. The file it writes through its descriptor is a whole
// MP4 with its index before its media data (the index moved to the front
// reopens the file through that descriptor's name).
TEST_F(WrittenPaths, AnExportHandsEachLogoFileToFfmpegOnce) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    EventStream events(served);
    const fs::path handed = root / "handed.log";
    install_ffmpeg(served, "if [[ \"$*\" == *filter_complex* ]]; then ls /proc/$$/fd | awk '$1 > 2 && $1 < 255' | "
                           "wc -l >> '" + handed.string() + "'; fi");
    const fs::path outside = root / "outside";
    const fs::path red = outside / "red.png", green = outside / "green.png", blue = outside / "blue.png";
    make_logo(red, "red");
    make_logo(green, "green");
    make_logo(blue, "blue");
    const fs::path red_again = outside / "red-again.png";
    fs::create_hard_link(red, red_again);

    std::vector<fs::path> mixed;
    for (int i = 0; i < 12; ++i) mixed.push_back(std::vector<fs::path>{red, green, blue, red_again}[i % 4]);
    const struct {
        std::string what;
        std::vector<fs::path> items;
        int files;
    } cases[] = {
        {"17 items of one logo", std::vector<fs::path>(17, red), 1},
        {"40 items of one logo", std::vector<fs::path>(40, red), 1},
        {"12 items of three logos", mixed, 3},
    };
    std::size_t done = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json plan = plan_json();
        plan["watermarks"] = json::array();
        for (std::size_t k = 0; k < c.items.size(); ++k)
            plan["watermarks"].push_back({{"path", c.items[k].string()}, {"tl_start_ms", 0}, {"tl_end_ms", 1000},
                                          {"x", 0.05 + 0.02 * static_cast<double>(k)}, {"y", 0.5}, {"size", 5},
                                          {"opacity", 100}});
        const fs::path output = root / "exports" / ("logos-" + std::to_string(done) + ".mp4");
        const auto started =
            served.start_export({{"clipId", ids.clip_id}, {"outputPath", output.string()}, {"plan", plan}});
        ASSERT_EQ(started.status, 200) << started.body;
        const json end = events.end_after(done++);
        EXPECT_EQ(end.value("status", ""), "completed") << end.dump();
        const std::string written = vorlane::test::read_file(output);
        EXPECT_GT(written.size(), 1000u);
        EXPECT_LT(written.find("moov"), written.find("mdat")) << "the index before the media data";
        EXPECT_EQ(vorlane::test::run_command({"ffprobe", "-v", "error", "-i", output.string()}).exit_code, 0);
        std::vector<std::string> counts;
        std::istringstream lines(vorlane::test::read_file(handed));
        for (std::string line; std::getline(lines, line);) counts.push_back(std::string(text::trim(line)));
        ASSERT_EQ(counts.size(), done);
        EXPECT_EQ(counts.back(), std::to_string(c.files + 1)) << "descriptors ffmpeg was handed";
    }
    EXPECT_EQ(served.stop(), 0);
}

// A folder mounted at another place (a bind mount) for the length of a test.
class BindMount {
public:
    BindMount(const fs::path& from, const fs::path& at) : at_(at) {
        fs::create_directories(at);
        made_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        error_ = made_ ? 0 : errno;
    }
    ~BindMount() {
        if (made_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool made() const { return made_; }
    int error() const { return error_; }

private:
    fs::path at_;
    bool made_ = false;
    int error_ = 0;
};

// A bind mount of a folder of the application's shows that folder at
// another place, and the walk up from there through ".." leaves at the
// mount's root without passing the data folder. Writes there, whatever
// depth was mounted and however far below its root, are refused as the
// application's own folder: the transcript it keeps is not overwritten and
// nothing in its folders changes.
TEST_F(WrittenPaths, ABindMountOfAFolderOfTheDataFolderIsTheApplicationsOwn) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    const fs::path artifacts = served.data_dir() / "artifacts";
    const fs::path transcript = artifacts / ids.video_id / "transcript.json";
    ASSERT_TRUE(fs::exists(transcript));
    fs::create_directories(artifacts / ids.video_id / "below" / "deeper");
    const fs::path whole = root / "exports" / "whole", one = root / "exports" / "one";
    const BindMount whole_mount(artifacts, whole);
    if (!whole_mount.made()) GTEST_SKIP() << "no bind mount can be made here: " << std::strerror(whole_mount.error());
    const BindMount one_mount(artifacts / ids.video_id, one);
    ASSERT_TRUE(one_mount.made()) << std::strerror(one_mount.error());
    const std::string kept = vorlane::test::read_file(transcript);
    const auto before = snapshot(artifacts, {});

    const auto transcript_to = [&](const fs::path& dest) {
        return json{{"videoId", ids.video_id}, {"format", "txt"}, {"options", json::object()}, {"destPath", dest.string()}};
    };
    const std::vector<std::pair<std::string, json>> calls = {
        {"save_transcript", transcript_to(one / "transcript.json")},
        {"save_transcript", transcript_to(whole / ids.video_id / "transcript.json")},
        {"download_clip", {{"clipId", ids.clip_id}, {"destPath", (one / "clip.mp4").string()}}},
        {"download_clip", {{"clipId", ids.clip_id}, {"destPath", (whole / ids.video_id / "below" / "deeper" / "clip.mp4").string()}}},
        {"download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", whole.string()}}},
        {"download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", (one / "below").string()}}},
        {"export_clip", {{"clipId", ids.clip_id}, {"outputPath", (one / "below" / "clip.mp4").string()}, {"plan", plan_json()}}},
    };
    for (const auto& [command, args] : calls) {
        const auto answer = served.call(command, args);
        SCOPED_TRACE(command + " " + args.dump());
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_THAT(callers_message(json::parse(answer.body, nullptr, false)), HasSubstr("keeps its own files"))
            << answer.body;
    }
    EXPECT_EQ(vorlane::test::read_file(transcript), kept);
    EXPECT_EQ(snapshot(artifacts, {}), before);
    EXPECT_EQ(served.stop(), 0);
}

// What happens to the destination while a call writes it is for the caller
// to put right, and the answer names the destination: a folder put at the
// name before the publish, the destination's folder deleted while the
// render or the copy runs, a folder where every name a clip's copy may take
// is taken.
TEST_F(WrittenPaths, DestinationFaultsAreTheCallersAndNameTheDestination) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path exports = root / "exports";
    const fs::path held = exports / "held";
    fs::create_directories(held);
    const Gate gate(root / "gate");
    Served served(root, gate.sync_hold(held));
    const Seeded ids = seed(served, root / "media");
    EventStream events(served);

    // Exports, whose stand-in ffmpeg acts on the place before it renders.
    const fs::path act = root / "act.sh";
    install_ffmpeg(served, "if [[ \"$*\" == *filter_complex* ]] && [ -e '" + act.string() + "' ]; then . '" +
                               act.string() + "'; fi");
    const fs::path named_folder = exports / "became-folder.mp4";
    const fs::path gone = exports / "gone";
    fs::create_directories(gone);
    const struct {
        std::string what;
        fs::path output;
        std::string act;
        fs::path named;
    } renders[] = {
        {"a folder put at the name", named_folder, "mkdir '" + named_folder.string() + "'", named_folder},
        {"the folder deleted", gone / "clip.mp4", "rm -rf '" + gone.string() + "'", gone},
    };
    for (const auto& c : renders) {
        SCOPED_TRACE(c.what);
        std::ofstream(act, std::ios::trunc) << c.act << "\n";
        const std::size_t before = events.ended("export://progress").size();
        const auto started =
            served.start_export({{"clipId", ids.clip_id}, {"outputPath", c.output.string()}, {"plan", plan_json()}});
        ASSERT_EQ(started.status, 200) << started.body;
        const json end = events.end_after(before);
        EXPECT_EQ(end.value("status", ""), "failed") << end.dump();
        EXPECT_THAT(callers_message(end.value("error", json())), HasSubstr(c.named.string())) << end.dump();
    }
    fs::remove(act);
    EXPECT_TRUE(fs::is_directory(named_folder));

    // Copies, which wait before their publish while the place changes.
    const fs::path dest = held / "clip.mp4";
    const struct {
        std::string what;
        std::function<void()> act;
        fs::path named;
    } copies[] = {
        {"a folder put at the name", [&] { fs::create_directory(dest); }, dest},
        {"the folder deleted", [&] { fs::remove_all(held); }, held},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.what);
        fs::remove_all(held);
        fs::create_directories(held);
        gate.reset();
        Served::Answer answer;
        std::thread call([&] { answer = served.call("download_clip", {{"clipId", ids.clip_id}, {"destPath", dest.string()}}); });
        const bool reached = gate.reached();
        if (reached) c.act();
        gate.open();
        call.join();
        ASSERT_TRUE(reached);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_THAT(callers_message(json::parse(answer.body, nullptr, false)), HasSubstr(c.named.string()))
            << answer.body;
    }

    // Every name a clip's copy may take is taken: nothing is replaced.
    const fs::path full = exports / "full";
    fs::create_directories(full);
    const json first = served.ok("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", full.string()}});
    ASSERT_EQ(first["saved"].size(), 1u) << first.dump();
    const std::string stem = fs::path(first["saved"][0].get<std::string>()).stem().string();
    for (int n = 2; n <= 99; ++n) std::ofstream(full / (stem + " (" + std::to_string(n) + ").mp4")) << "kept";
    std::ofstream(full / (stem + " " + ids.clip_id + ".mp4")) << "kept";
    const auto answer = served.call("download_clips", {{"clipIds", {ids.clip_id}}, {"destDir", full.string()}});
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_THAT(callers_message(json::parse(answer.body, nullptr, false)), HasSubstr(full.string())) << answer.body;
    EXPECT_EQ(vorlane::test::names_in(full).size(), 100u);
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
