// Clip jobs run as a user runs them: the real `vorlane --serve` process, the
// page's calls over its bridge, default settings with the built-in (local)
// language model, the generated tiny models under their production names and
// the stand-in llama-server (tests/fixtures/fake_llama_server.py) installed
// where the application looks for the real one. One job runs straight to
// its end; another is killed with SIGKILL inside each stage that matters and
// resumed after every restart. Runs whose model gives nothing usable, or
// whose video has no speech, end with their reason; a rerun of settings an
// earlier version stored runs; and the stored progress moves during
// transcription.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/artifacts.h"
#include "config/children.h"
#include "db/db.h"
#include "domain/transcript.h"
#include "second_start.h"
#include "served.h"
#include "served_app.h"
#include "support/clip_job.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vorlane::test::run_command;
using vorlane::test::ScopedEnv;

// A process as /proc shows it: its parent, its command name, and the CPU
// time it used itself and that of its children it reaped, in clock ticks.
struct ProcInfo {
    pid_t parent = 0;
    std::string name;
    std::uint64_t own_ticks = 0, reaped_ticks = 0;
};

std::map<pid_t, ProcInfo> processes() {
    std::map<pid_t, ProcInfo> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Empty for a process that ended since the listing.
        const std::string text = vorlane::test::read_file(entry.path() / "stat");
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, skip;
        pid_t parent = 0;
        rest >> state >> parent;
        for (int field = 5; field < 14; ++field) rest >> skip;
        std::uint64_t user = 0, system = 0, children_user = 0, children_system = 0;
        rest >> user >> system >> children_user >> children_system;
        out[std::stoi(name)] = ProcInfo{parent, text.substr(open + 1, close - open - 1), user + system,
                                        children_user + children_system};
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

// The CPU time, in clock ticks, of every process `root` started (those
// below it and those it reaped): it changes while the application's
// programs work. The application's own time is left out, since answering
// the test's polls takes some.
std::uint64_t children_ticks(pid_t root) {
    const auto all = processes();
    std::uint64_t ticks = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (const auto it = all.find(pid); it != all.end())
            ticks += it->second.reaped_ticks + (pid == root ? 0 : it->second.own_ticks);
        for (const auto& [child, info] : all)
            if (info.parent == pid) todo.push_back(child);
    }
    return ticks;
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

// A generated video to make clips of, and what the form knows of it.
struct Media {
    fs::path path;
    double seconds = 0;
    int width = 0, height = 0;

    static Media make(const vorlane::test::MediaSpec& spec) {
        return {vorlane::test::make_media(spec), spec.seconds, spec.width, spec.height};
    }
};

class ServeJob : public ::testing::Test {
protected:
    void SetUp() override { vorlane::test::install_job_assets(data_.data_dir()); }

    // Starts `vorlane --serve` on this data folder and reads its address.
    void start_app() { app_.start(); }

    json invoke(const std::string& command, const json& args) { return app_.invoke(command, args); }

    json job() { return invoke("get_job", {{"jobId", job_id_}}); }

    // A clip job of the talk (or, with `media`, of that video over its whole
    // length) with the talk's settings, as `adjust` changes them.
    void create_job(const std::function<void(json&)>& adjust = {}, const std::optional<Media>& media = {}) {
        json input = vorlane::test::talk_job_input();
        if (media) {
            input["source"]["path"] = media->path.string();
            input["source"]["file_name"] = media->path.filename().string();
            input["source"]["duration_secs"] = media->seconds;
            input["source"]["width"] = media->width;
            input["source"]["height"] = media->height;
            input["source"]["file_size_bytes"] = fs::file_size(media->path);
            input["pipeline_config"]["range"] = {0, media->seconds};
        }
        if (adjust) adjust(input["pipeline_config"]);
        const json created = invoke("create_job", {{"input", input}});
        ASSERT_TRUE(created.contains("id")) << created.dump();
        job_id_ = created["id"];
        video_id_ = created["video_id"];
    }

    // Polls the job until `done` holds for its row, which it answers; a job
    // whose row stops changing while the programs it started use no CPU
    // fails the test (vorlane::test::poll_row).
    json poll_job(const std::function<bool(const json&)>& done) {
        const pid_t app = app_.pid();
        return vorlane::test::poll_row([this] { return job(); }, done, 20ms, [app] { return children_ticks(app); });
    }

    // Polls the job until it leaves queued and running.
    json wait_for_end() {
        return poll_job([](const json& row) { return row["status"] != "queued" && row["status"] != "running"; });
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
        bool reached = false;
        const json row = poll_job([&](const json& now) {
            if (now["status"] != "queued" && now["status"] != "running") return true;
            if (now["status"] != "running" || now["current_stage"] != stage) return false;
            std::set<std::string> names;
            descendants(app_.pid(), &names);
            reached = (child.empty() || names.contains(child)) && (!ready || ready());
            return reached;
        });
        if (!reached) ADD_FAILURE() << "the job did not reach " << stage << ": " << row.dump();
        return reached;
    }

    // Kills the application with SIGKILL. Returns the processes it had
    // started (those seen below it just before the kill, and those its
    // records name) and how many of them did not end with it. Those seen are
    // stopped first: a stopped process can end only by a signal, so an
    // ffmpeg that the kill missed cannot finish its work meanwhile and pass
    // for one that was ended, however long the wait for the others.
    std::pair<std::size_t, std::size_t> kill_app() {
        std::map<pid_t, std::uint64_t> started = descendants(app_.pid());
        for (const auto& [pid, start] : started)
            if (config::children::start_time(pid) == start) ::kill(pid, SIGSTOP);
        app_.stop(SIGKILL);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data_.data_dir() / "children", ec)) {
            std::ifstream in(e.path());
            pid_t pid = 0;
            std::uint64_t start = 0;
            if (in >> pid >> start) started.emplace(pid, start);
        }
        const auto running = [&] {
            std::vector<pid_t> out;
            for (const auto& [pid, start] : started)
                if (config::children::start_time(pid) == start) out.push_back(pid);
            return out;
        };
        // A signalled process ends once the system gets to it: on a busy
        // machine that can take a while.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!running().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        const std::vector<pid_t> left = running();
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        return {started.size(), left.size()};
    }

    // The two WAV files, where they are at their final names, are as long
    // as the source. The number found.
    int check_wavs() {
        int found = 0;
        for (const auto& e : fs::recursive_directory_iterator(data_.data_dir())) {
            const std::string name = e.path().filename().string();
            if (name != video_id_ + ".audio.wav" && name != video_id_ + ".peaks.wav") continue;
            ++found;
            EXPECT_NEAR(duration_of(e.path()), kTalkSeconds, 0.05) << name;
        }
        return found;
    }

    // What a finished transcription leaves for the video: the transcript
    // file, which the transcription stage then takes as done.
    void write_transcript(std::vector<domain::transcript::Segment> segments) {
        const domain::transcript::TranscriptFile file{domain::transcript::kTranscriptFileVersion,
                                                      {.language = "en", .segments = std::move(segments)}};
        const fs::path path = data_.data_dir() / "artifacts" / video_id_ /
                              std::string(config::artifacts::file_name(config::artifacts::ArtifactKind::Transcript));
        const auto written = config::artifacts::write_json_at(path, file);
        ASSERT_TRUE(written) << written.error().technical_text();
    }

    // Every clip of the job is rendered and decodes without a single error;
    // the video has `jobs` jobs.
    void expect_sound_outputs(std::size_t jobs = 1) {
        const json details = invoke("get_video_details", {{"videoId", video_id_}});
        ASSERT_EQ(details["jobs"].size(), jobs) << details.dump();
        json clips;
        for (const json& j : details["jobs"])
            if (j["job"]["id"] == job_id_) clips = j["clips"];
        ASSERT_TRUE(clips.is_array() && !clips.empty()) << details.dump();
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
    ServedApp app_;
    std::string job_id_, video_id_;
};

TEST_F(ServeJob, ABuiltInModelJobCompletesThroughTheServeModeBridge) {
    start_app();
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    const json status = wait_for_end();
    ASSERT_EQ(status["status"], "completed") << status.dump();
    std::vector<std::string> stages;
    for (const json& s : invoke("get_pipeline_stages", {{"jobId", job_id_}})) stages.push_back(s["id"]);
    EXPECT_THAT(stages, ::testing::IsSupersetOf({"extract_audio", "transcribe", "detect", "score", "render"}));
    expect_sound_outputs();
    // The application's own descriptors (the bridge's listener and
    // connections, the database) are close-on-exec.
    EXPECT_EQ(inheritable_descriptors(app_.pid()), std::vector<std::string>{});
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
    const json status = wait_for_end();
    ASSERT_EQ(status["status"], "completed") << status.dump();
    expect_sound_outputs();
    std::cerr << "crash test: " << kills.size() << " kills, " << children << " children started, " << survivors
              << " still running after a kill\n";
}

// Cancel, then Start again at once, as a user presses them: the start waits
// for the cancelled run's worker to end and runs the job again. One worker
// at a time: the cancelled run's outcome is in the row before the new run
// marks it running, so the job runs on instead of showing "cancelled".
TEST_F(ServeJob, AStartRightAfterACancelRunsTheJobAgain) {
    // Each model answer takes a while, so that detect can be caught running.
    ScopedEnv slow("FAKE_LLAMA_DELAY_MS", "1500");
    start_app();
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    ASSERT_TRUE(wait_for_stage("detect", "llama-server", nullptr));
    invoke("cancel_pipeline", {{"jobId", job_id_}});
    invoke("start_pipeline", {{"jobId", job_id_}});
    ASSERT_TRUE(wait_for_stage("detect", "llama-server", nullptr));
    invoke("cancel_pipeline", {{"jobId", job_id_}});
    EXPECT_EQ(wait_for_end()["status"], "cancelled");
}

// A cancel ends only the run it cancels. The job is cancelled in its render
// stage while the page adds other videos (probe_video): the probes running
// at that moment, and those started while the cancelled run winds down,
// answer with the video's details, and the job still ends cancelled. The
// stand-ins make the moments certain: a probe of a file named "held-…"
// waits until the test lets it go, and the render, once ended, holds its
// output open through a process of its own, so that the cancelled run winds
// down only when the test lets that go.
TEST_F(ServeJob, ACancelInTheRenderStageLeavesTheProbesOfOtherVideosAlone) {
    vorlane::test::TempDir tmp;
    const fs::path marks = tmp.path();
    const fs::path rendering = marks / "rendering";
    constexpr std::size_t kAtCancel = 4, kWindingDown = 4;
    // The probes running at the cancel: their answers, and their threads,
    // joined after the stand-ins were let go.
    std::vector<std::pair<int, std::string>> at_cancel(kAtCancel);
    std::vector<std::jthread> probing;
    const ReleaseOnExit render_released{marks / "go-render"};
    const ReleaseOnExit probes_released{marks / "go-probes"};
    install_tool(data_.data_dir(), "ffmpeg", held_render(rendering, render_released.file));
    install_tool(data_.data_dir(), "ffprobe",
                 "if [[ \"$(readlink /proc/$$/fd/3)\" == */held-* ]]; then\n"
                 "  : > '" + marks.string() + "/probing-'$$\n"
                 "  while [[ ! -e '" + probes_released.file.string() + "' ]]; do sleep 0.05; done\nfi");
    const fs::path media = vorlane::test::make_media({.seconds = 2.0, .width = 160, .height = 120});
    const auto video = [&](const std::string& name) {
        fs::copy_file(media, marks / name);
        return (marks / name).string();
    };
    // A probe that answers with the video's details.
    const auto added = [](const std::pair<int, std::string>& answer) {
        if (answer.first != 200) return false;
        const json meta = json::parse(answer.second, nullptr, false);
        return meta.is_object() && meta.value("width", 0) == 160 && meta.value("duration_secs", 0.0) > 1.5;
    };

    start_app();
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    ASSERT_TRUE(wait_for_stage("render", "", [&] { return fs::exists(rendering); }));

    for (std::size_t i = 0; i < kAtCancel; ++i)
        probing.emplace_back([&, i, path = video("held-" + std::to_string(i) + ".mp4")] {
            at_cancel[i] = app_.call("probe_video", {{"path", path}});
        });
    ASSERT_TRUE(vorlane::test::eventually([&] { return files_starting(marks, "probing-") == kAtCancel; }))
        << "the probes never reached their stand-in";
    invoke("cancel_pipeline", {{"jobId", job_id_}});

    std::size_t failed_winding_down = 0;
    for (std::size_t i = 0; i < kWindingDown; ++i) {
        const auto answer = app_.call("probe_video", {{"path", video("added-" + std::to_string(i) + ".mp4")}});
        if (!added(answer)) {
            ++failed_winding_down;
            ADD_FAILURE() << "a video added after the cancel: " << answer.first << " " << answer.second;
        }
    }
    EXPECT_FALSE(invoke("get_running_job", json::object()).is_null())
        << "the cancelled run had ended before the probes: they did not test its winding down";

    std::ofstream(probes_released.file).flush();
    probing.clear();  // joins
    std::size_t failed_at_cancel = 0;
    for (const auto& answer : at_cancel) {
        if (!added(answer)) {
            ++failed_at_cancel;
            ADD_FAILURE() << "a probe running at the cancel: " << answer.first << " " << answer.second;
        }
    }
    std::cerr << "probes running at the cancel: " << failed_at_cancel << " of " << kAtCancel
              << " failed; probes started while the cancelled run wound down: " << failed_winding_down << " of "
              << kWindingDown << " failed\n";

    std::ofstream(render_released.file).flush();
    EXPECT_EQ(wait_for_end()["status"], "cancelled");
}

// A cancel in each long stage ends every child of the run, in whichever of
// the run's threads it was started: the ffmpeg of the audio extraction, of
// the face and active-speaker frame streams (started by the stages' worker
// threads) and of the render, and the language-model server with requests
// on their way (started by the detection's workers). None of them ends by itself (the stand-in ffmpeg sleeps once
// it is caught, the server's answers take ten minutes), so a child the
// cancel missed would hold the run. Each time the job ends cancelled with no
// process of the application left, and the next start goes on from there.
TEST_F(ServeJob, ACancelInEachLongStageEndsEveryChildOfTheRun) {
    vorlane::test::TempDir tmp;
    const fs::path hold = tmp.path() / "hold";  // the arguments' part that holds an ffmpeg
    const fs::path held = tmp.path() / "held";
    const fs::path requests = tmp.path() / "requests";
    install_tool(data_.data_dir(), "ffmpeg",
                 "if [[ -s '" + hold.string() + "' && \"$*\" == *\"$(cat '" + hold.string() + "')\"* ]]; then\n"
                 "  : > '" + held.string() + "'; exec sleep 1000\nfi");
    ScopedEnv logged("FAKE_LLAMA_REQUESTS", requests.string());
    // The stages run their work on worker threads, as on a machine with
    // cores to spare.
    ScopedEnv face_workers("VORLANE_FACES_WORKERS", "2");
    ScopedEnv speaker_workers("VORLANE_ASD_WORKERS", "2");
    std::optional<ScopedEnv> slow;
    slow.emplace("FAKE_LLAMA_DELAY_MS", "600000");
    start_app();
    create_job();
    std::set<std::string> stages;
    for (const json& s : invoke("get_pipeline_stages", {{"jobId", job_id_}})) stages.insert(s["id"]);

    struct Round {
        std::string stage;
        std::string hold;  // empty: the language-model server is what runs
    };
    const std::vector<Round> rounds = {{"extract_audio", "-ar 16000"},
                                       {"detect", ""},
                                       {"faces", "-pix_fmt rgb24 pipe:1"},
                                       {"active_speaker", "-pix_fmt gray pipe:1"},
                                       {"render", "-filter_complex"}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.stage);
        ASSERT_TRUE(stages.contains(round.stage));
        if (slow && round.stage != "detect" && round.stage != "extract_audio") {
            // From here on the model answers at once.
            app_.stop(SIGTERM);
            slow.reset();
            start_app();
        }
        std::ofstream(hold) << round.hold;
        fs::remove(held);
        fs::remove(requests);
        invoke("start_pipeline", {{"jobId", job_id_}});
        ASSERT_TRUE(wait_for_stage(round.stage, round.hold.empty() ? "llama-server" : "", [&] {
            return round.hold.empty() ? fs::exists(requests) && fs::file_size(requests) > 0 : fs::exists(held);
        }));
        const std::size_t running = descendants(app_.pid()).size();
        invoke("cancel_pipeline", {{"jobId", job_id_}});
        json row;
        ASSERT_TRUE(vorlane::test::eventually([&] {
            row = job();
            return row["status"] != "running";
        })) << "the cancelled run never ended: a child of it was missed";
        EXPECT_EQ(row["status"], "cancelled") << row.dump();
        EXPECT_EQ(descendants(app_.pid()).size(), 0u) << "of " << running << " processes running at the cancel";
        std::ofstream(hold).flush();  // empty: nothing is held any more
    }
}

// A second start on the data folder while a job runs (a user who launched
// the application twice): it is refused with a message naming the first
// instance's address, and it neither marks the running job paused nor
// removes its files, so the job runs on to its end.
TEST_F(ServeJob, ASecondStartOnTheDataFolderIsRefusedAndTheJobRunsOn) {
    // Each model answer takes a while, so that detect can be caught running.
    ScopedEnv slow("FAKE_LLAMA_DELAY_MS", "1500");
    start_app();
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    ASSERT_TRUE(wait_for_stage("detect", "llama-server", nullptr));

    config::process::Command again(VORLANE_BINARY, {"--serve", "--port", "0"});
    again.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"LANG", "C.UTF-8"}};
    const SecondStart second = start_again(std::move(again));
    EXPECT_FALSE(second.served) << "the second start took the data folder";
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, ::testing::HasSubstr("already running"));
    EXPECT_THAT(second.err, ::testing::HasSubstr("http://127.0.0.1:" + std::to_string(app_.port()) + "/"));
    EXPECT_EQ(job()["status"], "running");

    const json status = wait_for_end();
    ASSERT_EQ(status["status"], "completed") << status.dump();
    expect_sound_outputs();
}

// A run whose model gives nothing usable ends as a failure that says why,
// in the job's record as the page reads it (never as a completed run with
// no clips), and stops before the stages that analyse the whole video for
// clips: the moments are all shorter than the shortest clip length, or the
// answer was cut off at the token limit before its first whole moment.
TEST_F(ServeJob, ARunWithoutClipsFailsWithItsReason) {
    struct Case {
        const char* name;
        const char* stream;  // FAKE_LLAMA_STREAM
        std::string answer;  // the detection answer
        const char* reason;  // a part of the stored message
    };
    const Case cases[] = {
        {"every moment too short", "ok",
         R"({"clips":[{"start_seg":0,"end_seg":0,"title":"Hi","reason":"r"}]})",
         "shorter than the shortest clip length of 15 s"},
        {"answer cut at the token limit", "length", R"({"clips":[{"start_seg":0,"end_seg":3,"title":"Small ha)",
         "cut off at its token limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv answers("FAKE_LLAMA_ANSWERS", json::array({json::array({"", c.answer})}).dump());
        ScopedEnv stream("FAKE_LLAMA_STREAM", c.stream);
        start_app();
        create_job([](json& config) { config["detection"]["clip_length"] = {15, 60}; });
        invoke("start_pipeline", {{"jobId", job_id_}});
        const json row = wait_for_end();
        EXPECT_EQ(row["status"], "failed") << row.dump();
        EXPECT_EQ(row["current_stage"], "detect") << row.dump();
        EXPECT_THAT(row["error_message"].is_object() ? row["error_message"]["message"].get<std::string>() : "",
                    ::testing::HasSubstr(c.reason))
            << row.dump();
        EXPECT_EQ(row["error_message"].is_object() ? row["error_message"]["support"] : json(), false);
        std::map<std::string, std::string> timings;
        for (const json& t : invoke("get_stage_timings", {{"jobId", job_id_}})) timings[t["stage"]] = t["status"];
        EXPECT_EQ(timings["detect"], "failed");
        for (const char* later : {"edit", "score", "shots", "faces", "active_speaker", "render"})
            EXPECT_FALSE(timings.contains(later)) << later;
        const json details = invoke("get_video_details", {{"videoId", video_id_}});
        EXPECT_TRUE(details["jobs"][0]["clips"].empty()) << details.dump();
        app_.stop(SIGTERM);
    }
}

// The job's row once it ended, which failed at detection with a message
// the user caused (no support prompt) holding `reason`; no stage after
// detection ran.
void expect_failed_at_detection(const json& row, const std::string& reason) {
    EXPECT_EQ(row["status"], "failed") << row.dump();
    EXPECT_EQ(row["current_stage"], "detect") << row.dump();
    EXPECT_THAT(row["error_message"].is_object() ? row["error_message"]["message"].get<std::string>() : "",
                ::testing::HasSubstr(reason))
        << row.dump();
    EXPECT_EQ(row["error_message"].is_object() ? row["error_message"]["support"] : json(), false);
}

// A video without speech, on the default settings: the speech model hears
// nothing in silence (the generated "mute" model, as the real one does), or
// a finished transcript holds only marks (a song heard as notes). The run
// ends at detection saying there was no speech, before any language model
// is started or asked: the stand-in notes every start in FAKE_LLAMA_LOG.
TEST_F(ServeJob, ARunOnAVideoWithoutSpeechSaysSoBeforeAnyModelIsAsked) {
    fs::copy_file(vorlane::test::generated_fixture("whisper_tiny.py", "mute.bin", {"mute"}),
                  data_.data_dir() / "assets" / "models" / pipeline::transcribe::kModelFile,
                  fs::copy_options::overwrite_existing);
    using domain::transcript::Segment;
    struct Case {
        const char* name;
        std::string sound;  // a lavfi graph; empty: a tone
        std::vector<Segment> transcript;
    };
    const Case cases[] = {
        {"silence", "anullsrc=r=48000:cl=mono", {}},
        {"a tone heard as notes", "", {Segment{"\u266a", 0, 4000, {}}, Segment{" ... ", 4000, 9000, {}}}},
    };
    const vorlane::test::TempDir logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path started = logs.path() / (std::string(c.name) + ".log");
        ScopedEnv log("FAKE_LLAMA_LOG", started.string());
        const Media media =
            Media::make({.seconds = 12.0, .width = 320, .height = 180, .fps = 25, .audio_source = c.sound});
        start_app();
        create_job({}, media);
        if (!c.transcript.empty()) write_transcript(c.transcript);
        invoke("start_pipeline", {{"jobId", job_id_}});
        expect_failed_at_detection(wait_for_end(), "No speech was heard in this video");
        // The transcription ran and is kept: empty, or the marks it held.
        const json transcript = invoke("get_transcript", {{"videoId", video_id_}});
        EXPECT_EQ(transcript["segments"].size(), c.transcript.size()) << transcript.dump();
        // The message sends the user to Transcripts, which lists it.
        const json listed = invoke("list_transcripts", {{"offset", 0}, {"limit", 10}, {"query", ""}});
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                [&](const json& row) { return row["video"]["id"] == video_id_; }))
            << listed.dump();
        EXPECT_FALSE(fs::exists(started)) << "a language model was started: " << vorlane::test::read_file(started);
        app_.stop(SIGTERM);
    }
}

// A run whose moments are all longer than a moment may run (15 minutes) ends
// with its own reason: that length and the shortest moment the model named,
// in whole seconds. The video is sixteen minutes of a tone with a finished
// transcript of four lines, two at its start and two near its end; the
// stand-in model names one moment over all four.
TEST_F(ServeJob, ARunWhoseMomentsAreAllTooLongSaysSoWithTheLengths) {
    ScopedEnv answers("FAKE_LLAMA_ANSWERS",
                      json::array({json::array({"", R"({"clips":[{"start_seg":0,"end_seg":3,"title":"All of it",)"
                                                    R"("reason":"the whole talk"}]})"})})
                          .dump());
    const Media media = Media::make({.seconds = 960.0, .width = 160, .height = 90, .fps = 5});
    start_app();
    create_job({}, media);
    using domain::transcript::Segment;
    write_transcript({Segment{"Welcome back to the show.", 0, 5000, {}},
                                 Segment{"Today we talk about habits.", 5000, 10000, {}},
                                 Segment{"That is all for today.", 940000, 945000, {}},
                                 Segment{"Thanks for watching.", 945000, 950000, {}}});
    invoke("start_pipeline", {{"jobId", job_id_}});
    expect_failed_at_detection(wait_for_end(),
                               "longer than 900 s, the longest a moment may run (the shortest was 950 s)");
    std::map<std::string, std::string> timings;
    for (const json& t : invoke("get_stage_timings", {{"jobId", job_id_}})) timings[t["stage"]] = t["status"];
    for (const char* later : {"edit", "score", "shots", "faces", "active_speaker", "render"})
        EXPECT_FALSE(timings.contains(later)) << later;
}

// A rerun of a video whose last run an earlier version stored with settings
// today's checks refuse: a colour "white", a model the catalogue no longer
// holds, a music name and a colour effect in capitals it offered, numbers
// past the form's bounds (tests/fixtures/page_reruns.json, "stored"). Sent
// back as stored, create_rerun_job refuses it. The page's form brings them to
// its choices when it loads them ("sent", kept in step with the form by
// page/src/getclips/rerun.contract.test.ts; the view also fills the empty
// prompt with the built-in one, which is what an empty prompt runs with);
// the rerun created with that, as the page creates it, runs to sound clips.
TEST_F(ServeJob, ARerunOfSettingsAnEarlierVersionStoredRuns) {
    const json reruns = json::parse(vorlane::test::read_file(vorlane::test::fixtures_dir() / "page_reruns.json"),
                                    nullptr, false);
    ASSERT_TRUE(reruns.is_array() && !reruns.empty()) << "tests/fixtures/page_reruns.json is missing or unreadable";
    const json& stored = reruns[0]["stored"];
    const json& sent = reruns[0]["sent"];
    start_app();
    create_job();
    {
        auto db = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(db) << db.error().technical_text();
        db::Conn conn = db->lock();
        ASSERT_TRUE(conn.execute("UPDATE job SET pipeline_config = ?1 WHERE id = ?2", {stored.dump(), job_id_}));
    }
    // The settings as the page reads them to fill its form.
    const json details = invoke("get_video_details", {{"videoId", video_id_}});
    ASSERT_EQ(details["jobs"].size(), 1u) << details.dump();
    EXPECT_EQ(details["jobs"][0]["job"]["pipeline_config"], stored);

    const auto [status, body] = app_.call("create_rerun_job", {{"videoId", video_id_}, {"pipelineConfig", stored}});
    EXPECT_EQ(status, 400) << body;
    EXPECT_THAT(body, ::testing::HasSubstr("model.model"));

    const json rerun = invoke("create_rerun_job", {{"videoId", video_id_}, {"pipelineConfig", sent}});
    ASSERT_TRUE(rerun.contains("id")) << rerun.dump();
    job_id_ = rerun["id"];
    invoke("start_pipeline", {{"jobId", job_id_}});
    const json row = wait_for_end();
    ASSERT_EQ(row["status"], "completed") << row.dump();
    expect_sound_outputs(2);
}

// A whole job syncs the database far less often than it stores its
// progress: a progress row is committed without a sync of its own (the files
// written before their rows are synced as before, which other tests check).
// The database counts the rows itself, by a trigger added before the start;
// the preloaded sync log notes every sync of the application and its
// programs.
TEST_F(ServeJob, AWholeJobSyncsTheDatabaseFarLessOftenThanItStoresProgress) {
    const fs::path data = fs::canonical(data_.data_dir());
    const fs::path database = data / "vorlane.db";
    {
        auto db = db::Db::open(database);
        ASSERT_TRUE(db) << db.error().technical_text();
        db::Conn conn = db->lock();
        ASSERT_TRUE(conn.execute_batch("CREATE TABLE progress_written (n INTEGER NOT NULL);"
                                       "INSERT INTO progress_written VALUES (0);"
                                       "CREATE TRIGGER count_progress AFTER UPDATE OF progress ON job "
                                       "BEGIN UPDATE progress_written SET n = n + 1; END;"));
    }
    const fs::path log = fs::canonical(data_.xdg_data_home()) / "syncs.log";
    {
        ScopedEnv preload("LD_PRELOAD", VORLANE_SYNC_LOG_LIBRARY);
        ScopedEnv noted("VORLANE_SYNC_LOG", log.string());
        start_app();
    }
    create_job();
    invoke("start_pipeline", {{"jobId", job_id_}});
    const json status = wait_for_end();
    ASSERT_EQ(status["status"], "completed") << status.dump();
    app_.stop(SIGTERM);

    std::int64_t rows = 0;
    {
        auto db = db::Db::open(database);
        ASSERT_TRUE(db) << db.error().technical_text();
        db::Conn conn = db->lock();
        const auto counted = conn.query_row("SELECT n FROM progress_written", {},
                                            [](const db::Row& row) { return row.get<std::int64_t>(0); });
        ASSERT_TRUE(counted) << counted.error().technical_text();
        rows = *counted;
    }
    const auto calls = noted_calls(log);
    const int database_syncs = syncs_of(calls, database.string());
    const int other_syncs = syncs_of(calls, "") - database_syncs;
    std::cout << "[ database syncs ] " << database_syncs << " syncs of the database for " << rows
              << " progress rows; " << other_syncs << " syncs of other files\n";
    EXPECT_GE(rows, 50) << "too few progress rows to compare";
    EXPECT_LT(database_syncs * 10, rows);
}

// The stored progress of a running job follows the transcription stage's
// own progress, as a page opened during the stage reads it: get_running_job
// shows values between the stage's start and its end.
TEST_F(ServeJob, TheStoredProgressMovesDuringTranscription) {
    start_app();
    create_job();
    std::vector<std::string> stages;
    for (const json& s : invoke("get_pipeline_stages", {{"jobId", job_id_}})) stages.push_back(s["id"]);
    const auto at = std::find(stages.begin(), stages.end(), "transcribe");
    ASSERT_NE(at, stages.end());
    const double share = 1.0 / static_cast<double>(stages.size());
    const double start = share * static_cast<double>(at - stages.begin());
    invoke("start_pipeline", {{"jobId", job_id_}});
    std::set<double> inside;
    bool transcribing = false;
    const pid_t app = app_.pid();
    vorlane::test::poll_row(
        [this] { return invoke("get_running_job", json::object()); },
        [&](const json& running) {
            if (running.is_null()) return true;
            if (running["current_stage"] != "transcribe") return transcribing;
            transcribing = true;
            const double p = running["progress"].get<double>();
            if (p > start + 1e-9 && p < start + share - 1e-9) inside.insert(p);
            return false;
        },
        5ms, [app] { return children_ticks(app); });
    EXPECT_FALSE(inside.empty()) << "get_running_job showed no progress inside the transcription stage";
}

// What standard error says of a job on this build, where the speech model
// runs on the CPU and nothing else: the transcription names the CPU, and no
// line speaks of Core ML, Metal, the ANE or a GPU. The built-in model's file
// is missing: the first line that names the file says it is missing, and
// nothing reads the failure as a want of memory, with the real llama-server
// beside the executable and with a server that ends at once without a word.
TEST_F(ServeJob, StandardErrorSaysWhatThisBuildDoes) {
    const fs::path assets = data_.data_dir() / "assets";
    const fs::path model = assets / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf";
    const fs::path stand_in = assets / "bin" / "llama-server";
    const fs::path kept = data_.data_dir() / "stand-in";
    ASSERT_TRUE(fs::remove(model));
    fs::rename(stand_in, kept);
    for (const bool real : {true, false}) {
        SCOPED_TRACE(real ? "the real llama-server" : "a server that ends without a word");
        if (!real) fs::copy_file(kept, stand_in);
        ScopedEnv exits("FAKE_LLAMA_EXIT", real ? std::nullopt : std::optional<std::string>("1"));
        app_.start(/*keep_log=*/true);
        create_job();
        invoke("start_pipeline", {{"jobId", job_id_}});
        const json status = wait_for_end();
        EXPECT_EQ(status["status"], "failed") << status.dump();
        EXPECT_THAT(status.dump(), ::testing::HasSubstr(model.filename().string()));
        app_.stop(SIGTERM);  // all of its standard error is in

        const std::string log = app_.log();
        if (real) {
            EXPECT_THAT(log, ::testing::HasSubstr("whisper: transcribing on the CPU"));
        }
        std::istringstream lines(log);
        std::vector<std::string> other_hardware, naming_the_model;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, std::regex(R"(core ?ml|metal|\bgpu\b)", std::regex::icase)) ||
                std::regex_search(line, std::regex(R"(\bANE\b)")))
                other_hardware.push_back(line);
            if (line.find(model.string()) != std::string::npos) naming_the_model.push_back(line);
        }
        EXPECT_EQ(other_hardware, std::vector<std::string>{});
        ASSERT_FALSE(naming_the_model.empty()) << log;
        EXPECT_THAT(naming_the_model.front(), ::testing::HasSubstr("the local model file is missing: " + model.string()));
        EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("too little memory"))) << log;
    }
}

}  // namespace
}  // namespace vorlane::app::test
