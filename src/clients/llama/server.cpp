/*
 * Launches llama-server as a child process, learns which port it bound, polls its health route and
 * then sends it streamed chat completions. A start checks the model file, spawns the child, gives
 * its standard error to a Log and loops until the port is known and /health answers. When the
 * child ends too early, the kept lines and the first bytes of the model file together decide which
 * failure text is returned. Teardown has one order: the child must end before its Log is dropped,
 * because the Log's thread reads until the pipe closes.
 */
#include "clients/llama/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "clients/assets/assets.h"
#include "clients/ffmpeg/run.h"
#include "clients/sse/sse.h"
#include "config/assets.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/should_stop.h"

namespace vorlane::clients::llama {

namespace {

using nlohmann::json;
namespace process = config::process;
using namespace std::chrono_literals;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Kills and reaps a child that never became a server.
void discard(process::GuardedChild& child) {
    child.kill();
    (void)child.wait();
}

// The ports of the sockets listening on 127.0.0.1, by socket inode.
std::map<std::string, std::uint16_t> loopback_listeners() {
    // Keyed by inode because that is what the links in /proc/PID/fd show, so listening_ports_of()
    // can join the two.
    std::map<std::string, std::uint16_t> out;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        if (state != "0A" || !local.starts_with("0100007F:") || local.size() != 13) continue;
        out.emplace(inode, static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The lines of llama-server that say the model could not be loaded, and
// those that say it was for want of memory.
bool says_load_failed(std::string_view lower) {
    // Expects text already in lower case, as does says_out_of_memory(); model_failure() lowers the
    // lines once for both.
    return contains(lower, "error loading model") || contains(lower, "failed to load model");
}
bool says_out_of_memory(std::string_view lower) {
    return contains(lower, "allocate") || contains(lower, "out of memory");
}

// llama-server's own reason, "error loading model: REASON", when it gave one.
std::string load_error_reason(std::string_view lines) {
    // The last marker wins when there are several. The search runs on the lines in their original
    // case, and a server that only wrote "failed to load model" has no marker, so the general text
    // stands in for the reason.
    constexpr std::string_view kMarker = "error loading model: ";
    const auto at = lines.rfind(kMarker);
    if (at == std::string_view::npos) return "it could not be loaded";
    std::string_view reason = lines.substr(at + kMarker.size());
    // With no newline after the reason, find() gives npos and the rest of the text is kept.
    reason = reason.substr(0, reason.find('\n'));
    return std::string(text::trim(reason));
}

}  // namespace

// The server's standard error, read to its end on a thread of its own; the
// last lines are kept for the message of a failed start.
class LlamaServer::Log {
public:
    explicit Log(process::UniqueFd fd) : shared_(std::make_shared<Shared>()) {
        try {
            // The thread owns the descriptor and a reference to the shared lines, so it touches no
            // member of the Log itself. The descriptor is closed when the finished lambda is
            // destroyed.
            thread_ = std::thread([shared = shared_, fd = std::move(fd)] {
                ffmpeg::read_lines(fd.get(), [&](std::string_view line) {
                    std::lock_guard lock(shared->mutex);
                    shared->lines.emplace_back(line);
                    // Dropping the oldest line after each append keeps at most 40 in memory,
                    // however long the server runs.
                    if (shared->lines.size() > kKept) shared->lines.pop_front();
                });
            });
        } catch (const std::exception&) {
            // Failing to create the thread ends the whole application here; it does not come back
            // as an Error from start().
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log() { finish(); }

    // Waits until the stream has ended (the server has gone).
    void finish() {
        // The check makes a second call harmless: start() calls this for a child that has ended,
        // and the destructor calls it again. While the child still holds its end of the pipe, the
        // join blocks.
        if (thread_.joinable()) thread_.join();
    }

    // Takes the lock because the reader may still be appending. The newline put after each line is
    // what load_error_reason() cuts at.
    std::string text() const {
        std::lock_guard lock(shared_->mutex);
        std::string out;
        for (const std::string& line : shared_->lines) out += line + "\n";
        return out;
    }

private:
    static constexpr std::size_t kKept = 40;
    struct Shared {
        std::mutex mutex;
        std::deque<std::string> lines;
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

namespace {

// The failure text of a model file that cannot be opened.
std::string unopenable(const std::string& path, int err) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there and
    // counts as missing. Other errors keep the system's text and number, such as "Permission
    // denied (os error 13)".
    if (err == ENOENT || err == ENOTDIR) return std::string(kModelMissing) + path;
    return "the local model file cannot be read: " + std::string(std::strerror(err)) + " (os error " +
           std::to_string(err) + ")" + std::string(kTheFile) + path;
}

}  // namespace

std::optional<std::string> unopenable_model(const fs::path& model) {
    const std::string path = model.string();
    // Opening the file tests existence and permission in one step; its content is not looked at
    // here.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return unopenable(path, errno);
    std::fclose(file);
    return std::nullopt;
}

std::optional<std::string> model_failure(const fs::path& model, std::string_view server_lines) {
    const std::string lower = text::to_lower(server_lines);
    // Memory wins over a load failure: one line about allocation anywhere in the kept text gives
    // nullopt, and start() then reports the likely want of memory instead of blaming the file.
    if (!says_load_failed(lower) || says_out_of_memory(lower)) return std::nullopt;
    const std::string path = model.string();
    // The file is opened again because it may have gone or changed since the check made before the
    // spawn.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return unopenable(path, errno);
    char magic[4] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    // A file shorter than four bytes fails on the count alone: one holding just "GGU" gives 3.
    if (got < sizeof magic || std::memcmp(magic, "GGUF", sizeof magic) != 0)
        return std::string(kNotAModel) + "it does not start with a GGUF header" + std::string(kTheFile) + path;
    // The header is right, so the server's own words are the best reason left. They come from the
    // original lines, not the lowered copy, to keep names and paths as written.
    return std::string(kNotAModel) + "llama-server: " + load_error_reason(server_lines) + std::string(kTheFile) + path;
}

LlamaServer::LlamaServer(std::shared_ptr<const LlamaEndpoint> endpoint, process::GuardedChild child, std::uint16_t port,
                         std::unique_ptr<Log> log)
    : endpoint_(std::move(endpoint)), child_(std::move(child)), port_(port), log_(std::move(log)) {}

LlamaServer::LlamaServer(LlamaServer&& other) noexcept
    : endpoint_(std::move(other.endpoint_)),
      child_(std::move(other.child_)),
      port_(other.port_),
      log_(std::move(other.log_)) {
    // Moving from an optional leaves it engaged with a moved-from child. Emptying it makes the
    // other object's stop() skip the kill and wait, and its pid() return -1.
    other.child_.reset();
}

std::vector<std::uint16_t> listening_ports_of(pid_t pid) {
    std::vector<std::uint16_t> ports;
    const std::map<std::string, std::uint16_t> listeners = loopback_listeners();
    if (listeners.empty()) return ports;
    std::error_code ec;
    // With the error code, a process folder that has gone or cannot be opened gives an empty
    // range, and so no ports, instead of an exception.
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
        // A descriptor may close between the listing and this read, which sets link_ec and is
        // skipped. In "socket:[48213]" the prefix takes 8 characters and the bracket one, so 14 -
        // 9 = 5 characters from index 8 give the inode "48213".
        if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
        if (auto it = listeners.find(target.substr(8, target.size() - 9)); it != listeners.end())
            ports.push_back(it->second);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string exit_text(const process::ExitStatus& status) {
    if (auto code = status.code()) return "exit status: " + std::to_string(*code);
    if (auto sig = status.signal()) return "signal: " + std::to_string(*sig);
    return "unknown status " + std::to_string(status.raw);
}

std::vector<std::string> server_args(const StartOptions& o, std::uint16_t port) {
    // "-ngl" is the number of layers to offload to the GPU, so 0 keeps the model's layers on the
    // CPU.
    std::vector<std::string> args = {"-m", o.model.string(), "-ngl", o.gpu_off ? "0" : "99",
                                     "--host", "127.0.0.1", "--port", std::to_string(port), "--no-webui"};
    if (o.jinja) {
        args.insert(args.end(), {"--jinja", "--chat-template-kwargs", R"({"enable_thinking":false})"});
    }
    // "-c" is the total that the server divides among its slots, so o.context must already be
    // multiplied: 16384 for each of 4 slots is passed as 65536.
    if (o.pass_context) args.insert(args.end(), {"-c", std::to_string(o.context)});
    // The key and value caches are stored as q8_0 unless the variable turns this off, which takes
    // less memory than the server's default type.
    if (!config::gpu::truthy(config::env::LLM_DISABLE_KV_QUANT))
        args.insert(args.end(), {"--cache-type-k", "q8_0", "--cache-type-v", "q8_0"});
    // For fewer than two slots neither flag is passed, and the slot count is left to the server's
    // default.
    if (o.slots >= 2) args.insert(args.end(), {"--parallel", std::to_string(o.slots), "--cont-batching"});
    if (o.threads > 0)
        args.insert(args.end(), {"--threads", std::to_string(o.threads), "--threads-batch", std::to_string(o.threads)});
    // Between two steps the server's threads sleep instead of polling for
    // the next one (its default polls): beside other work, polling threads
    // take the time the working ones need.
    args.insert(args.end(), {"--poll", "0"});
    return args;
}

Result<LlamaServer> LlamaServer::start(const StartOptions& options) {
    // A model file that is not there (or cannot be opened) is named at once:
    // the server would only end during its start, which reads like a want
    // of memory when its lines are cut short.
    if (auto why = unopenable_model(options.model)) return unexpected(Error::llama(std::move(*why)));
    TRY(assets::check_model(options.model));
    const fs::path program = config::assets::bin("llama-server");

    // Port 0: the server binds a free port itself, so there is no moment in
    // which another program could take a port chosen for it; the port is then
    // read from the sockets the child itself listens on.
    process::Command cmd(program, server_args(options, 0));
    cmd.stdout_mode = process::Stdio::Null;
    cmd.stderr_mode = process::Stdio::Pipe;
    if (options.lib_dir) {
        std::string path = options.lib_dir->string();
        // The given folder comes first, so its libraries are found before those of the inherited
        // path. An empty inherited value is left out because the loader reads an empty entry after
        // a colon as the current folder.
        if (auto own = config::env::get("LD_LIBRARY_PATH"); own && !own->empty()) path += ":" + *own;
        cmd.env["LD_LIBRARY_PATH"] = path;
        cmd.cwd = *options.lib_dir;
    }
    auto spawned = process::GUARD().spawn(std::move(cmd));
    if (!spawned) {
        const Error& e = spawned.error();
        const std::string why = e.io_error() != nullptr ? e.io_error()->description : e.technical_text();
        return unexpected(Error::llama("failed to start llama-server (" + program.string() + "): " + why));
    }
    process::GuardedChild child = std::move(*spawned);
    // On return, log is destroyed before child and its destructor joins the reader. Each failing
    // return below therefore needs the child to have ended first, through discard() or an end seen
    // by try_wait().
    auto log = std::make_unique<Log>(*child.take_stderr());

    std::uint16_t port = 0;
    // The short limits keep one unanswered probe from holding up the stop, exit and deadline
    // checks of the loop.
    const http::Agent health_agent{.connect_timeout = 2000ms, .total_timeout = 2000ms};
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
        if (config::should_stop()) {
            discard(child);
            return unexpected(Error::llama("aborted: interrupted"));
        }
        if (port == 0) {
            // Until the child has bound its socket the list is empty and the next round looks
            // again. Once found, the port is kept and /proc is not read any more.
            const std::vector<std::uint16_t> ports = listening_ports_of(child.pid());
            if (!ports.empty()) port = ports.front();
        }
        if (port != 0) {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
            const http::Response health = http::perform(health_agent, {"GET", url, {}, std::nullopt});
            // Status 0 means no response came. The server answers 503 while it is still loading
            // the model, so an error status means another round, not a failure.
            if (health.status > 0 && health.status < 400) break;
        }
        // The outer value tells whether the query worked, the inner one whether the child has
        // ended. A failed query is treated like a running child, and the deadline bounds the wait.
        auto ended = child.try_wait();
        // A stop kills the child after raising its flag: an end seen now
        // may be the stop's doing.
        if (ended && *ended && config::should_stop()) return unexpected(Error::llama("aborted: interrupted"));
        if (ended && *ended) {
            log->finish();  // the server has gone: its last lines are in
            const std::string lines = log->text();
            // A fault found in the model file is returned alone. Otherwise the kept lines go to
            // standard error, since the returned text holds only the exit status and a likely
            // cause.
            if (auto why = model_failure(options.model, lines)) return unexpected(Error::llama(std::move(*why)));
            std::cerr << "llm: llama-server exited during startup (" << exit_text(**ended) << "); its last lines:\n"
                      << lines;
            return unexpected(Error::llama(
                "llama-server exited during startup (" + exit_text(**ended) +
                "). The most likely cause is too little memory for the requested context — try fewer workers for "
                "this stage."));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            discard(child);
            return unexpected(Error::llama("llama-server did not become ready within the timeout"));
        }
        std::this_thread::sleep_for(250ms);
    }
    // The endpoint gets an Agent of its own: the 2 s total limit of health_agent would cut off
    // longer completions.
    auto endpoint = std::make_shared<const LlamaEndpoint>("http://127.0.0.1:" + std::to_string(port), http::Agent{});
    return LlamaServer(std::move(endpoint), std::move(child), port, std::move(log));
}

LlamaServer& LlamaServer::operator=(LlamaServer&& other) noexcept {
    if (this != &other) {
        // The server held so far must be stopped before its members are overwritten. Without the
        // self check, an assignment to itself would kill the running server.
        stop();
        endpoint_ = std::move(other.endpoint_);
        child_ = std::move(other.child_);
        other.child_.reset();
        port_ = other.port_;
        log_ = std::move(other.log_);
    }
    return *this;
}

LlamaServer::~LlamaServer() { stop(); }

// May run repeatedly: after the first call, or after a move, both members are empty and nothing
// happens. Dropping the log before the kill would wait on a stream that is still open.
void LlamaServer::stop() {
    if (child_) {
        child_->kill();
        (void)child_->wait();
        child_.reset();  // unregisters it from the guard
    }
    log_.reset();  // its stream has ended with the child
}

json LlamaEndpoint::body(std::string_view system, std::string_view user, const json& schema, std::uint32_t max_tokens) {
    // answer() parses an event stream, so "stream" must stay true. The strict schema asks the
    // server to hold the output to the caller's JSON shape.
    return json{
        {"max_tokens", max_tokens},
        {"temperature", 0.7},
        {"top_p", 0.8},
        {"top_k", 20},
        {"min_p", 0.0},
        {"stream", true},
        {"messages", json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}})},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", "clips"}, {"strict", true}, {"schema", schema}}}}},
    };
}

// Drops the cut_off flag, so an answer that ran into max_tokens still comes back as a success. A
// caller that has to tell the two apart uses answer().
Result<std::string> LlamaEndpoint::complete(std::string_view system, std::string_view user, const json& schema,
                                            std::uint32_t max_tokens) const {
    auto got = answer(system, user, schema, max_tokens);
    if (!got) return unexpected(std::move(got).error());
    return std::move(got->text);
}

Result<llm::Answer> LlamaEndpoint::answer(std::string_view system, std::string_view user, const json& schema,
                                          std::uint32_t max_tokens) const {
    const http::Request request{"POST", base_ + "/v1/chat/completions", {"Content-Type: application/json"},
                                body(system, user, schema, max_tokens).dump()};
    std::string text;
    // The stream writes into text as lines arrive, so text is declared first and outlives it.
    sse::ChatStream stream(text);
    std::optional<Error> failure;
    bool finished = false;
    bool cancelled = false;
    // Returning false ends the transfer. The flags record why, since perform() itself cannot tell
    // a finished answer from a failed parse.
    const http::LineSink sink = [&](std::string_view line) {
        auto step = stream.line(line);
        if (!step) failure = std::move(step).error();
        else if (*step == sse::Step::Finished) finished = true;
        if (config::should_stop()) cancelled = true;
        return !failure && !finished && !cancelled;
    };
    // The last argument lets a stop take effect while no line arrives, for example during a long
    // prompt, when the sink is not called.
    const http::Response r = http::perform(agent_, request, sink, [] { return config::should_stop(); });

    if (r.status >= 400) {
        const std::string body_text = trimmed(r.body);
        return unexpected(Error::llama("llama-server request failed: status " + std::to_string(r.status) + ": " + body_text));
    }
    // The sink also ends the transfer after a parse failure or a finished answer, so both are
    // tested before r.stopped. An answer that finishes just as a stop comes in is still returned.
    if (failure) return unexpected(std::move(*failure));
    if (finished) return llm::Answer{trimmed(text), stream.finish_reason() == "length"};
    if (cancelled || r.stopped) return unexpected(Error::llama("cancelled"));
    // No status means that no response began; a status with a transport error means that it broke
    // off midway. In both cases, and when the stream just ends without a finish, the partial text
    // is thrown away.
    if (r.status == 0) return unexpected(Error::llama("llama-server request failed: " + r.transport_error));
    if (!r.transport_error.empty()) return unexpected(Error::llama("reading the response stream: " + r.transport_error));
    return unexpected(Error::llama("llama-server ended the response stream early — the answer is incomplete"));
}

}  // namespace vorlane::clients::llama
