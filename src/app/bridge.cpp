// Beast speaks std::string_view, like the rest of the code.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include "app/bridge.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/page_call.h"
#include "base/excerpt.h"
#include "base/unique_fd.h"
#include "config/user_path.h"
#include "platform/linux/media_file.h"
#include "platform/linux/media_range.h"
#include "platform/linux/page_files.h"

namespace vorlane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

const char* const kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

namespace {

// Threads that wait on the sockets; they never run a handler.
constexpr int kIoThreads = 2;
// Threads that run the call handlers (a synchronous command blocks one).
constexpr int kCallThreads = 8;
// Threads that open and read the media route's files, so that a slow file
// system holds neither the I/O threads nor the calls.
constexpr int kFileThreads = 4;
// One read of a media file, and one write of it to the client.
constexpr std::size_t kMediaChunk = 64 * 1024;
constexpr std::size_t kHeadLimit = 16 * 1024;
// How long a body, or one write of an answer, may take.
constexpr auto kBodyDeadline = std::chrono::seconds(60);
constexpr auto kWriteDeadline = std::chrono::seconds(30);
// A stream whose client does not read keeps at most this many frames.
constexpr std::size_t kStreamBacklog = 1024;
// Call bodies held at once, across every connection: from the first byte
// read until the call that parses the body has returned.
constexpr std::uint64_t kMaxHeldBodies = 4 * std::uint64_t{kMaxCallBody};

std::string sse_frame(const std::string& event, const std::string& payload) {
    // Event names never hold line breaks; compact JSON text holds none either.
    return "event: " + event + "\ndata: " + payload + "\n\n";
}

std::string_view bearer_of(std::string_view header) {
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) return {};
    return header.substr(prefix.size());
}

// The value of one query parameter, percent-decoded ("+" is not a space in
// a token).
std::string query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return platform::percent_decode(pair.substr(name.size() + 1)).value_or("");
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace

struct Bridge::Impl {
    Impl(const router::Router& r, EventHub& h, BridgeOptions o) : router(r), hub(h), options(std::move(o)), token(random_token()) {}

    bool host_and_origin_ok(std::string_view host, std::string_view origin) const {
        const std::string p = std::to_string(port);
        if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
        if (origin.empty()) return true;
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    void accept();

    // Takes `bytes` more of the bodies' budget; false (nothing taken) when
    // that would pass the cap.
    bool take_body_bytes(std::uint64_t bytes) {
        std::uint64_t held = bodies_held.load();
        do {
            if (bytes > kMaxHeldBodies - held) return false;
        } while (!bodies_held.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void give_body_bytes(std::uint64_t bytes) { bodies_held.fetch_sub(bytes); }

    const router::Router& router;
    EventHub& hub;
    BridgeOptions options;
    std::string token;
    int port = 0;
    bool running = false;
    std::atomic<int> streams{0};
    // Bytes of call bodies held now (before the call pool, whose pending
    // calls give theirs back when they are dropped).
    std::atomic<std::uint64_t> bodies_held{0};
    std::mutex subscriptions_mutex;
    std::set<std::uint64_t> subscriptions;
    std::vector<std::thread> io_threads;
    // Destroyed in reverse: the acceptor, then the file and call pools
    // (whose pending work holds connections), then the context with every
    // connection.
    asio::io_context ioc;
    asio::thread_pool calls{kCallThreads};
    asio::thread_pool files{kFileThreads};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer accept_pause{ioc};
};

namespace {

using Impl = Bridge::Impl;

// A call's body while the call runs; its bytes stay counted until it goes.
struct HeldBody {
    HeldBody(Impl& i, std::string t, std::uint64_t h) : impl(i), text(std::move(t)), held(h) {}
    ~HeldBody() { impl.give_body_bytes(held); }
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;

    Impl& impl;
    std::string text;
    std::uint64_t held;
};

// One connection: request after request until it closes; an event stream
// stays on its connection until either side leaves.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& impl, tcp::socket socket)
        : impl_(impl), stream_(std::move(socket)), timer_(stream_.get_executor()), beat_(stream_.get_executor()) {}

    ~Session() {
        if (subscription_ != 0) release_stream();
        impl_.give_body_bytes(held_);
    }

    void start() { read_head(); }

    // From any thread: queues one event frame for this stream.
    void push(std::string frame) {
        {
            std::lock_guard lock(frames_mutex_);
            if (frames_.size() >= kStreamBacklog) frames_.pop_front();  // a stalled client loses the oldest
            frames_.push_back(std::move(frame));
        }
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->flush(); });
    }

private:
    void read_head() {
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        // The body cap is applied after the head, so that an oversized
        // request is answered rather than dropped.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(impl_.options.head_deadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(error_code ec) {
        if (ec) return close();  // the deadline, a head too large, or the client left
        const auto& req = parser_->get();
        keep_alive_ = req.keep_alive();
        // One Host (RFC 9112: a request with two, or an HTTP/1.1 request
        // with none, is a bad request), and at most one Origin: only the
        // first of two would be looked at below, and the other may be
        // whatever a proxy or a browser made of the request.
        if (req.count(http::field::host) > 1 || (req.count(http::field::host) == 0 && req.version() >= 11) ||
            req.count(http::field::origin) > 1) {
            keep_alive_ = false;
            return send_text(http::status::bad_request, "bad request");
        }
        if (!impl_.host_and_origin_ok(req[http::field::host], req[http::field::origin]))
            return send_text(http::status::forbidden, "forbidden");
        const std::string_view target = req.target();
        const size_t q = target.find('?');
        const std::string_view path = target.substr(0, q);
        const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

        if (path.substr(0, 5) == "/ipc/") {
            if (req.method() != http::verb::post) return send_text(http::status::method_not_allowed, "method not allowed");
            return on_call_head(path.substr(5));
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return send_text(http::status::method_not_allowed, "method not allowed");
        if (!parser_->is_done()) keep_alive_ = false;  // a body on a GET is not read: the connection ends
        if (path == "/events") return on_events(query);
        if (path.substr(0, 7) == "/media/") return on_media(path.substr(6), query);
        on_page(target);
    }

    bool token_ok(std::string_view given) const { return constant_time_equal(given, impl_.token); }

    // ---- calls ----

    void on_call_head(std::string_view escaped_name) {
        const auto& req = parser_->get();
        if (!token_ok(bearer_of(req[http::field::authorization]))) return send_json(http::status::unauthorized, "unauthorized");
        if (const auto length = parser_->content_length(); length && *length > kMaxCallBody)
            return send_text(http::status::payload_too_large, "the request body is larger than 16 MiB");
        command_ = platform::percent_decode(escaped_name).value_or(std::string(escaped_name));
        // An announced length is taken from the bodies' budget before any of
        // it is asked for or read; a chunked body takes its bytes as they
        // arrive.
        if (const auto length = parser_->content_length(); length && !hold(*length)) return refuse_body();
        if (req[http::field::expect] == "100-continue" && !parser_->is_done()) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(kWriteDeadline);
            asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        parser_->body_limit(kMaxCallBody);
        stream_.expires_after(kBodyDeadline);
        read_body_part();
    }

    void read_body_part() {
        if (parser_->is_done()) return run_call();
        http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                self->keep_alive_ = false;
                self->drop_body();
                return self->send_text(http::status::payload_too_large, "the request body is larger than 16 MiB");
            }
            if (ec) return self->close();
            if (!self->hold(self->parser_->get().body().size())) return self->refuse_body();
            self->read_body_part();
        });
    }

    // Counts `bytes` of body for this call (what it holds already included).
    bool hold(std::uint64_t bytes) {
        if (bytes <= held_) return true;
        if (!impl_.take_body_bytes(bytes - held_)) return false;
        held_ = bytes;
        return true;
    }

    void drop_body() {
        std::string().swap(parser_->get().body());
        impl_.give_body_bytes(std::exchange(held_, 0));
    }

    // Too many bodies held at once: the call is refused unread, and may be
    // sent again once others are done.
    void refuse_body() {
        keep_alive_ = false;
        drop_body();
        auto res = std::make_shared<http::response<http::string_body>>(http::status::service_unavailable, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->set(http::field::retry_after, "1");
        res->body() = "too many request bodies are being received at once; try again";
        send(std::move(res));
    }

    void run_call() {
        stream_.expires_never();
        auto body = std::make_shared<HeldBody>(impl_, std::move(parser_->get().body()), std::exchange(held_, 0));
        asio::post(impl_.calls, [self = shared_from_this(), body] {
            answer_call(self->impl_.router, self->command_, body->text, [self](CallAnswer answer) {
                asio::post(self->stream_.get_executor(),
                           [self, answer = std::move(answer)]() mutable { self->send_answer(std::move(answer)); });
            });
        });
    }

    void send_answer(CallAnswer answer) {
        const http::status status = answer.status == CallAnswer::Status::Ok         ? http::status::ok
                                    : answer.status == CallAnswer::Status::NotFound ? http::status::not_found
                                                                                    : http::status::bad_request;
        send_json(status, answer.value);
    }

    // ---- answers ----

    template <class Body>
    void send(std::shared_ptr<http::response<Body>> res) {
        res->set("X-Content-Type-Options", "nosniff");
        res->keep_alive(keep_alive_);
        res->prepare_payload();
        stream_.expires_after(kWriteDeadline);
        http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
            self->after_answer(ec);
        });
    }

    void after_answer(error_code ec) {
        if (ec) return close();
        if (!keep_alive_) return linger();
        read_head();
    }

    void send_text(http::status status, std::string text) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = std::move(text);
        // An answer before the body was read ends the connection: the body is never read.
        if (!parser_->is_done()) keep_alive_ = false;
        send(std::move(res));
    }

    void send_json(http::status status, const nlohmann::ordered_json& value) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "application/json");
        res->body() = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!parser_->is_done()) keep_alive_ = false;
        send(std::move(res));
    }

    // Ends a connection whose request may still be arriving: stop sending,
    // then discard (never keep) what the client still sends for a moment, so
    // that it reads the answer instead of a reset.
    void linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    void close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        timer_.cancel();
        beat_.cancel();
        if (subscription_ != 0) release_stream();
    }

    // ---- the page ----

    void on_page(std::string_view target) {
        auto file = platform::page_file(target);
        if (!file) return send_text(http::status::internal_server_error, "the page is missing from this build");
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
        res->set(http::field::content_type, file->mime);
        if (file->path == "/index.html") res->set(http::field::cache_control, "no-cache");
        res->set("Content-Security-Policy", kPagePolicy);
        res->set("X-Frame-Options", "DENY");
        const std::size_t size = file->bytes.size();
        // A HEAD request gets the headers alone, with the length of the page.
        if (parser_->get().method() != http::verb::head) res->body() = std::move(file->bytes);
        res->set("X-Content-Type-Options", "nosniff");
        res->keep_alive(keep_alive_);
        res->content_length(size);
        stream_.expires_after(kWriteDeadline);
        http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
            self->after_answer(ec);
        });
    }

    // ---- media ----

    // The file is opened and checked (platform::open_media) on the file
    // threads, and its parts are read there from that one descriptor: an
    // open or a read that waits holds neither an I/O thread nor a call.
    void on_media(std::string_view escaped_path, std::string_view query) {
        if (!token_ok(query_param(query, "token"))) return send_text(http::status::unauthorized, "unauthorized");
        asio::post(impl_.files, [self = shared_from_this(), escaped = std::string(escaped_path)] {
            auto media = std::make_shared<std::optional<platform::MediaFile>>(
                platform::open_media(escaped, self->impl_.options.media_allowed));
            asio::post(self->stream_.get_executor(), [self, media] { self->answer_media(std::move(*media)); });
        });
    }

    void answer_media(std::optional<platform::MediaFile> media) {
        if (!media) return send_text(http::status::not_found, "not found");
        const auto range = platform::requested_range(parser_->get()[http::field::range], media->size);
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        res->set(http::field::content_type, media->mime);
        res->set(http::field::accept_ranges, "bytes");
        res->set("X-Content-Type-Options", "nosniff");
        res->keep_alive(keep_alive_);
        std::uint64_t first = 0, length = media->size;
        if (range.kind == platform::MediaRange::Kind::Unsatisfiable) {
            res->result(http::status::range_not_satisfiable);
            length = 0;
        } else if (range.kind == platform::MediaRange::Kind::Part) {
            res->result(http::status::partial_content);
            first = range.first;
            length = range.last - range.first + 1;
        }
        if (const std::string cr = platform::content_range(range, media->size); !cr.empty())
            res->set(http::field::content_range, cr);
        res->content_length(length);
        if (parser_->get().method() == http::verb::head) length = 0;
        if (length > 0) file_ = std::move(media->fd);
        file_at_ = first;
        stream_.expires_after(kWriteDeadline);
        write_header_then(res, length);
    }

    void write_header_then(std::shared_ptr<http::response<http::empty_body>> res, std::uint64_t body_bytes) {
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        http::async_write_header(stream_, *sr,
                                 [self = shared_from_this(), res, sr, body_bytes](error_code ec, std::size_t) {
                                     if (ec) return self->close();
                                     self->remaining_ = body_bytes;
                                     self->send_file_part();
                                 });
    }

    // Streams the file part in chunks, each read on a file thread; the file
    // is never held whole.
    void send_file_part() {
        if (remaining_ == 0) {
            file_.reset();
            return after_answer({});
        }
        chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kMediaChunk)));
        asio::post(impl_.files, [self = shared_from_this()] {
            const ssize_t got = config::user_path::read_at(self->file_.get(), self->chunk_.data(), self->chunk_.size(),
                                                  self->file_at_);
            asio::post(self->stream_.get_executor(), [self, got] { self->write_file_part(got); });
        });
    }

    void write_file_part(ssize_t got) {
        if (got < 0 || static_cast<std::size_t>(got) != chunk_.size()) return close();  // the file shrank
        remaining_ -= chunk_.size();
        file_at_ += chunk_.size();
        stream_.expires_after(kWriteDeadline);
        asio::async_write(stream_, asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->send_file_part();
        });
    }

    // ---- event streams ----

    void on_events(std::string_view query) {
        if (!token_ok(query_param(query, "token"))) return send_json(http::status::unauthorized, "unauthorized");
        if (impl_.streams.fetch_add(1) >= impl_.options.max_streams) {
            impl_.streams.fetch_sub(1);
            return send_text(http::status::too_many_requests, "too many event streams");
        }
        std::weak_ptr<Session> weak = shared_from_this();
        subscription_ = impl_.hub.subscribe([weak](const std::string& event, const std::string& payload) {
            if (auto self = weak.lock()) self->push(sse_frame(event, payload));
        });
        {
            std::lock_guard lock(impl_.subscriptions_mutex);
            impl_.subscriptions.insert(subscription_);
        }
        // The stream has no length: it ends when the connection does.
        out_ =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
        stream_.expires_never();
        writing_ = true;
        write_out();
        watch_for_close();
        schedule_beat();
    }

    void release_stream() {
        impl_.hub.unsubscribe(subscription_);
        {
            std::lock_guard lock(impl_.subscriptions_mutex);
            impl_.subscriptions.erase(subscription_);
        }
        impl_.streams.fetch_sub(1);
        subscription_ = 0;
    }

    // A client of a stream sends nothing more; a read that ends means it left.
    void watch_for_close() {
        stream_.socket().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->watch_for_close();
        });
    }

    void schedule_beat() {
        beat_.expires_after(impl_.options.heartbeat);
        beat_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->subscription_ == 0) return;
            if (!self->writing_) {
                self->out_ = sse_frame("heartbeat", "{}");
                self->writing_ = true;
                self->write_out();
            }
            self->schedule_beat();
        });
    }

    void flush() {
        if (writing_ || subscription_ == 0) return;
        {
            std::lock_guard lock(frames_mutex_);
            if (frames_.empty()) return;
            out_.clear();
            for (auto& f : frames_) out_ += f;
            frames_.clear();
        }
        writing_ = true;
        write_out();
    }

    // Writes out_; a client that does not take it within the deadline is dropped.
    void write_out() {
        timer_.expires_after(kWriteDeadline);
        timer_.async_wait([weak = weak_from_this()](error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->close();
        });
        asio::async_write(stream_.socket(), asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
            self->timer_.cancel();
            self->writing_ = false;
            if (ec) return self->close();
            self->flush();
        });
    }

    Impl& impl_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
    std::string command_;
    std::uint64_t held_ = 0;  // body bytes counted against the bridge's budget
    std::array<char, 4096> scratch_{};
    // media: the open file, where its next part starts, what is left to send
    UniqueFd file_;
    std::uint64_t file_at_ = 0;
    std::uint64_t remaining_ = 0;
    std::string chunk_;
    // event stream
    asio::steady_timer timer_;
    asio::steady_timer beat_;
    std::uint64_t subscription_ = 0;
    std::mutex frames_mutex_;
    std::deque<std::string> frames_;
    std::string out_;
    bool writing_ = false;
};

}  // namespace

void Bridge::Impl::accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        // accept4 makes the connection close-on-exec from its first moment,
        // so no program started meanwhile inherits it.
        const int fd = ec ? -1 : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (!ec && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
                accept();
                return;
            }
            // Out of descriptors, most likely: wait for connections to end.
            accept_pause.expires_after(std::chrono::milliseconds(50));
            accept_pause.async_wait([this](error_code wait_ec) {
                if (!wait_ec) accept();
            });
            return;
        }
        tcp::socket socket(asio::make_strand(ioc));
        error_code assigned;
        socket.assign(tcp::v4(), fd, assigned);
        if (assigned) {
            ::close(fd);
        } else {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        accept();
    });
}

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

Bridge::Bridge(const router::Router& router, EventHub& hub, BridgeOptions options)
    : impl_(std::make_unique<Impl>(router, hub, std::move(options))) {}

Bridge::~Bridge() { stop(); }

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }

std::string Bridge::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

bool Bridge::start() {
    Impl& s = *impl_;
    error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(s.options.port));
    // The listening socket is close-on-exec from its creation: no program the
    // application starts may hold the bridge's port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return false;
    s.acceptor.assign(at.protocol(), listener, ec);
    if (ec) ::close(listener);
    if (!ec) s.acceptor.non_blocking(true, ec);
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(at, ec);
    // A burst of connections waits in the queue instead of being refused.
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        s.acceptor.close(ec);
        return false;
    }
    s.port = s.acceptor.local_endpoint().port();
    s.accept();
    for (int i = 0; i < kIoThreads; ++i) s.io_threads.emplace_back([&s] { s.ioc.run(); });
    s.running = true;
    return true;
}

void Bridge::stop() {
    Impl& s = *impl_;
    if (!s.running) return;
    s.running = false;
    s.ioc.stop();
    for (auto& t : s.io_threads) t.join();
    s.io_threads.clear();
    error_code ignored;
    s.acceptor.close(ignored);
    s.calls.stop();
    s.calls.join();
    s.files.stop();
    s.files.join();
    // Streams still open stop receiving events before their connections go.
    std::lock_guard lock(s.subscriptions_mutex);
    for (std::uint64_t id : s.subscriptions) s.hub.unsubscribe(id);
    s.subscriptions.clear();
}

}  // namespace vorlane::app
