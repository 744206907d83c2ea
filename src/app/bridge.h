#pragma once
// Serve mode: the router and the page behind an HTTP server on the loopback
// address, for use from a browser when no display exists.
//
//   GET  /…                  the embedded page (entry-page fallback)
//   GET  /media/<path>?token the bytes of an allowed local media file, with Range
//   POST /ipc/<command>      JSON arguments in, JSON result out; needs
//                            "Authorization: Bearer <token>"
//   GET  /events?token=…     server-sent events, one per emitted event
//
// Requests whose Host is not the loopback address and port, or whose Origin
// is another site, are refused.
//
// The server is event-driven (Boost.Asio and Beast): a few threads wait on
// every socket at once, so open event streams and slow clients hold no
// thread. Call handlers run on a pool of their own. A request's head must
// arrive within a deadline; a body over 16 MiB is refused from its
// Content-Length (or as soon as it passes the cap) and never held. The
// bodies held at once, across all connections, are capped at 64 MiB: a call
// that would pass it is answered 503 with "Retry-After: 1", unread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/event_hub.h"
#include "router/router.h"

namespace vorlane::app {

struct BridgeOptions {
    int port = 0;  // 0 picks a free port
    // Decides whether a local file (already made absolute and canonical) may
    // be served to the page; nothing is served without it.
    std::function<bool(const std::filesystem::path&)> media_allowed;
    // The request line and headers must arrive within this time (also the
    // longest a kept-alive connection may stay idle).
    std::chrono::milliseconds head_deadline{10'000};
    // Open event streams per token; the page opens one per tab.
    int max_streams = 256;
    // An idle event stream gets a "heartbeat" event this often: the page
    // takes its silence for a core that stopped answering (a paused
    // process), and a write to a client that left ends the stream.
    std::chrono::milliseconds heartbeat{2'000};
};

class Bridge {
public:
    Bridge(const router::Router& router, EventHub& hub, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds 127.0.0.1 and starts serving on threads of its own. False when
    // the port cannot be bound.
    bool start();
    void stop();

    int port() const;
    const std::string& token() const;
    // The address to open: http://127.0.0.1:PORT/#token=TOKEN
    std::string url() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// 32 random bytes as lower-case hex.
std::string random_token();

// Compares two texts in time independent of where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The Content-Security-Policy of the page routes: scripts, styles, fonts
// and media from the bridge itself only (the page and its media route), no
// plug-ins, no framing.
extern const char* const kPagePolicy;

}  // namespace vorlane::app
