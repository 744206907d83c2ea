/*
 * Performs one HTTP request per call on a fresh libcurl handle, and compares and classifies URLs
 * with libcurl's URL parser. A Transfer on the stack of run() is shared with the header, body and
 * progress callbacks, which fill its Response while curl_easy_perform runs. The first body bytes
 * decide whether the body is streamed to a sink or collected; once the transfer ends, the status,
 * an unfinished last line and the error text are settled. Between calls nothing is kept but
 * libcurl's one-time global setup.
 */
#include "clients/http/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/text.h"

namespace vorlane::clients::http {

namespace {

// 1,048,576 bytes. What exceeds it is dropped without failing the transfer; success bodies without
// a sink are held to it too.
constexpr std::size_t kMaxErrorBody = 1 << 20;
// 16,777,216 bytes, checked while a line is still waiting for its line feed. The error text in
// run() names this size, so change both together.
constexpr std::size_t kMaxLine = 16 << 20;

// Callers may arrive on several threads at once; call_once lets one do the setup while the others
// wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request. The pointers borrow the caller's objects, and libcurl holds this
// struct's address, so it must stay in place until the transfer ends. At most one of sink and
// chunks is set.
struct Transfer {
    CURL* curl = nullptr;
    const LineSink* sink = nullptr;
    const ChunkSink* chunks = nullptr;
    const StopCheck* stop = nullptr;
    Response response;
    std::string partial;       // a line not yet ended
    bool streaming = false;    // decided at the first body byte
    bool decided = false;
    // Refusing data makes libcurl report a write error; this flag and the next tell a sink's wish
    // to stop from an overlong line and from a real failure.
    bool sink_ended = false;
    bool line_too_long = false;
};

// Only `text` is lowered, so `prefix` must be given in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// libcurl passes one header line per call, without a terminating NUL; returning any count but n
// would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->response.retry_after.reset();  // a new answer (after an interim one)
    } else if (iequals_prefix(line, "retry-after:")) {
        // 12 is the length of "retry-after:". Only the line end is cut, so "Retry-After: 5" yields
        // " 5" with its leading space.
        std::string_view value = line.substr(12);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        t->response.retry_after = std::string(value);
    }
    return n;
}

// Hands one complete line to the sink; false when reading must stop.
bool deliver(Transfer* t, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!(*t->sink)(line)) {
        t->sink_ended = true;
        return false;
    }
    return true;
}

// Pieces arrive with arbitrary borders: "ab\ncd" and then "e\n" give the sink "ab" and "cde".
// Returning less than n is how the transfer is stopped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The headers have been read by now, so the status is known. With a sink, 200 streams while
    // 404 is collected; the choice then holds for the whole body.
    if (!t->decided) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        const bool has_sink = (t->sink != nullptr && *t->sink) || (t->chunks != nullptr && *t->chunks);
        t->streaming = has_sink && status > 0 && status < 400;
        t->decided = true;
    }
    if (t->streaming && t->chunks != nullptr && *t->chunks) {
        // Stays negative when the server announced no length. For a compressed answer the
        // announced length counts encoded bytes, while the data here is already decoded, so the
        // two need not match.
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const std::optional<std::uint64_t> announced =
            length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
        if (!(*t->chunks)(std::string_view(data, n), announced)) {
            t->sink_ended = true;
            return 0;
        }
        return n;
    }
    if (!t->streaming) {
        // The inner min keeps the unsigned subtraction from wrapping. With 1,048,570 bytes held, 6
        // of a 100-byte piece are kept, and n is still returned so that the transfer goes on.
        const std::size_t room = kMaxErrorBody - std::min(kMaxErrorBody, t->response.body.size());
        t->response.body.append(data, std::min(room, n));
        return n;
    }
    std::string_view chunk(data, n);
    while (!chunk.empty()) {
        const std::size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
            t->partial.append(chunk);
            if (t->partial.size() > kMaxLine) {
                t->line_too_long = true;
                return 0;
            }
            break;
        }
        bool go_on;
        // A line lying whole within this piece is handed over without a copy. Otherwise it is
        // completed in `partial`, which is cleared right after, so a sink must not keep the view.
        if (t->partial.empty()) {
            go_on = deliver(t, chunk.substr(0, nl));
        } else {
            t->partial.append(chunk.substr(0, nl));
            go_on = deliver(t, t->partial);
            t->partial.clear();
        }
        if (!go_on) return 0;
        chunk.remove_prefix(nl + 1);
    }
    return n;
}

// A non-zero result makes libcurl abort; `stopped` then keeps run() from reporting that as a
// transport error. An empty stop check is never called.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop != nullptr && *t->stop && (*t->stop)()) {
        t->response.stopped = true;
        return 1;
    }
    return 0;
}

// Opens each connection's socket close-on-exec, so that no program started
// while a request runs inherits it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

namespace {

// A header line goes out as one line: a line break would end it and start
// another header (or the body), and a NUL would cut it short.
bool header_line_ok(std::string_view line) {
    // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and fail the test. Tab is the one control character let through.
    for (const char ch : line) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

Response run(const Agent& agent, const Request& request, const LineSink* sink, const ChunkSink* chunks,
             const StopCheck& stop) {
    global_init();
    Transfer t;
    t.sink = sink;
    t.chunks = chunks;
    t.stop = &stop;
    // Checked before a handle exists, so this return has nothing to free and leaves the status at
    // 0.
    for (const std::string& h : request.headers)
        if (!header_line_ok(h)) {
            t.response.transport_error = "a request header holds a line break or another control character";
            return std::move(t.response);
        }
    t.curl = curl_easy_init();
    if (t.curl == nullptr) {
        t.response.transport_error = "could not create an HTTP handle";
        return std::move(t.response);
    }
    CURL* c = t.curl;
    // Starts empty so that run() can tell whether libcurl wrote a detailed message, and falls back
    // to the generic text for the code if not.
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is thus handed back as the answer itself; being below 400, its body goes to the
    // sink like any success body.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
    // Works together with the next option: less than 1 byte per second throughout idle_timeout
    // fails the request.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(agent.idle_timeout.count()));
    if (agent.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.total_timeout->count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress callback, and with it the stop check, only when this is switched
    // off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // any encoding libcurl can decode
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);

    if (request.body) {
        // libcurl keeps this pointer without copying, so the request must outlive the transfer.
        // The explicit size lets a body hold NUL bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        // A POST without a body is still a POST (with an empty one).
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    // A body set above makes the request a POST; for a PUT, say, this replaces the verb and keeps
    // the body.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    else if (request.method == "GET" && !request.body)
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);

    // The list copies each string, but libcurl only borrows the list, so it is freed after the
    // transfer.
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    headers = curl_slist_append(headers, "Expect:");  // no interim 100 answer before the body
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));

    // An unended last line is delivered only after a complete transfer, so a line cut off by a
    // failure never reaches the sink. A stop by the sink or the stop check also ends with an error
    // code, but leaves transport_error empty.
    if (code == CURLE_OK) {
        if (t.streaming && t.sink != nullptr && !t.partial.empty()) deliver(&t, t.partial);
    } else if (!t.sink_ended && !t.response.stopped) {
        if (t.line_too_long)
            t.response.transport_error = "a line of the answer is longer than 16 MiB";
        else
            t.response.transport_error = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // A member of a local is not moved implicitly; without std::move the body would be copied.
    return std::move(t.response);
}

}  // namespace

// The sink is passed by address even when empty; on_body tests for that and then collects the body
// instead.
Response perform(const Agent& agent, const Request& request, const LineSink& sink, const StopCheck& stop) {
    return run(agent, request, &sink, nullptr, stop);
}

Response perform_chunks(const Agent& agent, const Request& request, const ChunkSink& sink, const StopCheck& stop) {
    return run(agent, request, nullptr, &sink, stop);
}

namespace {

struct Origin {
    std::string scheme, host, port;
};

// The scheme, host and port (the scheme's default when none is written) of
// a URL as libcurl reads them; none when it cannot.
std::optional<Origin> origin_of(std::string_view url) {
    global_init();
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    // libcurl needs a NUL-terminated string, which a view does not promise.
    const std::string text(url);
    std::optional<Origin> out;
    // With no flags set, a URL without a scheme is refused rather than guessed at.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out.emplace(Origin{scheme, host, port});
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
    auto origin = origin_of(url);
    if (!origin) return std::nullopt;
    return std::pair{std::move(origin->scheme), std::move(origin->host)};
}

}  // namespace

bool secure_or_loopback(std::string_view url) {
    const auto parts = scheme_and_host(url);
    if (!parts) return false;
    const auto& [scheme, host] = *parts;
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;  // a dotted IPv4 address, nothing else
    for (char ch : host) {
        if (ch == '.') ++dots;
        else if (ch < '0' || ch > '9') return false;
    }
    return dots == 3;
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto first = origin_of(a);
    const auto second = origin_of(b);
    if (!first || !second || first->host.empty()) return false;
    return text::ascii_lower(first->scheme) == text::ascii_lower(second->scheme) &&
           text::ascii_lower(first->host) == text::ascii_lower(second->host) && first->port == second->port;
}

// False as well for a URL that cannot be parsed or has an empty host.
bool is_https(std::string_view url) {
    const auto parts = scheme_and_host(url);
    return parts && parts->first == "https" && !parts->second.empty();
}

}  // namespace vorlane::clients::http
