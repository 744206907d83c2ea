#include "app/bridge.h"

#include <httplib.h>
#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/linux/page_files.h"

namespace vorlane::app {

namespace fs = std::filesystem;

namespace {

// One client of the event stream: a queue the hub fills and the stream drains.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool closed = false;

    void push(std::string frame) {
        {
            std::lock_guard lock(mutex);
            if (frames.size() >= 1024) frames.pop_front();  // a stalled client loses the oldest
            frames.push_back(std::move(frame));
        }
        ready.notify_one();
    }
};

std::string sse_frame(const std::string& event, const std::string& payload) {
    // Event names never hold line breaks; compact JSON text holds none either.
    return "event: " + event + "\ndata: " + payload + "\n\n";
}

void reply_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

std::string bearer_of(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return {};
    return header.substr(prefix.size());
}

}  // namespace

std::string random_token() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Bridge::Bridge(const Router& router, EventHub& hub, BridgeOptions options)
    : router_(router), hub_(hub), options_(std::move(options)), server_(std::make_unique<httplib::Server>()),
      token_(random_token()) {}

Bridge::~Bridge() { stop(); }

std::string Bridge::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_; }

bool Bridge::host_and_origin_ok(const std::string& host, const std::string& origin) const {
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (origin.empty()) return true;
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

bool Bridge::start() {
    install_routes();
    port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                               : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running() && thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Bridge::stop() {
    stopping_.store(true);
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void Bridge::install_routes() {
    httplib::Server& s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(16); };

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (host_and_origin_ok(req.get_header_value("Host"), req.get_header_value("Origin")))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });

    s.Post(R"(/ipc/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!constant_time_equal(bearer_of(req), token_)) {
            reply_json(res, 401, "unauthorized");
            return;
        }
        const std::string command = req.matches[1];
        // The arguments object; a body that is not JSON reaches the router as
        // its raw text, which every argument read refuses.
        nlohmann::json payload = nlohmann::json::object();
        if (!req.body.empty()) {
            payload = nlohmann::json::parse(req.body, nullptr, false);
            if (payload.is_discarded()) payload = req.body;
        }
        auto done = std::make_shared<std::promise<Reply>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::future<Reply> reply = done->get_future();
        const bool known = router_.dispatch(command, payload, [done, answered](Reply r) {
            if (!answered->exchange(true)) done->set_value(std::move(r));
        });
        if (!known) {
            reply_json(res, 404, command_not_found(command));
            return;
        }
        Reply r = reply.get();
        reply_json(res, r.ok ? 200 : 400, r.value);
    });

    s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!constant_time_equal(req.get_param_value("token"), token_)) {
            reply_json(res, 401, "unauthorized");
            return;
        }
        auto queue = std::make_shared<EventQueue>();
        const uint64_t id = hub_.subscribe([queue](const std::string& event, const std::string& payload) {
            queue->push(sse_frame(event, payload));
        });
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, queue](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(queue->mutex);
                queue->ready.wait_for(lock, std::chrono::milliseconds(500),
                                      [&] { return !queue->frames.empty() || stopping_.load(); });
                if (stopping_.load()) return false;
                std::string out;
                while (!queue->frames.empty()) {
                    out += queue->frames.front();
                    queue->frames.pop_front();
                }
                lock.unlock();
                if (out.empty()) out = ": keep-alive\n\n";  // also finds clients that went away
                return sink.write(out.data(), out.size());
            },
            [this, id](bool) { hub_.unsubscribe(id); });
    });

    s.Get(R"(/media/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!constant_time_equal(req.get_param_value("token"), token_)) {
            res.status = 401;
            return;
        }
        std::error_code ec;
        const fs::path asked = fs::path("/") / std::string(req.matches[1]);
        const fs::path real = fs::canonical(asked, ec);
        if (ec || !options_.media_allowed || !options_.media_allowed(real) || !fs::is_regular_file(real, ec)) {
            res.status = 404;
            return;
        }
        const auto size = fs::file_size(real, ec);
        if (ec) {
            res.status = 404;
            return;
        }
        auto file = std::make_shared<std::ifstream>(real, std::ios::binary);
        res.set_content_provider(static_cast<size_t>(size), platform::mime_type_for(real.string()),
                                 [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                     char buf[65536];
                                     file->seekg(static_cast<std::streamoff>(offset));
                                     while (length > 0) {
                                         const size_t want = std::min(length, sizeof buf);
                                         file->read(buf, static_cast<std::streamsize>(want));
                                         const auto got = static_cast<size_t>(file->gcount());
                                         if (got == 0 || !sink.write(buf, got)) return false;
                                         length -= got;
                                     }
                                     return true;
                                 });
    });

    s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        auto file = platform::page_file(req.path);
        if (!file) {
            res.status = 500;
            res.set_content("the page is missing from this build", "text/plain");
            return;
        }
        if (file->path == "/index.html") res.set_header("Cache-Control", "no-cache");
        res.set_content(std::move(file->bytes), file->mime);
    });
}

}  // namespace vorlane::app
