// The loopback bridge under load and hostile input: open event streams and
// slow clients beside a crowd of calls, oversized and deeply nested bodies,
// ranges at the edges, what the media route refuses, and the headers every
// answer carries. Assertions are counts, never timings.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/bridge.h"
#include "router/command.h"
#include "app/event_hub.h"
#include "app/page_call.h"
#include "router/router.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A raw connection to the bridge, for clients no library would imitate.
class RawClient {
public:
    // Opens a TCP connection over IPv4 loopback. The port and the address are put into network
    // byte order, as the socket calls expect.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // The 60 s limit holds for each recv on its own, not for a whole read_until, so a peer
        // that keeps sending bytes can hold a test longer.
        timeval timeout{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // Closing the socket is how the tests hang up: resetting or clearing the unique_ptrs that hold
    // the clients ends their streams and held calls.
    ~RawClient() { ::close(fd_); }
    // Two copies would close the same descriptor twice, so the tests keep clients in unique_ptrs
    // when they go into a vector.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view data) {
        while (!data.empty()) {
            // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // connection the bridge has closed into an error; without it SIGPIPE would end the
            // test process.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Reads until `marker` has arrived (true) or the connection ends or
    // stays silent for 10 s (false).
    bool read_until(std::string_view marker) {
        // The search covers everything received since the connection opened, so a marker split
        // over two recv calls is still found. A marker that already arrived returns true at once
        // without reading, so a second wait for the same text does not wait for a new answer.
        while (received_.find(marker) == std::string::npos) {
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            received_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

// The resident set of this process, in bytes.
size_t resident_bytes() {
    // On Linux the first two fields of statm are the total and the resident size, both in pages.
    // With 4096-byte pages, 2000 resident pages give 8,192,000 bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs a bridge over a router with two small commands and no application set-up, so what the cases
// see comes from the bridge and the argument reader.
class BridgeLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // The allow rule below compares directories for equality, so the path is resolved first; a
        // symlink in the temporary path would give the same directory two spellings.
        media_dir_ = fs::canonical(dir_.path());
        router::add_sync(router_, "echo", [](const router::Args& a) -> router::Outcome {
            return nlohmann::ordered_json{{"said", TRY(a.get<std::string>("text"))}};
        });
        // Answers the bare number, so a caller can compare the whole body with the digits it sent.
        router::add_sync(router_, "count", [](const router::Args& a) -> router::Outcome {
            return nlohmann::ordered_json(TRY(a.get<uint32_t>("n")));
        });
        BridgeOptions options;
        // Allows files directly in the directory; one in a subdirectory has another parent and is
        // not allowed.
        options.media_allowed = [this](const fs::path& p) { return p.parent_path() == media_dir_; };
        bridge_ = std::make_unique<Bridge>(router_, hub_, options);
        // The client below needs the port of a started bridge, so a failed start ends the set-up
        // here.
        ASSERT_TRUE(bridge_->start());
        client_ = std::make_unique<httplib::Client>("127.0.0.1", bridge_->port());
        client_->set_read_timeout(60, 0);
    }

    httplib::Headers auth() const { return {{"Authorization", "Bearer " + bridge_->token()}}; }
    std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
    // The directory is absolute, so its leading slash separates it from "/media". The token
    // travels in the query here, not in the Authorization header.
    std::string media(const std::string& name) const {
        return "/media" + (media_dir_ / name).string() + "?token=" + bridge_->token();
    }

    vorlane::test::TempDir dir_;
    fs::path media_dir_;
    // The router and the hub are declared before the bridge built on them. Members are destroyed
    // in reverse order, so the bridge goes while both still exist.
    router::Router router_;
    EventHub hub_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(BridgeLimits, StreamsAndSlowClientsLeaveCallsServed) {
    constexpr int kStreams = 64, kSlow = 32, kCalls = 200;
    std::vector<std::unique_ptr<RawClient>> streams, slow;
    for (int i = 0; i < kStreams; ++i) {
        auto c = std::make_unique<RawClient>(bridge_->port());
        ASSERT_TRUE(c->send("GET /events?token=" + bridge_->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
        // Any complete head passes here, whatever its status; a refused stream would show up later
        // as a missing event in the delivered count.
        ASSERT_TRUE(c->read_until("\r\n\r\n")) << "stream " << i;
        streams.push_back(std::move(c));
    }
    for (int i = 0; i < kSlow; ++i) {
        // A head that never ends.
        auto c = std::make_unique<RawClient>(bridge_->port());
        ASSERT_TRUE(c->send("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: "));
        // Kept until the test ends, so that the unfinished requests stay open while the calls run.
        slow.push_back(std::move(c));
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        // The index is captured by value because the loop moves on while the threads run. Each
        // thread has a client of its own, so the calls do not queue behind one connection.
        callers.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", bridge_->port());
            c.set_read_timeout(60, 0);
            auto res = c.Post("/ipc/count", auth(), R"({"n":)" + std::to_string(i) + "}", "application/json");
            // Call 7 must get exactly "7" back, so an answer delivered to the wrong caller is not
            // counted.
            if (res && res->status == 200 && res->body == std::to_string(i)) ++answered;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), kCalls);

    hub_.emit("pipeline://progress", R"({"job_id":"load"})");
    int delivered = 0;
    // The streams are read one after another; an event that came earlier waits in its socket's
    // buffer, so the order does not matter.
    for (auto& s : streams)
        if (s->read_until("data: {\"job_id\":\"load\"}\n\n")) ++delivered;
    EXPECT_EQ(delivered, kStreams);
}

TEST_F(BridgeLimits, StreamsPerTokenAreCapped) {
    std::vector<std::unique_ptr<RawClient>> streams;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto c = std::make_unique<RawClient>(bridge_->port());
        c->send("GET /events?token=" + bridge_->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        c->read_until("\r\n\r\n");
        // rfind with position 0 can match at the very start alone, which makes it a "starts with"
        // test on the status line.
        if (c->received().rfind("HTTP/1.1 429", 0) == 0) ++refused;
        // Refused or not, the connection is kept: dropping an accepted one here would free its
        // place and spoil the count.
        streams.push_back(std::move(c));
    }
    // The 300 attempts must exceed max_streams, or nothing is refused and the cap is not
    // exercised.
    EXPECT_EQ(refused, 300 - BridgeOptions{}.max_streams);
    // A stream that ends makes room for another.
    streams.front().reset();
    // The stream closed above was the first opened, so it held a place. The bridge may take a
    // moment to notice the hang-up, so new streams are tried until one gets 200; each refused try
    // closes at the end of its round.
    for (int i = 0; i < 100; ++i) {
        RawClient c(bridge_->port());
        c.send("GET /events?token=" + bridge_->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        c.read_until("\r\n\r\n");
        if (c.received().rfind("HTTP/1.1 200", 0) == 0) return;
    }
    ADD_FAILURE() << "a closed stream never freed its place";
}

TEST_F(BridgeLimits, LargeBodiesAreRefusedUnread) {
    // 100 MiB with a wrong token: answered 401 from the head, never held.
    const size_t before = resident_bytes();
    {
        RawClient c(bridge_->port());
        constexpr size_t kBody = 100u << 20;
        c.send("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + std::string(64, '0') +
               "\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
        const std::string chunk(1 << 20, 'x');
        // Sends up to 100 pieces of 1 MiB and stops early when the bridge has closed the
        // connection.
        for (size_t sent = 0; sent < kBody && c.send(chunk); sent += chunk.size()) {
        }
        // The answer comes from the head; a client still sending may see
        // the connection end first.
        if (c.read_until("\r\n\r\n")) {
            EXPECT_EQ(c.received().rfind("HTTP/1.1 401", 0), 0u) << c.received();
        }
    }
    // Holding the 100 MiB body would exceed this 32 MiB allowance several times over; the margin
    // leaves room for ordinary growth of the process.
    EXPECT_LT(resident_bytes(), before + (32u << 20));

    // Over 16 MiB with the right token: 413 from the announced length.
    RawClient big(bridge_->port());
    // No body byte follows the head, so the answer can come from the announced length alone.
    big.send("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + bridge_->token() +
             "\r\nContent-Length: " + std::to_string(kMaxCallBody + 1) + "\r\n\r\n");
    EXPECT_TRUE(big.read_until("\r\n\r\n"));
    EXPECT_EQ(big.received().rfind("HTTP/1.1 413", 0), 0u) << big.received();

    // The same without a length (chunked): refused when it passes the cap.
    httplib::Headers headers = auth();
    // A content provider without a length makes httplib send the body chunked, so the bridge has
    // to count bytes as they come.
    auto chunked = client_->Post(
        "/ipc/echo", headers,
        [sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            static const std::string piece(1 << 20, ' ');
            // Goes on more than 2 MiB past the cap before ending the body: with a cap of 16 MiB
            // that is 19 pieces. A write that fails because the bridge hung up ends the upload
            // sooner.
            if (sent > kMaxCallBody + (2u << 20)) {
                sink.done();
                return true;
            }
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        },
        "application/json");
    if (chunked) {  // or the connection ended before the answer was read
        EXPECT_EQ(chunked->status, 413);
    }
}

TEST_F(BridgeLimits, BodiesHeldAtOnceHaveOneCapAcrossConnections) {
    // Four calls announce 15 MiB each and wait for the go-ahead, which comes
    // once their bytes are counted: 60 MiB held, none of it sent yet.
    constexpr size_t kPart = 15u << 20;
    const std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                             bridge_->token() + "\r\n";
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(bridge_->port()));
        ASSERT_TRUE(held.back()->send(head + "Content-Length: " + std::to_string(kPart) +
                                      "\r\nExpect: 100-continue\r\n\r\n"));
        // The interim 100 answer also ends in a blank line, so the same marker serves for it and
        // for a final refusal; the next check tells them apart.
        ASSERT_TRUE(held.back()->read_until("\r\n\r\n"));
        ASSERT_EQ(held.back()->received().rfind("HTTP/1.1 100", 0), 0u) << held.back()->received();
    }
    // A small call still fits beside them.
    auto small = client_->Post("/ipc/echo", auth(), R"({"text":"hi"})", "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);

    // A fifth that announces a length that does not fit is refused from its
    // head with a retry hint; a chunked one once its bytes pass the cap.
    {
        RawClient fifth(bridge_->port());
        // Together with the four held calls this would make 75 MiB, so the test needs a shared cap
        // that admits 60 MiB and the small call but not 75.
        fifth.send(head + "Content-Length: " + std::to_string(kPart) + "\r\nExpect: 100-continue\r\n\r\n");
        ASSERT_TRUE(fifth.read_until("\r\n\r\n"));
        EXPECT_EQ(fifth.received().rfind("HTTP/1.1 503", 0), 0u) << fifth.received().substr(0, 200);
        EXPECT_NE(fifth.received().find("Retry-After: 1\r\n"), std::string::npos);
    }
    {
        RawClient chunked(bridge_->port());
        std::ostringstream size;
        // Chunk sizes are written in hexadecimal: 15 MiB is 15,728,640 bytes, sent as f00000.
        size << std::hex << kPart;
        // The chunk's closing line break and the final zero-length chunk are left out, so the
        // request never completes and the answer has to come while the body is still open.
        chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + std::string(kPart, ' '));
        ASSERT_TRUE(chunked.read_until("\r\n\r\n"));
        EXPECT_EQ(chunked.received().rfind("HTTP/1.1 503", 0), 0u) << chunked.received().substr(0, 200);
    }

    // Once the held calls are gone, a call of that size is served.
    held.clear();
    // The JSON around the text takes 11 bytes, so the body is 53 bytes short of 15 MiB.
    const std::string body = json{{"text", std::string(kPart - 64, 'x')}}.dump();
    int status = 0;
    (void)vorlane::test::eventually(
        [&] {
            // The bridge may still be counting the dropped calls for a moment, so the call is
            // repeated until it is served. A call without an answer counts as status 0.
            auto again = client_->Post("/ipc/echo", auth(), body, "application/json");
            status = again ? again->status : 0;
            return status == 200;
        },
        vorlane::test::kHangGuard, std::chrono::milliseconds(50));
    EXPECT_EQ(status, 200);
}

TEST_F(BridgeLimits, DeepNestingIsRefusedAndTheProcessLives) {
    constexpr int kDepth = 100'000;
    // The brackets balance, so the text is well-formed JSON and depth is the one thing to refuse.
    const std::string deep = R"({"text":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    auto res = client_->Post("/ipc/echo", auth(), deep, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const std::string too_deep = "the call's arguments are nested deeper than " + std::to_string(kMaxCallDepth) + " levels";
    EXPECT_EQ(json::parse(res->body), too_deep);
    // The window's form of a call goes through the same reader.
    CallAnswer window_answer;
    // These brackets are never closed, so getting the depth message and not a syntax error shows
    // that the reader stops at the cap, before the end of the input.
    answer_envelope(router_, R"({"command":"echo","args":{"text":)" + std::string(kDepth, '['), [&](CallAnswer a) {
        window_answer = std::move(a);
    });
    // Read straight after the call, so this relies on a rejected call being answered before
    // answer_envelope returns.
    EXPECT_EQ(window_answer.status, CallAnswer::Status::Rejected);
    EXPECT_EQ(window_answer.value, too_deep);
    // At the cap itself the call is read (and refused for its type only).
    const std::string at_cap = R"({"text":)" + std::string(std::size_t{kMaxCallDepth} - 1, '[') + std::string(std::size_t{kMaxCallDepth} - 1, ']') + "}";
    // The outer object is one level itself, hence one array fewer than the cap: a cap of 64 would
    // mean 63 arrays.
    auto capped = client_->Post("/ipc/echo", auth(), at_cap, "application/json");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->status, 400);
    // The complaint names the argument, so the text was parsed whole and reached the command's own
    // type check.
    EXPECT_NE(capped->body.find("invalid args `text`"), std::string::npos) << capped->body;

    auto after = client_->Post("/ipc/echo", auth(), R"({"text":"still here"})", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(BridgeLimits, EchoedArgumentsAreExcerpts) {
    // Ten million bytes stay below the body cap, so the call reaches the argument check and its
    // error message, which must not carry the value back whole.
    const std::string huge(10'000'000, 'a');
    auto res = client_->Post("/ipc/count", auth(), R"({"n":")" + huge + R"("})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_LT(res->body.size(), 2'000u);
    EXPECT_NE(res->body.find("invalid args `n` for command `count`"), std::string::npos) << res->body.substr(0, 300);

    auto unknown = client_->Post(("/ipc/" + std::string(5'000, 'z')).c_str(), auth(), "{}", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_LT(unknown->body.size(), 400u);
}

TEST_F(BridgeLimits, UnknownNamesOfAnyShapeAreNotFound) {
    struct Case {
        const char* path;
        const char* shown;
    };
    const Case cases[] = {
        {"/ipc/Echo", "Command Echo not found"},
        {"/ipc/no-such", "Command no-such not found"},
        {"/ipc/a%20b", "Command a b not found"},
        {"/ipc/..%2Fecho", "Command ../echo not found"},
        {"/ipc/echo/x", "Command echo/x not found"},
    };
    // Names are matched by case and after percent-decoding: "..%2Fecho" becomes the name "../echo"
    // and is looked up as it stands, not resolved to echo.
    for (const Case& c : cases) {
        auto res = client_->Post(c.path, auth(), "{}", "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 404) << c.path;
        EXPECT_EQ(json::parse(res->body), c.shown) << c.path;
    }
    // Without the token nothing is said about names.
    EXPECT_EQ(client_->Post("/ipc/a%20b", "{}", "application/json")->status, 401);
}

TEST_F(BridgeLimits, RangesAtTheEdges) {
    // The length is given because the literal contains zero bytes. It is split after \x10 because
    // the "f" of "ftyp" would otherwise be read as another hex digit. The 16 bytes form the box
    // that opens an MP4 file.
    std::string bytes = std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16);
    bytes.resize(1024, 'v');
    std::ofstream(media_dir_ / "k.mp4", std::ios::binary) << bytes;
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        size_t length;
    };
    // An end past the file is cut to the last byte, and a start at 1024 is past it, hence 416.
    // Overlapping or adjacent ranges join: 0-9, 5-19 and 20-29 become 0-29, 30 bytes. Ranges with
    // a gap, or a reversed one, get the whole file with 200.
    const Case cases[] = {
        {"bytes=0-1023", 206, "bytes 0-1023/1024", 1024},
        {"bytes=1023-5000", 206, "bytes 1023-1023/1024", 1},
        {"bytes=1024-", 416, "bytes */1024", 0},
        {"bytes=-0", 416, "bytes */1024", 0},
        {"bytes=-2000", 206, "bytes 0-1023/1024", 1024},
        {"bytes=0-,5-", 206, "bytes 0-1023/1024", 1024},
        {"bytes=0-9,5-19,20-29", 206, "bytes 0-29/1024", 30},
        {"bytes=0-1,10-11", 200, "", 1024},
        {"bytes=5-2", 200, "", 1024},
    };
    for (const Case& c : cases) {
        auto res = client_->Get(media("k.mp4").c_str(), {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, c.status) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(res->body.size(), c.length) << c.range;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.range;
    }
    // 600 overlapping ranges do not announce a body larger than the file.
    std::string many = "bytes=0-1023";
    // Added up one by one, the 600 ranges would come to 614,400 bytes; joined they are the 1024 of
    // the file.
    for (int i = 0; i < 599; ++i) many += ",0-1023";
    auto res = client_->Get(media("k.mp4").c_str(), {{"Range", many}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.size(), 1024u);
}

TEST_F(BridgeLimits, MediaRouteServesMediaOnly) {
    std::ofstream(media_dir_ / "x.html") << "<script>alert(1)</script>";
    std::ofstream(media_dir_ / "x.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
    std::ofstream(media_dir_ / "vorlane.db") << "SQLite format 3";
    std::ofstream(media_dir_ / "vorlane.db-wal") << "WAL";
    std::ofstream(media_dir_ / "page.mp4") << "<html><script>alert(1)</script></html>";  // not what it claims
    std::ofstream(media_dir_ / "still.png", std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << "IHDR";
    // All of these lie in the allowed directory, so the refusal comes from the kind of file. The
    // last has a media name but HTML content, so the name alone does not admit a file.
    for (const char* name : {"x.html", "x.svg", "vorlane.db", "vorlane.db-wal", "page.mp4"}) {
        auto res = client_->Get(media(name).c_str());
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 404) << name;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << name;
    }
    auto png = client_->Get(media("still.png").c_str());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
}

TEST_F(BridgeLimits, EveryAnswerRefusesSniffingAndThePageRefusesFraming) {
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kPagePolicy);
    EXPECT_NE(std::string(kPagePolicy).find("script-src 'self';"), std::string::npos);
    EXPECT_NE(std::string(kPagePolicy).find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    auto call = client_->Post("/ipc/echo", auth(), R"({"text":"x"})", "application/json");
    auto refused = client_->Post("/ipc/echo", "{}", "application/json");
    auto foreign = client_->Get("/", {{"Host", "attacker.example"}});
    // The loop goes over pointers because an httplib result owns its response and cannot be copied
    // into the list. It covers a page, a served call, a call without a token and a request for a
    // foreign host.
    for (const auto* res : {&page, &call, &refused, &foreign}) {
        ASSERT_TRUE(*res);
        EXPECT_EQ((*res)->get_header_value("X-Content-Type-Options"), "nosniff") << (*res)->status;
    }
}

}  // namespace
}  // namespace vorlane::app::test
