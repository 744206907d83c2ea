// A new user's first run, as `make run` starts the application: the built
// `vorlane` in serve mode with the user's own environment (PATH untouched),
// default settings (the built-in language model), the generated models
// under their production names and nothing in the data folder's "bin". The
// built-in model's server is the llama-server set-up built, which the build
// places beside the executable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config/process.h"
#include "i18n/msg.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/diarize/speaker.h"
#include "pipeline/faces/faces.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::process::Command;
using config::process::GuardedChild;
using config::process::Stdio;
using config::process::UniqueFd;
using nlohmann::json;
using vorlane::test::read_file;
using vorlane::test::read_line;

constexpr const char* kLocalModel = "Qwen3.5-9B-UD-Q4_K_XL.gguf";
constexpr double kSourceSeconds = 40.0;

fs::path source_video() {
    return vorlane::test::make_media(
        {.seconds = kSourceSeconds,
         .width = 640,
         .height = 360,
         .fps = 25,
         .speech = "Welcome back to the show. Today we talk about small habits and why they last. "
                   "It starts with something so small that you cannot say no.",
         .video_source = "color=c=0x202020:s=640x360:r=25:d=40,"
                         "drawbox=x='96+24*sin(t/2)':y=110:w=120:h=120:color=0x80FFFF:t=fill"});
}

// The program a process runs, from /proc; empty once it has gone.
fs::path program_of(pid_t pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    return ec ? fs::path() : exe;
}

// The parent of a process, from /proc; 0 once it has gone.
pid_t parent_of(pid_t pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) return 0;
    return static_cast<pid_t>(parent);
}

// The programs the children of `parent` run now.
std::set<fs::path> programs_of_children(pid_t parent) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (parent_of(pid) != parent) continue;
        if (fs::path program = program_of(pid); !program.empty()) out.insert(program);
    }
    return out;
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        models_ = data_.data_dir() / "assets" / "models";
        fs::create_directories(models_);
        auto put = [&](const char* script, const std::string& cached, std::vector<std::string> args, const char* name) {
            fs::copy_file(vorlane::test::generated_fixture(script, cached, std::move(args)), models_ / name,
                          fs::copy_options::overwrite_existing);
        };
        put("whisper_tiny.py", "script.bin", {"script"}, pipeline::transcribe::kModelFile);
        put("speaker_models.py", "campplus_16.onnx", {"campplus", "16"}, pipeline::diarize::kEmbeddingModel);
        put("speaker_models.py", "gender_2.onnx", {"gender", "2"}, pipeline::diarize::kGenderModel);
        put("face_models.py", "yunet_full.onnx", {"yunet", "full"}, pipeline::faces::kDetectorModel);
        put("face_models.py", "arcface_16.onnx", {"arcface", "16"}, pipeline::faces::kEmbedderModel);
        put("lr_asd_model.py", pipeline::active_speaker::kModelFile, {"plain"}, pipeline::active_speaker::kModelFile);
    }

    void TearDown() override {
        if (app_) {
            ::kill(app_->pid(), SIGTERM);
            (void)app_->wait();
        }
        if (log_reader_.joinable()) log_reader_.join();
    }

    // Starts the built executable in serve mode, keeping what it writes to
    // standard error.
    void start_app() {
        Command cmd(VORLANE_BINARY, {"--serve", "--port", "0"});
        cmd.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"LANGUAGE", std::nullopt},
                   {"LC_ALL", std::nullopt},  {"LC_MESSAGES", std::nullopt},     {"LANG", "C.UTF-8"}};
        cmd.stdout_mode = Stdio::Pipe;
        cmd.stderr_mode = Stdio::Pipe;
        auto spawned = config::process::GUARD().spawn(std::move(cmd));
        ASSERT_TRUE(spawned) << spawned.error().technical_text();
        app_.emplace(std::move(*spawned));
        out_ = *app_->take_stdout();
        log_reader_ = std::thread([this, err = std::make_shared<UniqueFd>(*app_->take_stderr())] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(err->get(), buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(log_mutex_);
                log_.append(buffer, static_cast<std::size_t>(n));
            }
        });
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

    // Creates a clip job of the source with the settings a new user leaves
    // as they are (the built-in model, captions in "Anton") and starts it.
    std::string start_default_job() {
        const fs::path source = source_video();
        // The page's defaults (page/src/getclips/form.ts), over the whole source.
        json config = json::parse(R"({
            "detection": {"genre": "podcast", "clip_length": [15, 60], "prompt": "", "max_clips": null},
            "captions": {"enabled": true, "x": 0.5, "y": 0.82, "size": 50, "style": {
                "base": {"font": "Anton", "weight": 400, "uppercase": true, "color": "#ffffff",
                         "outline": {"width": 0.06, "color": "#000000"},
                         "shadow": {"offset": 0.03, "color": "#000000", "opacity": 0.5}, "tracking": 0.01},
                "active": {"color": "#ffd60a"}}},
            "branding": {"watermark_path": null, "x": 85, "y": 8, "size": 12, "opacity": 100},
            "layout": {"ratio": "9:16", "mode": "face", "quality": "hd"},
            "editing_style": {"enabled": true, "sfx": false, "music": "None", "color_effect": "original",
                              "color_effect_auto": false, "broll": false, "prompt": "", "music_pool": [],
                              "broll_pool": []},
            "model": {"provider": "local", "model": "qwen3.5-9b"}})");
        config["range"] = {0, kSourceSeconds};
        const json created = invoke(
            "create_job", {{"input", {{"source", {{"type", "file"}, {"path", source.string()}, {"file_name", "talk.mp4"},
                                                  {"duration_secs", kSourceSeconds}, {"has_video", true},
                                                  {"width", 640}, {"height", 360}, {"fps", 25.0},
                                                  {"file_size_bytes", fs::file_size(source)}}},
                                      {"pipeline_config", config}}}});
        EXPECT_TRUE(created.contains("id")) << created.dump();
        if (!created.contains("id")) return {};
        invoke("start_pipeline", {{"jobId", created["id"]}});
        return created["id"];
    }

    // Polls the job until it leaves queued and running (a hang guard of ten
    // minutes); collects the programs the application ran meanwhile.
    json wait_for_end(const std::string& job_id, std::set<fs::path>& programs) {
        json status;
        const auto deadline = std::chrono::steady_clock::now() + 10min;
        do {
            std::this_thread::sleep_for(50ms);
            programs.merge(programs_of_children(app_->pid()));
            status = invoke("get_job", {{"jobId", job_id}});
        } while ((status["status"] == "queued" || status["status"] == "running") &&
                 std::chrono::steady_clock::now() < deadline);
        return status;
    }

    std::string log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    vorlane::test::ScopedDataDir data_;
    vorlane::test::ScopedEnv threads_{"VORLANE_CPU_MAX_PERCENT", "25"};
    fs::path models_;
    std::optional<GuardedChild> app_;
    UniqueFd out_;
    std::thread log_reader_;
    std::mutex log_mutex_;
    std::string log_;
    std::unique_ptr<httplib::Client> client_;
    std::string token_;
};

TEST_F(FirstRun, TheBuiltInModelRunsOnTheLlamaServerSetUpBuilt) {
    const fs::path beside = fs::path(VORLANE_BINARY).parent_path() / "llama-server";
    EXPECT_TRUE(fs::exists(beside)) << "the build places set-up's llama-server beside the executable";
    EXPECT_TRUE(read_file(beside) == read_file(VORLANE_LLAMA_SERVER)) << beside << " is set-up's program";
    fs::copy_file(vorlane::test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY}), models_ / kLocalModel);

    start_app();
    std::set<fs::path> programs;
    const json status = wait_for_end(start_default_job(), programs);
    EXPECT_EQ(status["status"], "completed") << status.dump() << "\n" << log();
    EXPECT_THAT(programs, ::testing::Contains(fs::weakly_canonical(beside))) << "the local model server was never started";
}

// A download cut short leaves a model file llama-server cannot load: the
// run says which file is not a usable model, not that memory ran out.
TEST_F(FirstRun, ALocalModelFileCutShortIsNamedAsNoUsableModel) {
    const std::string model = read_file(vorlane::test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY}));
    std::ofstream(models_ / kLocalModel, std::ios::binary) << model.substr(0, model.size() / 2);

    start_app();
    std::set<fs::path> programs;
    const json status = wait_for_end(start_default_job(), programs);
    ASSERT_EQ(status["status"], "failed") << status.dump();
    EXPECT_EQ(status["current_stage"], "detect");
    EXPECT_EQ(status["error_message"]["message"],
              i18n::Msg("error.llm.invalidModel")
                  .with("file", kLocalModel)
                  .with("path", (models_ / kLocalModel).string())
                  .render(i18n::Locale::En))
        << log();
}

}  // namespace
}  // namespace vorlane::app::test
