#include "clients/llama/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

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

std::string trimmed(std::string_view s) { return std::string(config::env::trim(s)); }

std::string system_text(int errnum) { return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")"; }

// A socket bound to 127.0.0.1:0 with SO_REUSEPORT, and its port.
Result<std::pair<process::UniqueFd, std::uint16_t>> reserve_port() {
    process::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return unexpected(Error::llama("could not reserve a port: " + system_text(errno)));
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return unexpected(Error::llama("could not reserve a port: " + system_text(errno)));
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return unexpected(Error::llama("could not read reserved port: " + system_text(errno)));
    return std::pair{std::move(fd), static_cast<std::uint16_t>(ntohs(addr.sin_port))};
}

// Kills and reaps a child that never became a server.
void discard(process::GuardedChild& child) {
    child.kill();
    (void)child.wait();
}

// The inodes of the sockets listening on 127.0.0.1:port (and 0.0.0.0:port).
std::set<std::string> listening_inodes(std::uint16_t port) {
    std::set<std::string> out;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    char want_local[16], want_any[16];
    std::snprintf(want_local, sizeof want_local, "0100007F:%04X", port);
    std::snprintf(want_any, sizeof want_any, "00000000:%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        if (state == "0A" && (local == want_local || local == want_any)) out.insert(inode);
    }
    return out;
}

// The socket inodes held open by the processes of a process group.
std::set<std::string> group_socket_inodes(pid_t group) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content;
        std::getline(stat, content);
        const auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(content.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        if (!(rest >> state >> ppid >> pgrp) || pgrp != group) continue;
        std::error_code fd_ec;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const std::string target = fs::read_symlink(fd.path(), link_ec).string();
            if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
                out.insert(target.substr(8, target.size() - 9));
        }
    }
    return out;
}

}  // namespace

bool listener_belongs_to(std::uint16_t port, pid_t group) {
    const std::set<std::string> listening = listening_inodes(port);
    if (listening.empty()) return false;
    const std::set<std::string> ours = group_socket_inodes(group);
    for (const std::string& inode : listening)
        if (!ours.contains(inode)) return false;
    return true;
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
    auto [reservation, port] = TRY(reserve_port());

    process::Command cmd(program, server_args(options, port));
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

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const http::Agent health_agent{.connect_timeout = 2000ms, .total_timeout = 2000ms};
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
        if (config::should_stop()) {
            discard(child);
            return unexpected(Error::llama("aborted: interrupted"));
        }
        const http::Response health = http::perform(health_agent, {"GET", base + "/health", {}, std::nullopt});
        if (health.status > 0 && health.status < 400) {
            if (!listener_belongs_to(port, child.pid())) {
                discard(child);
                return unexpected(Error::llama("llama-server did not answer on its own port " + std::to_string(port) +
                                               ": another program is listening there"));
            }
            break;
        }
        auto ended = child.try_wait();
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
    reservation.reset();  // the server holds the port now
    auto endpoint = std::make_shared<const LlamaEndpoint>(base, http::Agent{});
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
