#pragma once
// The built `vorlane` executable in serve mode on the current data folder
// (XDG_DATA_HOME), called over its loopback bridge as the page calls it,
// and the generated models it runs its stages on.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config/process.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/clip_job.h"
#include "support/testkit.h"

namespace vorlane::app::test {

using vorlane::test::kTalkSeconds;
using vorlane::test::talk_video;

// The generated models of speech, speakers, faces and the active speaker,
// under their production names in `models`.
inline void install_generated_models(const std::filesystem::path& models) {
    vorlane::test::install_analysis_models(models);
    std::filesystem::copy_file(vorlane::test::generated_fixture("whisper_tiny.py", "script.bin", {"script"}),
                               models / pipeline::transcribe::kModelFile,
                               std::filesystem::copy_options::overwrite_existing);
}

// One run of `vorlane --serve --port 0`, without a display and in a neutral
// language, with the environment otherwise the test's own (PATH untouched).
// Dropping it stops the application with SIGTERM and waits for it.
class ServedApp {
public:
    ServedApp() = default;
    ServedApp(const ServedApp&) = delete;
    ServedApp& operator=(const ServedApp&) = delete;
    ~ServedApp() { stop(SIGTERM); }

    // Starts it and reads the address it announces. With `keep_log`, what it
    // writes to standard error is kept (log()) instead of passed through.
    void start(bool keep_log = false) {
        using config::process::Stdio;
        config::process::Command cmd(VORLANE_BINARY, {"--serve", "--port", "0"});
        cmd.env = {{"DISPLAY", std::nullopt},     {"WAYLAND_DISPLAY", std::nullopt}, {"LANGUAGE", std::nullopt},
                   {"LC_ALL", std::nullopt},      {"LC_MESSAGES", std::nullopt},     {"LANG", "C.UTF-8"},
                   {"VORLANE_TEST_COMMANDS", std::nullopt}};
        cmd.stdout_mode = Stdio::Pipe;
        if (keep_log) cmd.stderr_mode = Stdio::Pipe;
        auto spawned = config::process::GUARD().spawn(std::move(cmd));
        ASSERT_TRUE(spawned) << spawned.error().technical_text();
        child_.emplace(std::move(*spawned));
        out_ = *child_->take_stdout();
        if (keep_log) {
            log_ = std::make_shared<Log>();
            reader_ = std::thread([log = log_, err = std::make_shared<config::process::UniqueFd>(*child_->take_stderr())] {
                char buffer[4096];
                for (ssize_t n; (n = ::read(err->get(), buffer, sizeof buffer)) > 0;) {
                    std::lock_guard lock(log->mutex);
                    log->text.append(buffer, static_cast<std::size_t>(n));
                }
            });
        }
        const auto line = vorlane::test::read_line(out_.get(), std::chrono::seconds(60));
        ASSERT_TRUE(line) << "no address line";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(vorlane: serving http://127\.0\.0\.1:(\d+)/#token=(\w+))")))
            << *line;
        port_ = std::stoi(m[1]);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60, 0);
        token_ = m[2];
    }

    // The answer of one call, which must succeed.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
        auto res = client_->Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + token_}}, args.dump(),
                                 "application/json");
        EXPECT_TRUE(res) << command;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << command << ": " << res->body;
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // The status (0 when no answer came) and body of one call, which may be
    // refused; on a connection of its own, so that any thread may call.
    std::pair<int, std::string> call(const std::string& command, const nlohmann::json& args) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120, 0);
        auto res = client.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + token_}}, args.dump(),
                               "application/json");
        if (!res) return {0, ""};
        return {res->status, res->body};
    }

    // Creates a clip job of the talk video (picked as "talk.mp4") with
    // these settings, as the "Get clips" form does; answers the job's row.
    nlohmann::json create_talk_job(const nlohmann::json& config) {
        const std::filesystem::path source = talk_video();
        return invoke("create_job",
                      {{"input", {{"source", {{"type", "file"}, {"path", source.string()}, {"file_name", "talk.mp4"},
                                              {"duration_secs", kTalkSeconds}, {"has_video", true}, {"width", 640},
                                              {"height", 360}, {"fps", 25.0},
                                              {"file_size_bytes", std::filesystem::file_size(source)}}},
                                  {"pipeline_config", config}}}});
    }

    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // The port of the address it announced.
    int port() const { return port_; }

    // Ends it with `signal` and waits for it; nothing when it is not running.
    void stop(int signal) {
        if (child_) {
            ::kill(child_->pid(), signal);
            (void)child_->wait();
            child_.reset();
        }
        client_.reset();
        if (reader_.joinable()) reader_.join();
    }

    // What it wrote to standard error so far (with keep_log).
    std::string log() const {
        if (!log_) return {};
        std::lock_guard lock(log_->mutex);
        return log_->text;
    }

private:
    struct Log {
        std::mutex mutex;
        std::string text;
    };
    std::optional<config::process::GuardedChild> child_;
    config::process::UniqueFd out_;
    std::shared_ptr<Log> log_;
    std::thread reader_;
    std::unique_ptr<httplib::Client> client_;
    std::string token_;
    int port_ = 0;
};

}  // namespace vorlane::app::test
