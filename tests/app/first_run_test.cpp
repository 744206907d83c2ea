// A new user's first run, as `make run` starts the application: the built
// `vorlane` in serve mode with the user's own environment (PATH untouched),
// default settings (the built-in language model), the generated models
// under their production names and nothing in the data folder's "bin". The
// built-in model's server is the llama-server set-up built, which the build
// places beside the executable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "i18n/msg.h"
#include "served_app.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vorlane::test::read_file;

constexpr const char* kLocalModel = "Qwen3.5-9B-UD-Q4_K_XL.gguf";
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
        install_generated_models(models_);
    }

    // Creates a clip job of the source with the settings a new user leaves
    // as they are (the built-in model, captions in "Anton") and starts it.
    std::string start_default_job() {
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
        config["range"] = {0, kTalkSeconds};
        const json created = app_.create_talk_job(config);
        EXPECT_TRUE(created.contains("id")) << created.dump();
        if (!created.contains("id")) return {};
        app_.invoke("start_pipeline", {{"jobId", created["id"]}});
        return created["id"];
    }

    // Polls the job until it leaves queued and running (a hang guard of ten
    // minutes); collects the programs the application ran meanwhile.
    json wait_for_end(const std::string& job_id, std::set<fs::path>& programs) {
        json status;
        const auto deadline = std::chrono::steady_clock::now() + 10min;
        do {
            std::this_thread::sleep_for(50ms);
            programs.merge(programs_of_children(app_.pid()));
            status = app_.invoke("get_job", {{"jobId", job_id}});
        } while ((status["status"] == "queued" || status["status"] == "running") &&
                 std::chrono::steady_clock::now() < deadline);
        return status;
    }

    vorlane::test::ScopedDataDir data_;
    vorlane::test::ScopedEnv threads_{"VORLANE_CPU_MAX_PERCENT", "25"};
    fs::path models_;
    ServedApp app_;
};

TEST_F(FirstRun, TheBuiltInModelRunsOnTheLlamaServerSetUpBuilt) {
    const fs::path beside = fs::path(VORLANE_BINARY).parent_path() / "llama-server";
    EXPECT_TRUE(fs::exists(beside)) << "the build places set-up's llama-server beside the executable";
    EXPECT_TRUE(read_file(beside) == read_file(VORLANE_LLAMA_SERVER)) << beside << " is set-up's program";
    fs::copy_file(vorlane::test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY}), models_ / kLocalModel);

    app_.start(/*keep_log=*/true);
    std::set<fs::path> programs;
    const json status = wait_for_end(start_default_job(), programs);
    // The tiny model's weights are random: its answer may hold clips, or only
    // moments a clip cannot be made of, which ends the run at detection with
    // the reason. Either way the model answered; anything else is a failure.
    if (status["status"] != "completed") {
        EXPECT_EQ(status["status"], "failed") << status.dump() << "\n" << app_.log();
        EXPECT_EQ(status["current_stage"], "detect") << status.dump();
        EXPECT_EQ(status["error_message"]["support"], false) << status.dump();
        EXPECT_THAT(status["error_message"]["message"].get<std::string>(),
                    ::testing::HasSubstr("so no clips were made"))
            << status.dump() << "\n" << app_.log();
    }
    EXPECT_THAT(programs, ::testing::Contains(fs::weakly_canonical(beside))) << "the local model server was never started";
}

// A download cut short leaves a model file llama-server cannot load: the
// run says which file is not a usable model, not that memory ran out.
TEST_F(FirstRun, ALocalModelFileCutShortIsNamedAsNoUsableModel) {
    const std::string model = read_file(vorlane::test::generated_fixture("tiny_gguf.py", "tiny.gguf", {VORLANE_GGUF_PY}));
    std::ofstream(models_ / kLocalModel, std::ios::binary) << model.substr(0, model.size() / 2);

    app_.start(/*keep_log=*/true);
    std::set<fs::path> programs;
    const json status = wait_for_end(start_default_job(), programs);
    ASSERT_EQ(status["status"], "failed") << status.dump();
    EXPECT_EQ(status["current_stage"], "detect");
    EXPECT_EQ(status["error_message"]["message"],
              i18n::Msg("error.llm.invalidModel")
                  .with("file", kLocalModel)
                  .with("path", (models_ / kLocalModel).string())
                  .render(i18n::Locale::En))
        << app_.log();
}

}  // namespace
}  // namespace vorlane::app::test
