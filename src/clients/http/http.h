#pragma once
// A small HTTP client over libcurl for the language-model clients: one
// request per call, the body of a success answer handed over line by line as
// it arrives (server-sent events), error bodies and the retry-after header
// collected whole.
//
// libcurl runs with http and https only, never follows redirects, never runs
// verbose, and takes no signals (it is called from many threads). Request
// headers (which may carry a credential) are never written anywhere, and a
// request with a header holding a control character (a line break would
// start another header) is not sent: it fails as a transport error.
//
//   http::Agent agent{.connect_timeout = 30s, .idle_timeout = 300s};
//   http::Response r = http::perform(agent, request, [&](std::string_view line) { ...; return true; });
//   if (!r.transport_error.empty()) ... no answer, or the body broke off ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::clients::http {

struct Agent {
    std::chrono::milliseconds connect_timeout{30000};
    // A request that receives nothing for this long fails.
    std::chrono::seconds idle_timeout{300};
    // The whole request, when limited.
    std::optional<std::chrono::milliseconds> total_timeout;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
};

// Receives each line of a success body (status below 400) without its line
// feed and a carriage return before it; a last line without a line feed is
// handed over too. Returning false stops the transfer (no error).
using LineSink = std::function<bool(std::string_view line)>;

// Receives the raw bytes of a success body as they arrive, with the length
// the server announced (none when it did not). Returning false stops the
// transfer (no error). For binary bodies, which the line sink would alter.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> announced)>;

// Asked about once a second and while data arrives; true ends the transfer
// with `stopped` set.
using StopCheck = std::function<bool()>;

struct Response {
    std::uint16_t status = 0;                // 0 when no HTTP answer arrived
    std::string body;                        // the body, unless a sink took it (at most 1 MiB kept)
    std::optional<std::string> retry_after;  // the "retry-after" header, as sent
    std::string transport_error;             // the transfer failed (before or during the body)
    bool stopped = false;                    // the stop check ended it
};

// Performs the request. With a sink, a success body goes to the sink and
// `body` stays empty; an error body is always collected. Never throws.
Response perform(const Agent& agent, const Request& request, const LineSink& sink = {},
                 const StopCheck& stop = {});

// The same with a success body handed over in raw chunks.
Response perform_chunks(const Agent& agent, const Request& request, const ChunkSink& sink,
                        const StopCheck& stop = {});

// Whether the URL is one the language-model clients may send a credential
// to: https, or http to a loopback address (127.0.0.0/8, ::1, "localhost").
bool secure_or_loopback(std::string_view url);

// Whether the URL is https.
bool is_https(std::string_view url);

// Whether two URLs name the same server: scheme, host (ASCII case aside) and
// port, a missing port counting as the scheme's default.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace vorlane::clients::http
