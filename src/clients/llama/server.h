#pragma once
// The local language model: llama.cpp's "llama-server" started as a guarded
// child on the loopback address, one server per session. start() waits until
// the server is healthy; the endpoint sends one streamed chat completion per
// request; dropping the server kills and reaps it.
//
// The port: the server is started with port 0 and binds a free loopback
// port itself, so no other program can take the port between its choice and
// the start; the port is then read from the sockets listening on 127.0.0.1
// that the child itself holds (/proc), so the health answer and every
// request go to our own child. The child inherits no listener of the
// application's (config/process.h closes every descriptor above 2 before
// its exec, and spawn returns only once it runs its own program), so a
// listener it holds is one it made.
//
// The server's standard error is read on a thread of its own while it runs
// (it never blocks on a full pipe); its last lines tell why a start failed.
//
// Failures are Error::Llama with a text; what the user sees is chosen from
// the text (missing tools, out of memory, slow start, context overflow,
// crash). A start that fails because of a file names it:
//   "failed to start llama-server (PROGRAM): ... (os error 2)"  the program is missing
//   "the local model file is missing: PATH"
//   "not a usable model file: REASON; the file: PATH"  (no GGUF header, or
//       llama-server could not load it, and not for want of memory)

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/http/http.h"
#include "clients/llm/text_llm.h"
#include "config/process.h"

namespace vorlane::clients::llama {

namespace fs = std::filesystem;

class LlamaEndpoint : public llm::TextLlm {
public:
    explicit LlamaEndpoint(std::string base, http::Agent agent = {}) : base_(std::move(base)), agent_(agent) {}

    const std::string& base() const { return base_; }

    Result<std::string> complete(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                 std::uint32_t max_tokens) const override;
    // The stream's text; cut_off when its finish reason is "length".
    Result<llm::Answer> answer(std::string_view system, std::string_view user, const nlohmann::json& schema,
                               std::uint32_t max_tokens) const override;

    // The request body of one completion.
    static nlohmann::json body(std::string_view system, std::string_view user, const nlohmann::json& schema,
                               std::uint32_t max_tokens);

private:
    std::string base_;
    http::Agent agent_;
};

struct StartOptions {
    fs::path model;
    std::optional<fs::path> lib_dir;  // the server's shared libraries; also its working folder
    bool pass_context = true;
    std::uint32_t context = 0;  // tokens in all (per slot × slots)
    bool gpu_off = false;
    std::uint32_t slots = 1;
    bool jinja = false;
    std::uint32_t threads = 0;  // the server's threads; 0: its own default
};

// The texts of a start that failed for a file (see above).
inline constexpr std::string_view kModelMissing = "the local model file is missing: ";
inline constexpr std::string_view kNotAModel = "not a usable model file: ";
inline constexpr std::string_view kTheFile = "; the file: ";

// The command line after the program name, for the given port (0: the
// server picks a free one).
// VORLANE_LLM_DISABLE_KV_QUANT is read here.
std::vector<std::string> server_args(const StartOptions& options, std::uint16_t port);

// "exit status: 3", "signal: 9".
std::string exit_text(const config::process::ExitStatus& status);

class LlamaServer {
public:
    // Starts llama-server (config::assets::bin) and waits at most 180 s for
    // its health answer. A model file that cannot be opened fails before
    // anything starts, naming the file (see unopenable_model). Stops early
    // on shutdown or cancel ("aborted: interrupted") and when the child ends
    // ("llama-server exited during startup (...)"). Leaves no child behind
    // on failure.
    static Result<LlamaServer> start(const StartOptions& options);

    class Log;

    LlamaServer(LlamaServer&&) noexcept;
    LlamaServer& operator=(LlamaServer&&) noexcept;
    LlamaServer(const LlamaServer&) = delete;
    LlamaServer& operator=(const LlamaServer&) = delete;
    ~LlamaServer();

    const std::shared_ptr<const LlamaEndpoint>& endpoint() const { return endpoint_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    LlamaServer(std::shared_ptr<const LlamaEndpoint> endpoint, config::process::GuardedChild child, std::uint16_t port,
                std::unique_ptr<Log> log);
    void stop();

    std::shared_ptr<const LlamaEndpoint> endpoint_;
    std::optional<config::process::GuardedChild> child_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Log> log_;  // after the child: it ends once the child has gone
};

// The failure text of a model file that cannot be opened (kModelMissing
// and its path when it is not there); nothing when it opens.
std::optional<std::string> unopenable_model(const fs::path& model);

// Why a server that ended during its start could not load `model`, from the
// file itself and from the server's last lines of standard error: the
// failure text of a missing file or of one that is not a usable model;
// nothing when the file reads as a model and the lines say nothing against
// it (or speak of memory).
std::optional<std::string> model_failure(const fs::path& model, std::string_view server_lines);

// The ports of the 127.0.0.1 sockets that process `pid` listens on (from
// /proc), ascending.
std::vector<std::uint16_t> listening_ports_of(pid_t pid);

}  // namespace vorlane::clients::llama
