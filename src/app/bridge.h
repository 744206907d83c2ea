#pragma once
// Serve mode: the router and the page behind an HTTP server on the loopback
// address, for use from a browser when no display exists.
//
//   GET  /…                  the embedded page (entry-page fallback)
//   GET  /media/<path>?token the bytes of an allowed local file, with Range
//   POST /ipc/<command>      JSON arguments in, JSON result out; needs
//                            "Authorization: Bearer <token>"
//   GET  /events?token=…     server-sent events, one per emitted event
//
// Requests whose Host is not the loopback address and port, or whose Origin
// is another site, are refused.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/event_hub.h"
#include "app/router.h"

namespace httplib {
class Server;
}

namespace vorlane::app {

struct BridgeOptions {
    int port = 0;  // 0 picks a free port
    // Decides whether a local file (already made absolute and canonical) may
    // be served to the page; nothing is served without it.
    std::function<bool(const std::filesystem::path&)> media_allowed;
};

class Bridge {
public:
    Bridge(const Router& router, EventHub& hub, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds 127.0.0.1 and starts serving on a thread of its own. False when
    // the port cannot be bound.
    bool start();
    void stop();

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The address to open: http://127.0.0.1:PORT/#token=TOKEN
    std::string url() const;

private:
    void install_routes();
    bool host_and_origin_ok(const std::string& host, const std::string& origin) const;

    const Router& router_;
    EventHub& hub_;
    BridgeOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string token_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

// 32 random bytes as lower-case hex.
std::string random_token();

// Compares two texts in time independent of where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vorlane::app
