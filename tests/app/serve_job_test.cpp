// Clip jobs run as a user runs them: the real `vorlane --serve` process, the
// page's calls over its bridge, default settings with the built-in (local)
// language model, the generated tiny models under their production names and
// the stand-in llama-server (tests/fixtures/fake_llama_server.py) installed
// where the application looks for the real one. One job runs straight to
// its end; another is killed with SIGKILL inside each stage that matters and
// resumed after every restart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config/artifacts.h"
#include "config/children.h"
#include "config/process.h"
#include "support/clip_job.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

using vorlane::test::read_line;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::process::Command;
using config::process::GuardedChild;
using config::process::Stdio;
using config::process::UniqueFd;
using nlohmann::json;
using vorlane::test::run_command;
using vorlane::test::ScopedEnv;

constexpr double kSourceSeconds = vorlane::test::kTalkSeconds;

// A process as /proc shows it: its parent and its command name.
struct ProcInfo {
    pid_t parent = 0;
    std::string name;
};

std::map<pid_t, ProcInfo> processes() {
    std::map<pid_t, ProcInfo> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        out[std::stoi(name)] = ProcInfo{parent, text.substr(open + 1, close - open - 1)};
    }
    return out;
}

// Every process below `root`, each with its start time (which tells it from
// a later process given the same id).
std::map<pid_t, std::uint64_t> descendants(pid_t root, std::set<std::string>* names = nullptr) {
    const auto all = processes();
    std::map<pid_t, std::uint64_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (const auto& [pid, info] : all) {
            if (info.parent != parent) continue;
            if (const auto start = config::children::start_time(pid)) {
                out[pid] = *start;
                if (names) names->insert(info.name);
            }
            todo.push_back(pid);
        }
    }
    return out;
}

// The descriptors above 2 of process `pid` that a program it started some
// other way than through the process guard would inherit (no close-on-exec
// flag), with what they refer to.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
    std::vector<std::string> out;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc / "fdinfo", ec)) {
        const std::string fd = e.path().filename().string();
        if (std::stoi(fd) < 3) continue;
        std::ifstream in(e.path());
        std::string key, flags;
        while (in >> key >> flags && key != "flags:") {
        }
        if (key != "flags:" || (std::stoul(flags, nullptr, 8) & 02000000) != 0) continue;
        std::error_code link_ec;
        out.push_back(fd + " -> " + fs::read_symlink(proc / "fd" / fd, link_ec).string());
    }
    return out;
}

double duration_of(const fs::path& file) {
    const auto run = run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                  "default=nw=1:nk=1", file.string()});
    EXPECT_EQ(run.exit_code, 0) << file << ": " << run.err;
    try {
        return std::stod(run.out);
    } catch (...) {
        return -1;
    }
}

class ServeJob : public ::testing::Test {
protected:
    void SetUp() override { vorlane::test::install_job_assets(data_.data_dir()); }

    void TearDown() override {
        if (!app_) return;
        ::kill(app_->pid(), SIGTERM);
        (void)app_->wait();
        app_.reset();
    }

    // Starts `vorlane --serve` on this data folder and reads its address.
    void start_app() {
        Command cmd(VORLANE_BINARY, {"--serve", "--port", "0"});
        cmd.env = {{"DISPLAY", std::nullopt},     {"WAYLAND_DISPLAY", std::nullopt}, {"LANGUAGE", std::nullopt},
                   {"LC_ALL", std::nullopt},      {"LC_MESSAGES", std::nullopt},     {"LANG", "C.UTF-8"},
                   {"VORLANE_TEST_COMMANDS", std::nullopt}};
        cmd.stdout_mode = Stdio::Pipe;
        auto spawned = config::process::GUARD().spawn(std::move(cmd));
        ASSERT_TRUE(spawned) << spawned.error().technical_text();
        app_.emplace(std::move(*spawned));
        out_ = *app_->take_stdout();
        const auto line = read_line(out_.get(), 60s);
        ASSERT_TRUE(line) << "no address line";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=(\w+))")))
            << *line;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
        client_->set_read_timeout(60, 0);
        token_ = m[2];
    }

    json invoke(const std::string& command, const json& args) {
        auto res = client_->Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + token_}}, args.dump(),
                                 "application/json");
        EXPECT_TRUE(res) << command;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << command << ": " << res->body;
        return json::parse(res->body, nullptr, false);
    }

    json job() { return invoke("get_job", {{"jobId", job_id_}}); }

    void create_job() {
        const json created = invoke("create_job", {{"input", vorlane::test::talk_job_input()}});
        ASSERT_TRUE(created.contains("id")) << created.dump();
        job_id_ = created["id"];
        video_id_ = created["video_id"];
    }

    // Polls the job until it leaves queued and running.
    json wait_for_end(std::chrono::seconds limit) {
        json status;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            std::this_thread::sleep_for(100ms);
            status = job();
        } while ((status["status"] == "queued" || status["status"] == "running") &&
                 std::chrono::steady_clock::now() < deadline);
        return status;
    }

    // A file below `folder` (of the data folder) whose name passes `named`
    // and that holds data.
    bool written(const std::string& folder, const std::function<bool(const std::string&)>& named) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data_.data_dir() / folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code size_ec;
            if (named(it->path().filename().string()) && it->is_regular_file(size_ec) &&
                fs::file_size(it->path(), size_ec) > 0 && !size_ec)
                return true;
        }
        return false;
    }

    // Waits until the job runs `stage`, the application has a child process
    // of the name `child` (unless empty) and `ready` holds (unless empty).
    bool wait_for_stage(const std::string& stage, const std::string& child, const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + 2min;
        while (std::chrono::steady_clock::now() < deadline) {
            const json now = job();
            if (now["status"] != "queued" && now["status"] != "running") {
                ADD_FAILURE() << "the job ended before " << stage << ": " << now.dump();
                return false;
            }
            if (now["status"] == "running" && now["current_stage"] == stage) {
                std::set<std::string> names;
                descendants(app_->pid(), &names);
                if ((child.empty() || names.contains(child)) && (!ready || ready())) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the job never reached " << stage;
        return false;
    }

    // Kills the application with SIGKILL. Returns the processes it had
    // started (those seen below it just before the kill, and those its
    // records name) and how many of them still run a quarter of a second
    // after it was reaped: time for a signalled process to end, too short
    // for an ffmpeg at work to finish on its own.
    std::pair<std::size_t, std::size_t> kill_app() {
        std::map<pid_t, std::uint64_t> started = descendants(app_->pid());
        ::kill(app_->pid(), SIGKILL);
        (void)app_->wait();
        app_.reset();
        client_.reset();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data_.data_dir() / "children", ec)) {
            std::ifstream in(e.path());
            pid_t pid = 0;
            std::uint64_t start = 0;
            if (in >> pid >> start) started.emplace(pid, start);
        }
        const auto running = [&] {
            std::size_t n = 0;
            for (const auto& [pid, start] : started) n += config::children::start_time(pid) == start ? 1 : 0;
            return n;
        };
        const auto deadline = std::chrono::steady_clock::now() + 250ms;
        while (running() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return {started.size(), running()};
    }

    // The two WAV files, where they are at their final names, are as long
    // as the source. The number found.
    int check_wavs() {
        int found = 0;
        for (const auto& e : fs::recursive_directory_iterator(data_.data_dir())) {
            const std::string name = e.path().filename().string();
            if (name != video_id_ + ".audio.wav" && name != video_id_ + ".peaks.wav") continue;
            ++found;
            EXPECT_NEAR(duration_of(e.path()), kSourceSeconds, 0.05) << name;
        }
        return found;
    }

    // Every clip is rendered and decodes without a single error.
    void expect_sound_outputs() {
        const json details = invoke("get_video_details", {{"videoId", video_id_}});
        ASSERT_EQ(details["jobs"].size(), 1u) << details.dump();
        const json& clips = details["jobs"][0]["clips"];
        ASSERT_FALSE(clips.empty()) << details.dump();
        for (const json& clip : clips) {
            EXPECT_EQ(clip["status"], "rendered") << clip.dump();
            const fs::path file = clip["output_path"].get<std::string>();
            const auto decoded = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
            EXPECT_EQ(decoded.exit_code, 0) << file;
            EXPECT_EQ(decoded.out + decoded.err, "") << file;
        }
    }

    vorlane::test::ScopedDataDir data_;
    ScopedEnv answers_{"FAKE_LLAMA_ANSWERS", vorlane::test::local_model_answers()};
    ScopedEnv threads_{"VORLANE_CPU_MAX_PERCENT", "25"};
    std::optional<GuardedChild> app_;
    UniqueFd out_;
    std::unique_ptr<httplib::Client> client_;
    std::string token_;
    std::string job_id_, video_id_;
};

TEST_F(ServeJob, ABuiltInModelJobCompletesThroughTheServeModeBridge) {
    start_app();
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    const json status = wait_for_end(3min);
    ASSERT_EQ(status["status"], "completed") << status.dump();
    std::vector<std::string> stages;
    for (const json& s : invoke("get_pipeline_stages", {{"jobId", job_id_}})) stages.push_back(s["id"]);
    EXPECT_THAT(stages, ::testing::IsSupersetOf({"extract_audio", "transcribe", "detect", "score", "render"}));
    expect_sound_outputs();
    // The application's own descriptors (the bridge's listener and
    // connections, the database) are close-on-exec.
    EXPECT_EQ(inheritable_descriptors(app_->pid()), std::vector<std::string>{});
}

// SIGKILL inside extract_audio, transcribe, detect and render: nothing the
// killed instance started runs on, the next start finds the job paused, and
// the job resumes each time until it completes with sound clips and audio.
TEST_F(ServeJob, AJobKilledInEveryStageLeavesNoChildAndResumesToSoundOutputs) {
    // Each model answer takes a while, so that detect can be caught running.
    ScopedEnv slow("FAKE_LLAMA_DELAY_MS", "1500");
    start_app();
    create_job();
    // Extraction and render are killed once their ffmpeg has written part
    // of its output.
    const auto audio_begun = [this] {
        const std::string speech = config::artifacts::temporary_prefix(video_id_ + ".audio.wav");
        const std::string peaks = config::artifacts::temporary_prefix(video_id_ + ".peaks.wav");
        return written("", [&](const std::string& name) {
            return name.ends_with(".wav") && (name.find(video_id_) != std::string::npos || name.starts_with(speech) ||
                                              name.starts_with(peaks));
        });
    };
    const auto clip_begun = [this] { return written("clips", [](const std::string& n) { return n.ends_with(".mp4"); }); };
    struct Kill {
        std::string stage, child;
        std::function<bool()> ready;
    };
    const std::vector<Kill> kills = {{"extract_audio", "ffmpeg", audio_begun},
                                     {"transcribe", "", nullptr},
                                     {"detect", "llama-server", nullptr},
                                     {"render", "ffmpeg", clip_begun}};
    std::size_t children = 0, survivors = 0;
    for (const auto& [stage, child, ready] : kills) {
        SCOPED_TRACE(stage);
        invoke("start_pipeline", {{"jobId", job_id_}});
        ASSERT_TRUE(wait_for_stage(stage, child, ready));
        const auto [started, running] = kill_app();
        children += started;
        survivors += running;
        EXPECT_EQ(running, 0u) << "of " << started << " processes the killed instance started";
        std::cerr << "killed in " << stage << ": " << started << " child process(es), " << running << " still running\n";
        if (stage != "extract_audio") {
            EXPECT_EQ(check_wavs(), 2);
        }
        start_app();
        EXPECT_EQ(job()["status"], "paused");
    }
    invoke("start_pipeline", {{"jobId", job_id_}});
    const json status = wait_for_end(3min);
    ASSERT_EQ(status["status"], "completed") << status.dump();
    expect_sound_outputs();
    std::cerr << "crash test: " << kills.size() << " kills, " << children << " children started, " << survivors
              << " still running after a kill\n";
}

}  // namespace
}  // namespace vorlane::app::test
