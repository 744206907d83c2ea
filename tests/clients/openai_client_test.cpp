// The hosted client against a loopback fake of the Responses API: retries and
// their waits (through an injected sleeper), the failure kinds, the output
// allowance, the stream reader, the key check and the online check, and that
// the key never reaches standard error, an error or the recent-errors log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/openai/classify.h"
#include "clients/openai/client.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "error/recent.h"
#include "support/testkit.h"

namespace vorlane::clients::openai {
namespace {

using Kind = OpenAiFailure::Kind;
using nlohmann::json;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// The word SECRET in the middle lets the leak checks look for a part of the key as well as for the
// whole of it.
constexpr const char* kKey = "sk-test-SECRET-key-7Q2x";

// One scripted answer of the fake.
struct Answer {
    // Also decides the content type: 200 is sent as an event stream, anything else as JSON.
    int status = 200;
    std::string body;  // for 200: the event stream
    // Left empty, no Retry-After header is sent, and the client has to fall back on its own waits.
    std::string retry_after;
};

// Writes server-sent events: a name line, one data line and the blank line that ends the event.
// dump() without arguments puts no line breaks in the JSON, so each payload fits on its one data
// line.
std::string events(std::initializer_list<std::pair<const char*, json>> list) {
    std::string out;
    for (const auto& [name, payload] : list) out += std::string("event: ") + name + "\ndata: " + payload.dump() + "\n\n";
    return out;
}

// Splits the text after its third character, so an answer is right only if the client joins the
// pieces in order. The text needs at least three characters, as substr(3) throws on a shorter one.
std::string completed(const std::string& text) {
    return events({{"response.created", json::object()},
                   {"response.output_text.delta", {{"delta", text.substr(0, 3)}}},
                   {"response.output_text.delta", {{"delta", text.substr(3)}}},
                   {"response.completed", {{"response", {{"status", "completed"}}}}}});
}

std::string error_body(const char* code, const char* type, const char* message) {
    return json{{"error", {{"code", code}, {"type", type}, {"message", message}}}}.dump();
}

// The fake Responses API: answers /responses from a script (the last entry
// repeats) and records what it was sent.
class FakeApi {
public:
    // The handler captures this object, and its route is set before the server starts, so the
    // first request already finds it.
    explicit FakeApi(std::vector<Answer> script) : script_(std::move(script)) {
        server_.server().Post("/responses", [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            {
                // Requests arrive on the server's threads, while the test may be asking for the
                // count. The answer is copied out under the lock and sent after it is released.
                std::lock_guard lock(mutex_);
                bodies.push_back(json::parse(req.body));
                auth.push_back(req.get_header_value("Authorization"));
                // The body was added just above, so its index is the size less one. With two
                // entries, requests 1, 2 and 3 get entries 0, 1 and 1. The script must hold at
                // least one entry, or the subtraction would wrap round.
                a = script_[std::min(bodies.size() - 1, script_.size() - 1)];
            }
            res.status = a.status;
            if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
            res.set_content(a.body, a.status == 200 ? "text/event-stream" : "application/json");
        });
        server_.start();
    }
    std::string base() const { return server_.base_url(); }
    // Takes the lock the handler uses. The tests read bodies and auth directly, which relies on
    // the call having returned and no request being under way.
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return bodies.size();
    }

    std::vector<json> bodies;
    std::vector<std::string> auth;

private:
    std::vector<Answer> script_;
    std::mutex mutex_;
    // Declared last and so destroyed first: the server is gone before the lists, the script and
    // the mutex that its handler uses.
    test::LoopbackServer server_;
};

// A client whose waits are only recorded.
struct Harness {
    std::vector<milliseconds> slices;
    OpenAiClient client(const std::string& base, std::optional<std::string> cache_key = std::nullopt) {
        // The wait function adds to the harness's own list, so the harness must outlive the
        // client. The random source is fixed at 7, which makes the waits exact numbers.
        Backoff backoff{[this](milliseconds m) { slices.push_back(m); }, [] { return std::uint32_t{7}; }};
        return OpenAiClient(http::Agent{}, base, kKey, "gpt-5.6-luna", "none", std::move(cache_key), backoff);
    }
    // Adds up the slices, since one wait reaches the sleeper as several short ones.
    long long waited() const {
        long long total = 0;
        for (auto s : slices) total += s.count();
        return total;
    }
};

// Carries a maxLength and no additionalProperties on purpose: the first test checks that the
// client removes the one and adds the other.
const json kSchema = {{"type", "object"},
                      {"properties", {{"a", {{"type", "string"}, {"maxLength", 5}}}}},
                      {"required", json::array({"a"})}};

// Only for errors of this client: the pointer from openai_error() is used without a check.
Kind kind_of(const Error& e) { return e.openai_error()->failure.kind; }

TEST(OpenAiClient, SendsTheRequestAndReturnsTheTrimmedAnswer) {
    // The answer has blanks and a line break around it, which the result below must have lost.
    FakeApi api({{200, completed("  {\"a\":\"x\"}\n "), ""}});
    Harness h;
    auto answer = h.client(api.base(), "vorlane-detect-j1").complete("sys", "user text", kSchema, 100);
    ASSERT_TRUE(answer) << answer.error().technical_text();
    EXPECT_EQ(*answer, "{\"a\":\"x\"}");
    ASSERT_EQ(api.bodies.size(), 1u);
    const json& b = api.bodies[0];
    EXPECT_EQ(b["model"], "gpt-5.6-luna");
    EXPECT_EQ(b["instructions"], "sys");
    EXPECT_EQ(b["input"], "user text");
    EXPECT_EQ(b["text"]["format"]["name"], "vorlane_result");
    EXPECT_EQ(b["text"]["format"]["strict"], true);
    // Not in kSchema, so the client adds it; the maxLength that kSchema does have must be gone
    // from what is sent. The caller's schema is therefore not passed on word for word.
    EXPECT_EQ(b["text"]["format"]["schema"]["additionalProperties"], false);
    EXPECT_FALSE(b["text"]["format"]["schema"]["properties"]["a"].contains("maxLength"));
    EXPECT_EQ(b["reasoning"]["effort"], "none");
    // The caller's 100 plus 25000 on top.
    EXPECT_EQ(b["max_output_tokens"], 25100);
    EXPECT_EQ(b["stream"], true);
    EXPECT_EQ(b["store"], false);
    EXPECT_EQ(b["prompt_cache_key"], "vorlane-detect-j1");
    EXPECT_EQ(api.auth[0], std::string("Bearer ") + kKey);
    // A first attempt that succeeds asks for no wait at all.
    EXPECT_TRUE(h.slices.empty());
}

TEST(OpenAiClient, RetryAfterDecidesTheWait) {
    // Whole seconds are taken as given, also with blanks and a plus sign, but 120 is cut to 20
    // seconds. A date is not read as a wait: the client then uses its own first one, 1200 ms plus
    // the fixed 7.
    struct Case {
        const char* header;
        long long waited;
    } cases[] = {{"3", 3000}, {"120", 20000}, {"0", 0}, {" +2 ", 2000}, {"Wed, 21 Oct 2026 07:28:00 GMT", 1207}};
    for (const Case& c : cases) {
        FakeApi api({{429, error_body("rate_limit_exceeded", "requests", "slow down"), c.header},
                     {200, completed("{\"a\":1}"), ""}});
        Harness h;
        auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
        ASSERT_TRUE(answer) << c.header;
        EXPECT_EQ(api.requests(), 2u);
        EXPECT_EQ(h.waited(), c.waited) << c.header;
        // Long waits are cut into slices of at most 200 ms, so 3000 ms takes at least 15 of them.
        // Between slices the client can notice a cancel; one long sleep would hold it up.
        for (auto s : h.slices) EXPECT_LE(s.count(), 200);
    }
}

// The request count shows which failures are worth another attempt: 503 and 500 are tried four
// times, the others in this table once.
TEST(OpenAiClient, FailuresByStatusAndBody) {
    // The body can outweigh the status: the 429 with insufficient_quota is a billing matter and is
    // not retried, although it comes with a Retry-After of 3. Bodies that are not JSON must still
    // give a kind, taken from the status.
    struct Case {
        Answer answer;
        Kind kind;
        std::string detail;
        std::size_t requests;
    } cases[] = {
        {{429, error_body("insufficient_quota", "insufficient_quota", "pay up"), "3"}, Kind::Billing,
         "HTTP 429 insufficient_quota", 1},
        {{402, error_body("", "insufficient_quota", "x"), ""}, Kind::Billing, "HTTP 402 ", 1},
        {{503, error_body("", "server_error", "overloaded"), ""}, Kind::ServerTrouble, "HTTP 503: overloaded", 4},
        {{500, "<html>oops</html>", ""}, Kind::ServerTrouble, "HTTP 500: ", 4},
        {{418, error_body("teapot", "x", "short and stout"), ""}, Kind::Http, "short and stout", 1},
        {{400, error_body("bad", "invalid_request_error", "schema invalid"), ""}, Kind::Rejected,
         "HTTP 400: schema invalid", 1},
        {{401, "not json", ""}, Kind::BadKey, "HTTP 401", 1},
        {{403, "{}", ""}, Kind::Region, "HTTP 403", 1},
        {{404, error_body("", "", "no such model"), ""}, Kind::UnknownModel, "no such model", 1},
    };
    for (const Case& c : cases) {
        // The single entry repeats, so each retry meets the same failure and the count shows where
        // the client gives up.
        FakeApi api({c.answer});
        Harness h;
        auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
        ASSERT_FALSE(answer);
        EXPECT_EQ(kind_of(answer.error()), c.kind) << c.answer.status;
        EXPECT_EQ(answer.error().openai_error()->detail, c.detail);
        EXPECT_EQ(api.requests(), c.requests) << c.answer.status;
    }
    // The status reaches the user message of an unexpected one.
    FakeApi api({{418, "{}", ""}});
    Harness h;
    auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
    ASSERT_FALSE(answer);
    // Compares the whole failure, so the number 418 has to be kept in it and not only the kind.
    EXPECT_EQ(answer.error().openai_error()->failure, OpenAiFailure::http(418));
    EXPECT_EQ(answer.error().technical_text(), "OpenAI Http(418): ");
}

TEST(OpenAiClient, TransientFailuresWaitLongerEachTime) {
    // No Retry-After is given, so the waits come from the client's own schedule.
    FakeApi api({{503, "{}", ""}});
    Harness h;
    auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
    ASSERT_FALSE(answer);
    EXPECT_EQ(api.requests(), 4u);
    // 1200, 2400 and 4800 ms, each plus the fixed 7, make 8421. Four requests have three gaps
    // between them.
    EXPECT_EQ(h.waited(), 1207 + 2407 + 4807);  // the fourth failure is returned without a wait
}

TEST(OpenAiClient, TruncatedAnswersGetALargerAllowance) {
    // Half an answer, then an end whose reason is the output limit. That reason leads to another
    // attempt, while the content_filter reason in the stream table does not.
    const std::string truncated =
        events({{"response.output_text.delta", {{"delta", "{\"a\""}}},
                {"response.incomplete", {{"response", {{"incomplete_details", {{"reason", "max_output_tokens"}}}}}}}});
    FakeApi api({{200, truncated, ""}});
    Harness h;
    auto answer = h.client(api.base()).complete("s", "u", kSchema, 1000);
    ASSERT_FALSE(answer);
    EXPECT_EQ(kind_of(answer.error()), Kind::Truncated);
    ASSERT_EQ(api.bodies.size(), 4u);
    // The caller's 1000 stays, and the extra doubles with each attempt: 25000, 50000, 100000,
    // 200000. After the fourth truncated answer the failure is returned.
    const int expected[] = {26000, 51000, 101000, 201000};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(api.bodies[i]["max_output_tokens"], expected[i]);
}

TEST(OpenAiClient, StreamForms) {
    // Drives the stream reader alone: the status is 200 throughout, so the events decide the
    // outcome. Of the failures, only the early end and the error event are retried; the latter is
    // treated like an HTTP 500.
    struct Case {
        const char* name;
        std::string stream;
        std::optional<Kind> kind;  // none: success
        // In the "not JSON" case the unreadable data line is skipped, yet the event name still
        // holds for the next data line, so its delta counts. That stream also has "data:" without
        // a space after it, which must be read too.
        std::string text;          // the answer, or the failure's detail
        std::size_t requests;
    } cases[] = {
        {"ended early, retried", events({{"response.output_text.delta", {{"delta", "{}"}}}}), Kind::StreamEnded,
         "no response.completed before the stream ended", 4},
        {"[DONE] before completion", "event: response.output_text.delta\ndata: {\"delta\":\" {} \"}\n\ndata: [DONE]\n",
         std::nullopt, "{}", 1},
        {"not JSON keeps the event name", "event: response.output_text.delta\ndata: nope\ndata: {\"delta\":\"{}\"}\n"
                                          "event: response.completed\ndata:{}\n",
         std::nullopt, "{}", 1},
        {"failed", events({{"response.failed", {{"response", {{"error", {{"message", "model crashed"}}}}}}}}),
         Kind::Failed, "model crashed", 1},
        {"failed without message", events({{"response.failed", json::object()}}), Kind::Failed, "no detail given", 1},
        {"incomplete", events({{"response.incomplete", {{"response", {{"incomplete_details", {{"reason", "content_filter"}}}}}}}}),
         Kind::Incomplete, "content_filter", 1},
        {"incomplete without reason", events({{"response.incomplete", json::object()}}), Kind::Incomplete, "unknown", 1},
        {"refusal", events({{"response.refusal.done", {{"refusal", "no"}}}}), Kind::Refused, "no", 1},
        {"error event", events({{"error", json::parse(error_body("", "", "internal"))}}), Kind::ServerTrouble,
         "HTTP 500: internal", 4},
    };
    for (const Case& c : cases) {
        FakeApi api({{200, c.stream, ""}});
        Harness h;
        auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
        if (!c.kind) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().technical_text();
            EXPECT_EQ(*answer, c.text) << c.name;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(kind_of(answer.error()), *c.kind) << c.name;
            EXPECT_EQ(answer.error().openai_error()->detail, c.text) << c.name;
        }
        EXPECT_EQ(api.requests(), c.requests) << c.name;
    }
    // A stream that ended early is retried and the next attempt's answer is returned.
    FakeApi api({{200, events({{"response.output_text.delta", {{"delta", "{}"}}}}), ""}, {200, completed("{\"a\":2}"), ""}});
    // A fresh harness, so nothing recorded in the table's rounds carries over.
    Harness h;
    auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "{\"a\":2}");
}

TEST(OpenAiClient, ACancelEndsTheCallDuringTheWait) {
    // A 503 would normally bring four requests and three waits; the cancel has to cut that short.
    FakeApi api({{503, "{}", ""}});
    ASSERT_TRUE(config::cancel::try_begin("openai-test"));
    const config::current_run::Scope run("openai-test");
    // Requested before the call begins, so no second thread is needed and the outcome does not
    // hang on timing.
    ASSERT_TRUE(config::cancel::request("openai-test"));
    Harness h;
    auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
    // The run is ended before the answer is checked: a failing ASSERT leaves the test at once, and
    // the run would otherwise stay active for the tests that follow.
    config::cancel::end("openai-test");
    ASSERT_TRUE(config::cancel::try_begin("openai-test-reset"));  // clears the flag again
    config::cancel::end("openai-test-reset");
    ASSERT_FALSE(answer);
    // The cancel wins over the 503 that led to the wait, so the caller sees a cancelled call and
    // not server trouble.
    EXPECT_EQ(kind_of(answer.error()), Kind::Cancelled);
    EXPECT_EQ(answer.error().openai_error()->detail, "cancelled during backoff");
    EXPECT_LE(api.requests(), 1u);
}

TEST(OpenAiClient, RefusesPlainHttpBeyondLoopback) {
    Harness h;
    // Plain http to a private address, a host name that merely begins like the loopback address, a
    // scheme that is not http, and text that is no URL. The second shows that comparing the start
    // of the host is not enough.
    for (const char* base : {"http://10.0.0.1:9/v1", "http://127.0.0.1.example:9", "ftp://127.0.0.1/v1", "nonsense"}) {
        auto answer = h.client(base).complete("s", "u", kSchema, 10);
        ASSERT_FALSE(answer) << base;
        EXPECT_EQ(kind_of(answer.error()), Kind::Unreachable);
        EXPECT_FALSE(reachable_at(base));
        // The key check and the online check keep to the same rule as a completion, so the key is
        // not sent to such a base by that way either.
        EXPECT_FALSE(verify_key_at(base, kKey));
    }
    // A refused address is not a passing failure, so it must not go through the retry waits.
    EXPECT_TRUE(h.slices.empty());
    // With https the host does not matter; plain http passes for the name localhost and for the
    // IPv6 loopback address in brackets.
    EXPECT_TRUE(http::secure_or_loopback("https://api.example.com/v1"));
    EXPECT_TRUE(http::secure_or_loopback("http://localhost:8080"));
    EXPECT_TRUE(http::secure_or_loopback("http://[::1]:8080/v1"));
}

TEST(OpenAiBaseUrl, TrailingSlashesAndBlanks) {
    {
        // Blanks at both ends and every trailing slash are removed, so a path such as /models can
        // be appended without doubling the slash.
        test::ScopedEnv env("VORLANE_OPENAI_BASE_URL", " http://127.0.0.1:9/v1/// ");
        EXPECT_EQ(base_url(), "http://127.0.0.1:9/v1");
    }
    {
        // A value of blanks alone counts as unset and gives the public address.
        test::ScopedEnv env("VORLANE_OPENAI_BASE_URL", "   ");
        EXPECT_EQ(base_url(), kPublicBaseUrl);
    }
    test::ScopedEnv env("VORLANE_OPENAI_BASE_URL", std::nullopt);
    EXPECT_EQ(base_url(), kPublicBaseUrl);
}

// A server on a raw socket: answers GET /models with 401 and closes every
// other request without an answer.
class RawServer {
public:
    // The socket is bound and listening before the thread starts and the constructor returns, so a
    // client may connect at once; its connection waits in the queue until accept takes it.
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // Bound with port zero, so the system chose the number; it is kept in host byte order and
        // turned back with htons in the destructor.
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // Two ways out: accept fails once the socket is shut down, or it returns the
                // destructor's own connection with stop_ already set. In the second case that
                // connection still has to be closed.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                std::string head;
                char buf[4096];
                // One read may bring only part of the request, so it goes on to the blank line
                // that ends the headers. A client that closes early ends the loop as well.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                // Any other request, the probe's POST among them, falls through to the close below
                // and gets no byte in return.
                if (head.starts_with("GET /models")) {
                    const std::string reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
                    (void)::write(c, reply.data(), reply.size());
                }
                ::close(c);
            }
        });
    }
    // The order matters: stop_ is set first, so that whatever wakes accept finds it. The thread is
    // joined before fd_ is closed, as it may still be using that descriptor until then.
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        // A connection to the server's own port wakes an accept that the shutdown did not. Whether
        // it succeeds is not checked, since the socket may already be shut.
        const int poke = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        ::connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(poke);
        thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(VerifyKey, ModelsThenTheProbe) {
    // A 200 or 403 from /models settles the matter. A 401 leads to a small test request: 200 there
    // accepts the key, 403 means the region, and 401, 429 or 503 leave the verdict at a bad key.
    struct Case {
        int models;
        int probe;
        std::optional<Kind> kind;
    } cases[] = {{200, 500, std::nullopt}, {401, 200, std::nullopt}, {401, 401, Kind::BadKey},
                 {401, 503, Kind::BadKey}, {401, 429, Kind::BadKey},   {401, 403, Kind::Region},
                 {403, 200, Kind::Region}};
    for (const Case& c : cases) {
        test::LoopbackServer server;
        std::vector<json> probes;
        server.server().Get("/models", [&](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_header_value("Authorization"), std::string("Bearer ") + kKey);
            res.status = c.models;
            res.set_content("{}", "application/json");
        });
        server.server().Post("/responses", [&](const httplib::Request& req, httplib::Response& res) {
            probes.push_back(json::parse(req.body));
            res.status = c.probe;
            res.set_content("{}", "application/json");
        });
        server.start();
        auto verdict = verify_key_at(server.base_url(), kKey);
        if (!c.kind) {
            EXPECT_TRUE(verdict) << c.models << "/" << c.probe;
        } else {
            ASSERT_FALSE(verdict) << c.models << "/" << c.probe;
            EXPECT_EQ(kind_of(verdict.error()), *c.kind) << c.models << "/" << c.probe;
        }
        // The probe is sent after a 401 only, and once, without retries even for 503.
        EXPECT_EQ(probes.size(), c.models == 401 ? 1u : 0u);
        if (!probes.empty()) {
            // Compared as parsed JSON, so the order of the keys in the request does not matter.
            EXPECT_EQ(probes[0], json::parse(R"({"model":"gpt-5.6-luna","input":"ping","max_output_tokens":16,)"
                                             R"("reasoning":{"effort":"none"},"store":false})"));
        }
    }
    // A probe that gets no answer at all keeps the 401's verdict.
    RawServer raw;
    auto verdict = verify_key_at(raw.base(), kKey);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(kind_of(verdict.error()), Kind::BadKey);
}

TEST(Reachable, AnyAnswerCounts) {
    test::LoopbackServer server;
    server.server().Get("/models", [](const httplib::Request& req, httplib::Response& res) {
        // The online check must not send a key; it asks only whether something answers.
        EXPECT_FALSE(req.has_header("Authorization"));
        // A refusal is an answer too, so a 401 counts as reachable.
        res.status = 401;
    });
    server.start();
    EXPECT_TRUE(reachable_at(server.base_url()));
    std::string closed;
    {
        // Started and dropped just to obtain an address that was in use a moment ago and has no
        // listener now.
        test::LoopbackServer gone;
        gone.start();
        closed = gone.base_url();
    }
    EXPECT_FALSE(reachable_at(closed));
}

// Captures std::cerr and file descriptor 2 for the life of the object.
class CapturedStderr {
public:
    // Two routes lead to standard error, and both are caught: std::cerr gets another buffer, and
    // descriptor 2, used by C output, is pointed at a temporary file. buffer_ is declared above
    // old_ because the initializer of old_ already uses it.
    CapturedStderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {
        // Sends on what was printed earlier, so that it does not land in the capture.
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~CapturedStderr() { restore(); }
    // Ends the capture and returns what was caught. The text from std::cerr comes first, followed
    // by that from the descriptor, so the order between the two is not the order of writing.
    std::string text() {
        restore();
        std::string out = buffer_.str();
        // Writing through descriptor 2 has moved the file position to the end; without going back,
        // the read would find nothing.
        std::rewind(file_);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        // Makes a second call harmless: text() restores, and the destructor then calls this again.
        if (saved_ < 0) return;
        // Flushed while descriptor 2 still leads to the file, so buffered output ends up in the
        // capture and not on the real standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        std::cerr.rdbuf(old_);
    }
    std::ostringstream buffer_;
    std::streambuf* old_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST(OpenAiClient, TheKeyNeverLeaves) {
    // A message in which the server repeats the key, the way by which it could get into an error's
    // text.
    const std::string echo = std::string("Incorrect API key provided: ") + kKey + ".";
    // Begins before the first request, so that lines written during the calls are caught as well
    // as those from the loop below.
    CapturedStderr captured;
    // Gathers one error from each path, a rejected request, a failed stream, the key check and a
    // transport failure, so that the same checks run on all four.
    std::vector<Error> errors;
    {
        FakeApi api({{400, error_body("invalid_api_key", "invalid_request_error", echo.c_str()), ""}});
        Harness h;
        auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
        ASSERT_FALSE(answer);
        errors.push_back(answer.error());
    }
    {
        FakeApi api({{200, events({{"response.failed", {{"response", {{"error", {{"message", echo}}}}}}}}), ""}});
        Harness h;
        auto answer = h.client(api.base()).complete("s", "u", kSchema, 10);
        ASSERT_FALSE(answer);
        errors.push_back(answer.error());
    }
    {
        test::LoopbackServer server;
        server.server().Get("/models", [&](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content(error_body("", "", echo.c_str()), "application/json");
        });
        server.start();
        auto verdict = verify_key_at(server.base_url(), kKey);
        ASSERT_FALSE(verdict);
        errors.push_back(verdict.error());
    }
    {
        Harness h;  // nothing listens: a transport failure, retried four times
        auto answer = h.client("http://127.0.0.1:1").complete("s", "u", kSchema, 10);
        ASSERT_FALSE(answer);
        errors.push_back(answer.error());
    }
    for (const Error& e : errors) {
        // The whole key is looked for first, then only the word from its middle, which would also
        // reveal a key that was cut or partly masked.
        EXPECT_THAT(e.technical_text(), Not(HasSubstr(kKey)));
        EXPECT_THAT(e.openai_error()->detail, Not(HasSubstr("SECRET")));
        (void)e.for_user();  // records it in the recent-errors log, with a line on standard error
        EXPECT_THAT(vorlane::json::write(e), Not(HasSubstr(kKey)));
    }
    // The key is replaced and not merely dropped with the whole message: the first error, the
    // rejected request, still has its text, with [key] in the key's place.
    EXPECT_THAT(errors[0].openai_error()->detail, HasSubstr("[key]"));
    // This log belongs to the process and was filled by the for_user() calls above, so it can be
    // checked only after the loop.
    for (const auto& entry : error::recent::recent_errors()) EXPECT_THAT(entry.detail, Not(HasSubstr("SECRET")));
    const std::string err = captured.text();
    // Shows that the capture worked: with nothing caught, the check for the missing word below
    // would pass without proving anything.
    EXPECT_THAT(err, HasSubstr("openai: transport error"));
    EXPECT_THAT(err, Not(HasSubstr("SECRET")));
}

}  // namespace
}  // namespace vorlane::clients::openai
