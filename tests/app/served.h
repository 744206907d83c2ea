#pragma once
// The real executable in serve mode, called over its bridge as the page calls
// it, for the tests of hostile input: a folder of the test's own holds its
// data, home, caches and working folder, every service address points at a
// closed loopback port, and no display or session bus is reachable.

#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "config/process.h"
#include "i18n/msg.h"
#include "support/testkit.h"

namespace vorlane::app::test {

namespace fs = std::filesystem;
using nlohmann::json;

// How long a call may take before it counts as one that never answers: the
// tests' common hang guard, far beyond any call's time on a loaded machine.
using vorlane::test::kHangGuard;

// What a folder holds, recursively: each entry's kind, size, time of change
// and link target.
inline std::map<std::string, std::string> snapshot(const fs::path& root, const std::set<fs::path>& skip) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (skip.contains(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        std::string facts = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode)) facts += " -> " + fs::read_symlink(it->path(), ec).string();
        out[fs::relative(it->path(), root).string()] = facts;
    }
    return out;
}

inline std::string excerpt_of(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "…" : text; }

// The executable in serve mode over a folder of the test's own:
//   ROOT/data     XDG_DATA_HOME (the data folder is ROOT/data/com.bexal.vorlane)
//   ROOT/home     HOME, with ROOT/config, ROOT/cache, ROOT/run for the rest
//   ROOT/cwd/a/b  its working folder, so "../../x" lands in ROOT/cwd
//   ROOT/outside  the user's files that no call may change
//   ROOT/exports  where the sweep's well-formed destinations point
// `extra_env` is laid over that environment (nothing unsets a variable).
// With `output_file` its standard output goes to that file (as when the
// application is started with its output redirected), else to a pipe.
class Served {
public:
    explicit Served(const fs::path& root, const std::map<std::string, std::optional<std::string>>& extra_env = {},
                    const std::optional<fs::path>& output_file = std::nullopt)
        : root_(root) {
        for (const char* sub : {"data", "home", "config", "cache", "run", "cwd/a/b", "outside/folder.mp4", "exports"})
            fs::create_directories(root / sub);
        ::chmod((root / "run").c_str(), 0700);
        config::process::Command cmd(VORLANE_BINARY, {"--serve", "--port", "0"});
        const std::string dead = "http://127.0.0.1:9";  // the discard port: nothing listens
        cmd.env = {{"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "run" / "no-bus").string()},
                   {"HOME", (root / "home").string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()},
                   {"XDG_CACHE_HOME", (root / "cache").string()},
                   {"XDG_RUNTIME_DIR", (root / "run").string()},
                   {"TMPDIR", (root / "cache").string()},
                   {"LANGUAGE", std::nullopt},
                   {"LC_ALL", std::nullopt},
                   {"LC_MESSAGES", std::nullopt},
                   {"LANG", "C.UTF-8"},
                   {"BROWSER", "/bin/false"},
                   {"VORLANE_OPENAI_API_KEY", std::nullopt},
                   {"VORLANE_API_BASE_URL", dead},
                   {"VORLANE_ASSET_BASE_URL", dead + "/assets/"},
                   {"VORLANE_OPENAI_BASE_URL", dead + "/v1"},
                   {"VORLANE_TEST_COMMANDS", "1"},
                   // The test process may have set the inference runtime's
                   // switches for itself; the application sets its own.
                   {"ORT_DISABLE_TELEMETRY", std::nullopt}};
        for (const auto& [name, value] : extra_env) cmd.env[name] = value;
        cmd.cwd = root / "cwd" / "a" / "b";
        cmd.stdout_mode = config::process::Stdio::Pipe;
        cmd.stderr_mode = config::process::Stdio::Null;
        if (output_file) {
            // The shell gives way to the application (exec), which keeps its pid.
            cmd.args.insert(cmd.args.begin(), {"-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh",
                                               output_file->string(), cmd.program.string()});
            cmd.program = "/bin/sh";
            cmd.stdout_mode = config::process::Stdio::Null;
        }
        auto child = config::process::GUARD().spawn(std::move(cmd));
        if (!child) throw std::runtime_error(child.error().technical_text());
        child_ = std::make_unique<config::process::GuardedChild>(std::move(*child));
        std::optional<std::string> line;
        if (output_file) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!line && std::chrono::steady_clock::now() < deadline) {
                const std::string text = vorlane::test::read_file(*output_file);
                if (const auto end = text.find('\n'); end != std::string::npos) line = text.substr(0, end);
                else std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            out_ = *child_->take_stdout();
            line = vorlane::test::read_line(out_.get(), std::chrono::seconds(60));
        }
        std::smatch m;
        if (!line || !std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
            throw std::runtime_error("no address line: " + line.value_or("(none)"));
        port_ = std::stoi(m[1]);
        token_ = m[2];
    }
    ~Served() {
        if (child_ && alive()) {
            child_->kill();
            (void)child_->wait();
        }
    }

    struct Answer {
        int status = 0;  // 0: no answer
        std::string body;
        std::chrono::milliseconds took{0};
    };

    Answer call(httplib::Client& client, const std::string& command, const std::string& body) const {
        const auto start = std::chrono::steady_clock::now();
        auto res = client.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + token_}}, body,
                               "application/json");
        Answer answer;
        answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (res) {
            answer.status = res->status;
            answer.body = res->body;
        }
        return answer;
    }
    Answer call(const std::string& command, const json& args) const {
        httplib::Client c = client();
        return call(c, command, args.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Starts an export as a user who asks for one again does: an export
    // that has sent its closing event still holds its flag for a moment, and
    // until it lets go the answer is the busy refusal, so the call is made
    // again while that is the answer.
    Answer start_export(const json& args) const {
        const std::string busy = i18n::Msg("error.busy.export").render(i18n::Locale::En);
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        for (;;) {
            Answer a = call("export_clip", args);
            const json body = json::parse(a.body, nullptr, false);
            const bool refused_as_busy =
                a.status == 400 && body.is_object() && body.value("message", "") == busy;
            if (!refused_as_busy || std::chrono::steady_clock::now() > deadline) return a;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The result of a call that must succeed.
    json ok(const std::string& command, const json& args) const {
        const Answer a = call(command, args);
        if (a.status != 200) throw std::runtime_error(command + ": " + std::to_string(a.status) + " " + a.body);
        return json::parse(a.body);
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(kHangGuard);
        c.set_write_timeout(kHangGuard);
        return c;
    }

    bool alive() const { return child_ && !child_->try_wait().value_or(std::nullopt).has_value(); }
    // SIGTERM; the exit code, or -1000 - signal.
    int stop() {
        ::kill(child_->pid(), SIGTERM);
        auto status = child_->wait();
        child_.reset();
        if (!status) return -1;
        return status->code().value_or(-1000 - status->signal().value_or(0));
    }

    fs::path data_dir() const { return root_ / "data" / "com.bexal.vorlane"; }
    int port() const { return port_; }
    pid_t pid() const { return child_->pid(); }
    const std::string& token() const { return token_; }
    // SIGKILL, as a crash or the system's out-of-memory killer ends it.
    void kill() {
        ::kill(child_->pid(), SIGKILL);
        (void)child_->wait();
        child_.reset();
    }

private:
    fs::path root_;
    std::unique_ptr<config::process::GuardedChild> child_;
    config::process::UniqueFd out_;
    int port_ = 0;
    std::string token_;
};

// The page's event stream of a served process, read on a thread of its own
// as the page reads it.
class EventStream {
public:
    explicit EventStream(const Served& served) : served_(served), client_(served.client()) {
        using namespace std::chrono_literals;
        reader_ = std::thread([this] {
            client_.Get(("/events?token=" + served_.token()).c_str(), [this](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                text_.append(data, size);
                changed_.notify_all();
                return !stop_;
            });
        });
        // Listening once an event sent now arrives. A throw from here on
        // ends the reader first: a thread still joinable when its owner
        // fails to construct would end the whole test process.
        try {
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            while (!has("listening") && std::chrono::steady_clock::now() < deadline) {
                served_.ok("test_emit_event", {{"event", "test://marker"}, {"payload", "listening"}});
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, 100ms);
            }
            if (!has("listening")) throw std::runtime_error("the event stream never answered");
        } catch (...) {
            end_reader();
            throw;
        }
    }
    ~EventStream() { end_reader(); }

    // Every event so far, in order: its name and payload.
    std::vector<std::pair<std::string, json>> sequence() const {
        std::vector<std::pair<std::string, json>> out;
        std::lock_guard lock(mutex_);
        std::istringstream in(text_);
        std::string name;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("event: ")) name = line.substr(7);
            else if (line.starts_with("data: ") && !name.empty())
                out.emplace_back(std::exchange(name, ""), json::parse(line.substr(6), nullptr, false));
        }
        return out;
    }

    // The payloads of the progress events named `event` that end a run (a
    // status other than "running") so far, in order.
    std::vector<json> ended(std::string_view event) const {
        std::vector<json> out;
        for (auto& [name, payload] : sequence())
            if (name == event && payload.is_object() && payload.value("status", "") != "running")
                out.push_back(std::move(payload));
        return out;
    }

    // Waits until `count` runs of `event` have ended; the payload of the
    // last one (nothing when none came within the hang guard).
    std::optional<json> wait_for_ended(std::string_view event, std::size_t count) const {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        for (;;) {
            const auto runs = ended(event);
            if (runs.size() >= count) return runs[count - 1];
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, 100ms);
        }
    }

    // Whether an event sent now arrives on the stream within the hang guard.
    bool answers() {
        const std::string marker = "marker-" + std::to_string(++markers_);
        if (served_.call("test_emit_event", {{"event", "test://marker"}, {"payload", marker}}).status != 200)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return text_.find(marker) != std::string::npos; });
    }

    // The export run that ended after the first `before` ones, once it came;
    // null when none came within the hang guard.
    json end_after(std::size_t before) const {
        return wait_for_ended("export://progress", before + 1).value_or(json());
    }

    // The statuses of the final "export://progress" events so far, in order.
    std::vector<std::string> exports_ended() const {
        std::vector<std::string> out;
        for (const json& payload : ended("export://progress")) out.push_back(payload["status"]);
        return out;
    }

    // Waits until `count` exports have ended; the status of the last one
    // ("" when none came within the limit).
    std::string wait_for_exports(std::size_t count) const {
        const auto last = wait_for_ended("export://progress", count);
        return last ? last->value("status", "") : "";
    }

private:
    void end_reader() {
        stop_ = true;
        client_.stop();
        reader_.join();
    }

    bool has(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return text_.find(text) != std::string::npos;
    }

    const Served& served_;
    httplib::Client client_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
    std::atomic<bool> stop_{false};
    int markers_ = 0;
    std::thread reader_;
};

// The source of a clip job for a file, as the page sends what probe_video
// answered.
inline json file_source(const json& meta) {
    return {{"type", "file"}, {"path", meta["path"]}, {"file_name", meta["file_name"]},
            {"duration_secs", meta["duration_secs"]}, {"width", meta["width"]}, {"height", meta["height"]},
            {"fps", meta["fps"]}, {"file_size_bytes", meta["file_size_bytes"]}};
}

// The source of a clip job on a link, as the page sends what probe_url
// answered for a two-second video.
inline json link_source(const std::string& url) {
    return {{"type", "url"}, {"url", url}, {"title", "talk"}, {"duration_secs", 2}, {"width", 160},
            {"height", 120}, {"fps", 25}, {"thumbnail_url", ""}, {"extractor", "generic"}};
}

// The settings of a small clip job: the first two seconds, no captions, no
// editing style.
inline json small_job_settings() {
    return {{"range", {0, 2}},
            {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
            {"captions", {{"enabled", false}}},
            {"layout", {{"ratio", "9:16"}, {"mode", "Static"}, {"quality", "hd"}}},
            {"editing_style", {{"enabled", false}}}};
}

// A small clip job through the bridge: the video (a copy of `source`, a
// generated two-second file unless given) with a transcript, a clip job and
// one clip rendered into a file of its own.
struct Seeded {
    std::string video_id, job_id, clip_id;
};

inline Seeded seed(const Served& served, const fs::path& media_dir,
                   const fs::path& source = vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120})) {
    fs::create_directories(media_dir);
    const fs::path preview = media_dir / "preview.mp4";
    fs::copy_file(source, preview);
    const fs::path rendered = media_dir / "rendered.mp4";
    fs::copy_file(preview, rendered);
    const json meta = served.ok("probe_video", {{"path", preview.string()}});
    const json job = served.ok(
        "create_job",
        {{"input",
          {{"source", file_source(meta)},
           {"pipeline_config", small_job_settings()}}}});
    const json clip = served.ok("test_seed_clip", {{"jobId", job["id"]},
                                                   {"preview", preview.string()},
                                                   {"segments", {{{"start_ms", 0}, {"end_ms", 1500}}}},
                                                   {"transcript",
                                                    {{"language", "en"},
                                                     {"segments",
                                                      {{{"text", "Hello there"}, {"start_ms", 0}, {"end_ms", 1000},
                                                        {"words", json::array()}}}}}},
                                                   {"output", rendered.string()}});
    return {job["video_id"].get<std::string>(), job["id"].get<std::string>(), clip.get<std::string>()};
}

inline json plan_json() {
    const json window = {{"frame", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                         {"src", {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1}}}};
    return {{"ratio", "9:16"},
            {"segments", {{{"src_start_ms", 0}, {"src_end_ms", 1000}, {"windows", {window}}}}},
            {"color_fx", json::array()},
            {"texts", json::array()},
            {"music", json::array()},
            {"voice_volume", json::array()},
            {"watermarks", json::array()}};
}

// The calls the preloaded sync log noted (tests/support/sync_log_preload.c),
// each split at its tabs: {"fdatasync", file}, {"rename", from, to}, ...
inline std::vector<std::vector<std::string>> noted_calls(const fs::path& log) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        calls.push_back(std::move(fields));
    }
    return calls;
}

// How many of the noted calls synced a file whose path starts with `prefix`
// (every synced file for an empty one).
inline int syncs_of(const std::vector<std::vector<std::string>>& calls, const std::string& prefix) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
        return call.size() == 2 && (call[0] == "fsync" || call[0] == "fdatasync") && call[1].starts_with(prefix);
    }));
}

// In the noted calls, the file published under `target`: the new file was
// synced before the rename that gave it its name, and its folder after it.
inline void expect_synced_publish(const std::vector<std::vector<std::string>>& calls, const fs::path& target) {
    const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
        return call.size() == 3 && call[0] == "rename" && call[2] == target.string();
    });
    ASSERT_NE(renamed, calls.end()) << target << " was never renamed into place";
    const std::string written = (*renamed)[1];
    EXPECT_NE(written, target.string());
    EXPECT_TRUE(std::any_of(calls.begin(), renamed, [&](const auto& call) {
        return call.size() == 2 && (call[0] == "fdatasync" || call[0] == "fsync") && call[1] == written;
    })) << "the new file synced before the rename";
    EXPECT_TRUE(std::any_of(renamed + 1, calls.end(), [&](const auto& call) {
        return call.size() == 2 && call[0] == "fsync" && call[1] == target.parent_path().string();
    })) << "its folder synced after the rename";
}

// A stand-in for the tool `name` (ffmpeg, ffprobe) in the data folder
// `data_dir`'s tools, which the application runs in place of the system's:
// `script` decides, in bash with the arguments as "$@" and the last one (the
// output) as "$out"; what it does not end runs the real tool.
inline void install_tool(const fs::path& data_dir, const std::string& name, const std::string& script) {
    const fs::path bin = data_dir / "assets" / "bin";
    fs::create_directories(bin);
    const auto real = vorlane::test::run_command({"/bin/sh", "-c", "command -v " + name});
    ASSERT_EQ(real.exit_code, 0);
    const fs::path file = bin / name;
    const fs::path part = bin / ("." + name + ".new");
    std::ofstream(part) << "#!/bin/bash\nout=\"${@: -1}\"\n" << script << "\nexec " << text::trim(real.out)
                        << " \"$@\"\n";
    fs::permissions(part, fs::perms::owner_all);
    fs::rename(part, file);
}

inline void install_ffmpeg(const Served& served, const std::string& script) {
    install_tool(served.data_dir(), "ffmpeg", script);
}

// Creates `file` when it goes away: what holds a stand-in program until
// that file exists is let go on every way out of a test, so none is left
// waiting.
struct ReleaseOnExit {
    fs::path file;
    ~ReleaseOnExit() { std::ofstream(file).flush(); }
};

// The part of a stand-in ffmpeg that holds a render (a call with a filter
// graph) as a cancel meets it: it leaves behind a process of another session
// that keeps the render's output pipes open until `released` exists, and
// works on until it is ended. That process marks `rendering` once it is out
// of the render's process group, where a cancel's kill no longer reaches it;
// the run the render belongs to thus winds down from a cancel only once the
// test creates `released`.
inline std::string held_render(const fs::path& rendering, const fs::path& released) {
    return "if [[ \"$*\" == *filter_complex* ]]; then\n"
           "  setsid bash -c ': > \"$1\"; while [[ ! -e \"$0\" ]]; do sleep 0.05; done' '" + released.string() +
           "' '" + rendering.string() + "' &\n"
           "  exec sleep 1000\nfi\n";
}

// How many entries of `folder` have names that start with `prefix`.
inline std::size_t files_starting(const fs::path& folder, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& name : vorlane::test::names_in(folder)) n += name.starts_with(prefix) ? 1 : 0;
    return n;
}

}  // namespace vorlane::app::test
