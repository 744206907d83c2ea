// Files read on the user's behalf, through the real executable in serve mode
// as the page calls it: a file is opened once and everything after (the
// probe, the copy into the library, the render) reads that open file, so a
// path swapped between a check and a later read (a pipe, the application's
// own output, a larger file) never makes a call wait for ever or store what
// was refused, and nothing started for such a file outlives its call or job.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "served.h"
#include "i18n/msg.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using vorlane::test::eventually;

class ReadOnce : public ::testing::Test {
protected:
    vorlane::test::TempDir tmp_;
};

// The programs among the running children of `parent` whose name is one of
// `names` (zombies, already ended, are left out).
std::vector<std::string> children_named(pid_t parent, const std::set<std::string>& names) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string stat = vorlane::test::read_file(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const std::string name = stat.substr(open + 1, close - open - 1);
        if (ppid == parent && state != "Z" && names.contains(name)) out.push_back(name + " " + entry.path().filename().string());
    }
    return out;
}

// Puts `file` at `at` in one step, by a hard link renamed over it.
void place_link(const fs::path& file, const fs::path& at) {
    const fs::path temp = at.parent_path() / ".placing";
    fs::remove(temp);
    fs::create_hard_link(file, temp);
    fs::rename(temp, at);
}

// Puts a new pipe at `at` in one step.
void place_pipe(const fs::path& at) {
    const fs::path temp = at.parent_path() / ".placing";
    fs::remove(temp);
    ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    fs::rename(temp, at);
}

// A thread that swaps what stands at a path until it is dropped.
class Swapper {
public:
    explicit Swapper(std::function<void(int)> step)
        : thread_([this, step = std::move(step)] {
              for (int i = 0; !stop_; ++i) step(i);
          }) {}
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a number of calls came to.
struct Tally {
    int calls = 0, answered = 0, refused = 0, hangs = 0, other = 0;
    std::string first_other;
    void add(const Served::Answer& a) {
        ++calls;
        if (a.status == 200) ++answered;
        else if (a.status == 400 && json::parse(a.body, nullptr, false).value("support", true) == false) ++refused;
        else if (a.status == 0) ++hangs;
        else if (++other == 1) first_other = std::to_string(a.status) + " " + a.body;
    }
    std::string text() const {
        return std::to_string(calls) + " calls: " + std::to_string(answered) + " answered, " + std::to_string(refused) +
               " refused, " + std::to_string(hangs) + " never answered, " + std::to_string(other) + " other " +
               first_other;
    }
};

// The application's output goes to a file; /dev/stdout, /dev/fd/1 and
// /proc/self/fd/1 name that file in the application, and a program it
// starts that opened them by name would find its own output pipe instead and
// wait on it for good. Each probe answers, and no ffprobe is left running.
TEST_F(ReadOnce, ProbesOfTheApplicationsOwnOutputAnswerAndLeaveNoProbe) {
    const fs::path root = tmp_.path();
    Served served(root, {}, root / "served.out");
    std::vector<std::pair<std::string, std::string>> calls;
    for (const char* command : {"probe_media", "probe_video"})
        for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) calls.emplace_back(command, path);
    std::vector<Served::Answer> answers(calls.size());
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < calls.size(); ++i)
            callers.emplace_back([&, i] { answers[i] = served.call(calls[i].first, {{"path", calls[i].second}}); });
    }
    Tally tally;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        tally.add(answers[i]);
        EXPECT_NE(answers[i].status, 0) << calls[i].first << " " << calls[i].second << " never answered";
    }
    std::cout << "[ output probes ] " << tally.text() << "\n";
    EXPECT_EQ(tally.other, 0) << tally.text();
    EXPECT_TRUE(eventually([&] { return children_named(served.pid(), {"ffprobe"}).empty(); }))
        << testing::PrintToString(children_named(served.pid(), {"ffprobe"}));
    EXPECT_EQ(served.stop(), 0);
}

// A thread swaps a media file and a pipe at one path while 100 probes and
// imports of it run: every call answers (a result, or a clear refusal), and
// no ffprobe is left running.
TEST_F(ReadOnce, APipeSwappedInDuringProbesAndImportsNeverHoldsACall) {
    const fs::path root = tmp_.path();
    Served served(root);
    const fs::path dir = root / "outside";
    const fs::path media = dir / "media.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 1.0, .width = 160, .height = 120}), media);
    const fs::path path = dir / "swapped.mp4";
    place_link(media, path);
    Tally probes, imports;
    {
        Swapper swapper([&](int i) {
            if (i % 2 == 0) place_link(media, path);
            else place_pipe(path);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::mutex mutex;
        std::vector<std::jthread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    const bool import = (t + i) % 4 == 0;
                    const Served::Answer a =
                        import ? served.call("import_asset_from_source",
                                             {{"kind", "footage"},
                                              {"source", {{"type", "file"}, {"path", path.string()}}},
                                              {"muted", true},
                                              {"requestId", "swap-" + std::to_string(t) + "-" + std::to_string(i)}})
                               : served.call("probe_media", {{"path", path.string()}});
                    std::lock_guard lock(mutex);
                    (import ? imports : probes).add(a);
                }
            });
    }
    std::cout << "[ swapped pipe ] probe_media: " << probes.text() << "\n";
    std::cout << "[ swapped pipe ] import_asset_from_source: " << imports.text() << "\n";
    EXPECT_EQ(probes.calls + imports.calls, 100);
    EXPECT_EQ(probes.hangs, 0) << probes.text();
    EXPECT_EQ(imports.hangs, 0) << imports.text();
    EXPECT_EQ(probes.other, 0) << probes.text();
    EXPECT_EQ(imports.other, 0) << imports.text();
    EXPECT_TRUE(eventually([&] { return children_named(served.pid(), {"ffprobe", "ffmpeg"}).empty(); }))
        << testing::PrintToString(children_named(served.pid(), {"ffprobe", "ffmpeg"}));
    // Every imported file is a whole copy of the media.
    for (const json& asset : served.ok("list_assets", {{"kind", "footage"}}))
        EXPECT_EQ(fs::file_size(asset["path"].get<std::string>()), fs::file_size(media)) << asset.dump();
    EXPECT_EQ(served.stop(), 0);
}

json clip_job(const std::string& path) {
    const json source = {{"type", "file"}, {"path", path}, {"file_name", fs::path(path).filename().string()},
                         {"duration_secs", 2}, {"width", 160}, {"height", 120}, {"fps", 25},
                         {"file_size_bytes", 1000}};
    return {{"input", {{"source", source}, {"pipeline_config", small_job_settings()}}}};
}

// A job whose source is the application's own output (a regular file when
// the job is made, which a program opening it by name would not find): the
// job ends with a clear error instead of sitting in source preparation, a
// cancel of a second one ends it, and neither leaves a child running.
TEST_F(ReadOnce, AJobOnASourceThatCannotBeReadEndsAndItsCancelEndsIt) {
    const fs::path root = tmp_.path();
    Served served(root, {}, root / "served.out");
    const auto settled = [&](const std::string& job_id) {
        json job;
        const bool ended = eventually([&] {
            job = served.ok("get_job", {{"jobId", job_id}});
            return job["status"] != "queued" && job["status"] != "running";
        });
        return ended ? job : json{{"status", "still " + job["status"].get<std::string>()}};
    };

    const std::string failing = served.ok("create_job", clip_job("/dev/stdout"))["id"];
    served.ok("start_pipeline", {{"jobId", failing}});
    const json failed = settled(failing);
    EXPECT_EQ(failed["status"], "failed") << failed.dump();
    const json error = failed.value("error_message", json());
    ASSERT_TRUE(error.is_object()) << failed.dump();
    EXPECT_FALSE(error.value("message", "").empty()) << failed.dump();
    EXPECT_EQ(error.value("support", true), false) << failed.dump();
    EXPECT_TRUE(eventually([&] { return children_named(served.pid(), {"ffprobe", "ffmpeg"}).empty(); }));

    const std::string cancelled = served.ok("create_job", clip_job("/proc/self/fd/1"))["id"];
    served.ok("start_pipeline", {{"jobId", cancelled}});
    served.ok("cancel_pipeline", {{"jobId", cancelled}});
    const json ended = settled(cancelled);
    EXPECT_THAT(ended["status"].get<std::string>(), testing::AnyOf("failed", "cancelled")) << ended.dump();
    EXPECT_TRUE(eventually([&] { return children_named(served.pid(), {"ffprobe", "ffmpeg"}).empty(); }))
        << testing::PrintToString(children_named(served.pid(), {"ffprobe", "ffmpeg"}));
    EXPECT_EQ(served.stop(), 0);
}

// A 1×1 PNG image.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// A path that flips between a small valid font (or logo) and a file of
// 80 MiB that starts the same: the stored copy is always the small one, never
// a file above the limit of 64 MiB.
TEST_F(ReadOnce, ALargeFontOrLogoSwappedInIsNeverStored) {
    const fs::path root = tmp_.path();
    Served served(root);
    const fs::path dir = root / "outside";
    constexpr std::uintmax_t kLarge = std::uintmax_t{80} << 20;
    constexpr std::uintmax_t kLimit = std::uintmax_t{64} << 20;
    struct Case {
        std::string command, ext;
        int calls;
        fs::path folder;
    };
    const std::vector<Case> cases = {{"save_font", "ttf", 200, served.data_dir() / "fonts"},
                                     {"save_watermark", "png", 300, served.data_dir() / "logos"}};
    for (const Case& c : cases) {
        const fs::path small = dir / ("small." + c.ext);
        const fs::path large = dir / ("large." + c.ext);
        if (c.ext == "ttf") fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", small);
        else std::ofstream(small, std::ios::binary) << kPng;
        fs::copy_file(small, large);
        fs::resize_file(large, kLarge);  // sparse: takes no room
        const fs::path path = dir / ("swapped." + c.ext);
        place_link(small, path);
        Tally tally;
        {
            Swapper swapper([&](int i) { place_link(i % 2 == 0 ? small : large, path); });
            for (int i = 0; i < c.calls; ++i) tally.add(served.call(c.command, {{"path", path.string()}}));
        }
        int stored_large = 0;
        std::size_t stored = 0;
        for (const auto& entry : fs::directory_iterator(c.folder)) {
            ++stored;
            if (entry.file_size() > kLimit) ++stored_large;
            else EXPECT_EQ(entry.file_size(), fs::file_size(small)) << entry.path();
        }
        std::cout << "[ swapped large ] " << c.command << ": " << tally.text() << "; " << stored << " stored, "
                  << stored_large << " above 64 MiB\n";
        EXPECT_EQ(stored_large, 0) << c.command;
        EXPECT_EQ(tally.hangs + tally.other, 0) << tally.text();
        EXPECT_EQ(stored, static_cast<std::size_t>(tally.answered)) << c.command;
    }
    EXPECT_EQ(served.stop(), 0);
}

// A thread swaps a logo and a pipe at the path an export's plan names: each
// export either is refused at once, renders the logo, or fails with a clear
// error when the render finds the pipe; none waits for a writer at render.
TEST_F(ReadOnce, ALogoSwappedForAPipeIsAClearErrorAtRenderNotAStall) {
    const fs::path root = tmp_.path();
    Served served(root);
    const Seeded ids = seed(served, root / "media");
    EventStream events(served);
    const fs::path dir = root / "outside";
    const fs::path logo = dir / "logo-image.png";
    ASSERT_EQ(vorlane::test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=16x16",
                                          "-frames:v", "1", logo.string()})
                  .exit_code,
              0);
    const fs::path path = dir / "logo.png";
    place_link(logo, path);
    json plan = plan_json();
    plan["watermarks"] = {{{"path", path.string()}, {"tl_start_ms", 0}, {"tl_end_ms", 1000}, {"x", 0.5}, {"y", 0.5},
                           {"size", 10}, {"opacity", 100}}};
    int refused = 0, completed = 0, failed = 0, stalled = 0;
    std::string odd;
    {
        Swapper swapper([&](int i) {
            if (i % 2 == 0) place_link(logo, path);
            else place_pipe(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        for (int i = 0; i < 20 && stalled == 0; ++i) {
            const std::size_t before = events.ended("export://progress").size();
            const fs::path out = root / "exports" / ("export-" + std::to_string(i) + ".mp4");
            const auto started =
                served.start_export({{"clipId", ids.clip_id}, {"outputPath", out.string()}, {"plan", plan}});
            if (started.status == 400 && json::parse(started.body).value("support", true) == false) {
                ++refused;
                continue;
            }
            ASSERT_EQ(started.status, 200) << started.body;
            const json end = events.end_after(before);
            if (end.is_null()) {
                ++stalled;
                break;
            }
            if (end["status"] == "completed") ++completed;
            else if (end["status"] == "failed" && end["error"].value("support", true) == false) ++failed;
            else odd = end.dump();
        }
    }
    std::cout << "[ swapped logo ] exports: " << refused << " refused, " << completed << " completed, " << failed
              << " failed clearly, " << stalled << " stalled\n";
    EXPECT_EQ(stalled, 0);
    EXPECT_EQ(odd, "");
    EXPECT_TRUE(eventually([&] { return children_named(served.pid(), {"ffmpeg"}).empty(); }));
    EXPECT_EQ(served.stop(), 0);
}

// Library imports (a song copied from the user's file, a piece of footage cut
// into the import's working folder and moved in) and a saved logo reach the
// disk before their names appear, and their folders right after, so the row
// recorded next never names a short or missing file after a power cut.
TEST_F(ReadOnce, LibraryFilesAndLogosAreOnDiskBeforeTheirNames) {
    const fs::path root = fs::canonical(tmp_.path());
    const fs::path log = root / "syncs.log";
    Served served(root, {{"LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY}, {"VORLANE_SYNC_LOG", log.string()}});
    const fs::path dir = root / "outside";
    const fs::path song = dir / "song.wav";
    fs::copy_file(vorlane::test::make_media({.seconds = 1.0, .video = false, .container = "wav"}), song);
    const fs::path footage = dir / "footage.mp4";
    fs::copy_file(vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120}), footage);
    const fs::path logo = dir / "logo.png";
    std::ofstream(logo, std::ios::binary) << kPng;

    std::vector<fs::path> targets;
    targets.emplace_back(served.ok("import_asset_from_source", {{"kind", "song"},
                                                                {"source", {{"type", "file"}, {"path", song.string()}}},
                                                                {"muted", false},
                                                                {"requestId", "song"}})["path"]
                             .get<std::string>());
    targets.emplace_back(served.ok("import_asset_from_source",
                                   {{"kind", "footage"},
                                    {"source", {{"type", "file"}, {"path", footage.string()}}},
                                    {"trim", {0.5, 1.5}},
                                    {"muted", true},
                                    {"requestId", "footage"}})["path"]
                             .get<std::string>());
    targets.emplace_back(served.ok("save_watermark", {{"path", logo.string()}}).get<std::string>());

    const auto calls = noted_calls(log);
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string() + " in\n" + vorlane::test::read_file(log));
        expect_synced_publish(calls, target);
    }
    EXPECT_EQ(served.stop(), 0);
}

// Eight readers of one media path below the data folder, at which a thread
// swaps the media file and a pipe: every request answers (the file or the
// part asked for, or not found), and meanwhile list_videos, a page request
// and the event stream keep answering. A reader that opened the pipe by its
// path would wait for a writer on a thread the bridge answers with. Then,
// with nothing swapping, a pipe at the path is not found and the media file
// put back is served.
TEST_F(ReadOnce, APipeSwappedInAtAMediaPathNeverHoldsTheBridge) {
    const fs::path root = fs::canonical(tmp_.path());
    Served served(root);
    EventStream events(served);
    const fs::path dir = served.data_dir() / "swapped-media";
    fs::create_directories(dir);
    std::string content("\0\0\0\x10" "ftypisom\0\0\0\0", 16);
    for (int i = 0; content.size() < 200 * 1024; ++i) content += std::to_string(i) + ",";
    const fs::path media = dir / "media.mp4";
    std::ofstream(media, std::ios::binary) << content;
    const fs::path path = dir / "swapped.mp4";
    place_link(media, path);
    const std::string target = "/media" + path.string() + "?token=" + served.token();

    std::atomic<int> readers_left{8};
    std::mutex mutex;
    int served_whole = 0, served_parts = 0, not_found = 0, hangs = 0, other = 0;
    int checks = 0;
    std::atomic<int> failed_checks{0};
    std::string first_other, first_failed_check;
    {
        Swapper swapper([&](int i) {
            if (i % 2 == 0) place_link(media, path);
            else place_pipe(path);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                httplib::Client client = served.client();
                for (int i = 0; i < 40; ++i) {
                    const bool part = (t + i) % 2 == 1;
                    const auto res = part ? client.Get(target.c_str(), {{"Range", "bytes=100-70000"}})
                                          : client.Get(target.c_str());
                    std::lock_guard lock(mutex);
                    if (!res) {
                        ++hangs;
                        break;
                    }
                    if (res->status == 200 && res->body == content) ++served_whole;
                    else if (res->status == 206 && res->body == content.substr(100, 69901) &&
                             res->get_header_value("X-Content-Type-Options") == "nosniff")
                        ++served_parts;
                    else if (res->status == 404) ++not_found;
                    else if (++other == 1) first_other = std::to_string(res->status) + " " + res->body.substr(0, 100);
                }
                --readers_left;
            });
        // The bridge's other routes, asked again and again while the readers
        // run, and at least once however soon they end.
        threads.emplace_back([&] {
            httplib::Client client = served.client();
            do {
                std::string failure;
                const Served::Answer listed = served.call(client, "list_videos", R"({"offset":0,"limit":50})");
                const auto page = client.Get("/");
                if (listed.status != 200) failure = "list_videos: " + std::to_string(listed.status) + " " + listed.body;
                else if (!page || page->status != 200) failure = "the page: " + (page ? std::to_string(page->status) : std::string("no answer"));
                else if (!events.answers()) failure = "the event stream";
                std::lock_guard lock(mutex);
                ++checks;
                if (!failure.empty() && ++failed_checks == 1) first_failed_check = failure;
            } while (readers_left > 0 && failed_checks == 0);
        });
    }
    std::cout << "[ swapped media ] " << served_whole << " whole, " << served_parts << " parts, " << not_found
              << " not found, " << hangs << " never answered, " << other << " other " << first_other << "; "
              << checks << " checks of the other routes, " << failed_checks << " failed " << first_failed_check
              << "\n";
    EXPECT_EQ(hangs, 0);
    EXPECT_EQ(other, 0) << first_other;
    EXPECT_EQ(failed_checks, 0) << first_failed_check;
    EXPECT_GT(checks, 0);

    // Each of the two at the path on its own, with nothing swapping: the
    // pipe is not found, the media file is served whole.
    httplib::Client client = served.client();
    place_pipe(path);
    const auto at_pipe = client.Get(target.c_str());
    EXPECT_EQ(at_pipe ? at_pipe->status : 0, 404) << "a pipe at the path";
    place_link(media, path);
    const auto at_file = client.Get(target.c_str());
    EXPECT_EQ(at_file ? at_file->status : 0, 200) << "the media file at the path";
    EXPECT_TRUE(at_file && at_file->body == content) << "the media file at the path";
    EXPECT_EQ(served.stop(), 0);
}

// A thread swaps a PNG image and a pipe at the path of a support message's
// attachment while four callers post 50 messages each to a stand-in of the
// service: every call answers, and every upload carries the whole image.
TEST_F(ReadOnce, APipeSwappedInAtASupportAttachmentNeverHoldsACall) {
    const fs::path root = tmp_.path();
    vorlane::test::LoopbackServer service;
    std::atomic<int> uploads{0}, wrong_uploads{0}, messages{0};
    const std::string ticket = R"({"id":"T-1","kind":"bug","subject":"s","status":"open",)"
                               R"("created_at":"2026-01-01","last_message_at":"2026-01-02","unread":false})";
    const auto message = [](const std::string& id) {
        return R"({"id":")" + id + R"(","author_kind":"user","body":"b","created_at":"2026-01-01"})";
    };
    auto& s = service.server();
    s.Post("/support/tickets/T-1/messages", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":)" + message("M-" + std::to_string(++messages)) + "}", "application/json");
    });
    s.Post(R"(/support/tickets/T-1/messages/(M-\d+)/attachments)", [&](const httplib::Request&, httplib::Response& res) {
        const std::string n = std::to_string(++uploads);
        res.set_content(json{{"data", {{"attachment_id", "A-" + n}, {"upload_url", service.base_url() + "/upload/" + n}}}}.dump(),
                        "application/json");
    });
    s.Put(R"(/upload/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.body != kPng) ++wrong_uploads;
        res.status = 200;
    });
    s.Post(R"(/support/tickets/T-1/attachments/(A-\d+))",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.Get("/support/tickets/T-1", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":{"ticket":)" + ticket + R"(,"messages":[)" + message("M-1") + "]}}",
                        "application/json");
    });
    service.start();
    Served served(root, {{"VORLANE_API_BASE_URL", service.base_url()}});
    const fs::path dir = root / "outside";
    const fs::path image = dir / "shot-image.png";
    std::ofstream(image, std::ios::binary) << kPng;
    const fs::path path = dir / "shot.png";
    place_link(image, path);
    Tally tally;
    {
        Swapper swapper([&](int i) {
            if (i % 2 == 0) place_link(image, path);
            else place_pipe(path);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::mutex mutex;
        std::vector<std::jthread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    const Served::Answer a = served.call(
                        "post_support_message", {{"ticketId", "T-1"}, {"body", "see"}, {"images", {path.string()}}});
                    std::lock_guard lock(mutex);
                    tally.add(a);
                    if (a.status == 0) break;  // a call that never answers holds its caller too
                }
            });
    }
    std::cout << "[ swapped attachment ] post_support_message: " << tally.text() << "; " << uploads << " uploads\n";
    EXPECT_EQ(tally.hangs, 0) << tally.text();
    EXPECT_EQ(tally.answered, tally.calls) << tally.text();
    EXPECT_EQ(wrong_uploads, 0);
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace
}  // namespace vorlane::app::test
