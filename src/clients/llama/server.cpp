#include "clients/llama/server.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/text.h"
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

}  // namespace

std::vector<std::uint16_t> listening_ports_of(pid_t pid) {
    std::vector<std::uint16_t> ports;
    const std::map<std::string, std::uint16_t> listeners = loopback_listeners();
    if (listeners.empty()) return ports;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(fd.path(), link_ec).string();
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
    std::vector<std::string> args = {"-m", o.model.string(), "-ngl", o.gpu_off ? "0" : "99",
                                     "--host", "127.0.0.1", "--port", std::to_string(port), "--no-webui"};
    if (o.jinja) {
        args.insert(args.end(), {"--jinja", "--chat-template-kwargs", R"({"enable_thinking":false})"});
    }
    if (o.pass_context) args.insert(args.end(), {"-c", std::to_string(o.context)});
    if (!config::gpu::truthy(config::env::LLM_DISABLE_KV_QUANT))
        args.insert(args.end(), {"--cache-type-k", "q8_0", "--cache-type-v", "q8_0"});
    if (o.slots >= 2) args.insert(args.end(), {"--parallel", std::to_string(o.slots), "--cont-batching"});
    return args;
}

Result<LlamaServer> LlamaServer::start(const StartOptions& options) {
    const fs::path program = config::assets::bin("llama-server");

    // Port 0: the server binds a free port itself, so there is no moment in
    // which another program could take a port chosen for it; the port is then
    // read from the sockets the child itself listens on.
    process::Command cmd(program, server_args(options, 0));
    cmd.stdout_mode = process::Stdio::Null;
    cmd.stderr_mode = process::Stdio::Null;
    if (options.lib_dir) {
        std::string path = options.lib_dir->string();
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

    std::uint16_t port = 0;
    const http::Agent health_agent{.connect_timeout = 2000ms, .total_timeout = 2000ms};
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
        if (config::should_stop()) {
            discard(child);
            return unexpected(Error::llama("aborted: interrupted"));
        }
        if (port == 0) {
            const std::vector<std::uint16_t> ports = listening_ports_of(child.pid());
            if (!ports.empty()) port = ports.front();
        }
        if (port != 0) {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
            const http::Response health = http::perform(health_agent, {"GET", url, {}, std::nullopt});
            if (health.status > 0 && health.status < 400) break;
        }
        auto ended = child.try_wait();
        // A stop kills the child after raising its flag: an end seen now
        // may be the stop's doing.
        if (ended && *ended && config::should_stop()) return unexpected(Error::llama("aborted: interrupted"));
        if (ended && *ended) {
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
    auto endpoint = std::make_shared<const LlamaEndpoint>("http://127.0.0.1:" + std::to_string(port), http::Agent{});
    return LlamaServer(std::move(endpoint), std::move(child), port);
}

LlamaServer& LlamaServer::operator=(LlamaServer&& other) noexcept {
    if (this != &other) {
        stop();
        endpoint_ = std::move(other.endpoint_);
        child_ = std::move(other.child_);
        other.child_.reset();
        port_ = other.port_;
    }
    return *this;
}

LlamaServer::~LlamaServer() { stop(); }

void LlamaServer::stop() {
    if (!child_) return;
    child_->kill();
    (void)child_->wait();
    child_.reset();  // unregisters it from the guard
}

json LlamaEndpoint::body(std::string_view system, std::string_view user, const json& schema, std::uint32_t max_tokens) {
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

Result<std::string> LlamaEndpoint::complete(std::string_view system, std::string_view user, const json& schema,
                                            std::uint32_t max_tokens) const {
    const http::Request request{"POST", base_ + "/v1/chat/completions", {"Content-Type: application/json"},
                                body(system, user, schema, max_tokens).dump()};
    std::string answer;
    sse::ChatStream stream(answer);
    std::optional<Error> failure;
    bool finished = false;
    bool cancelled = false;
    const http::LineSink sink = [&](std::string_view line) {
        auto step = stream.line(line);
        if (!step) failure = std::move(step).error();
        else if (*step == sse::Step::Finished) finished = true;
        if (config::should_stop()) cancelled = true;
        return !failure && !finished && !cancelled;
    };
    const http::Response r = http::perform(agent_, request, sink, [] { return config::should_stop(); });

    if (r.status >= 400) {
        const std::string body_text = trimmed(r.body);
        return unexpected(Error::llama("llama-server request failed: status " + std::to_string(r.status) + ": " + body_text));
    }
    if (failure) return unexpected(std::move(*failure));
    if (finished) return trimmed(answer);
    if (cancelled || r.stopped) return unexpected(Error::llama("cancelled"));
    if (r.status == 0) return unexpected(Error::llama("llama-server request failed: " + r.transport_error));
    if (!r.transport_error.empty()) return unexpected(Error::llama("reading the response stream: " + r.transport_error));
    return unexpected(Error::llama("llama-server ended the response stream early — the answer is incomplete"));
}

}  // namespace vorlane::clients::llama
