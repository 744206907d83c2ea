// The loopback bridge of serve mode: its token, Host and Origin checks, the
// command round trip, the event stream, the page files and the media route.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/bridge.h"
#include "router/command.h"
#include "app/event_hub.h"
#include "router/router.h"
#include "platform/linux/page_files.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The first box of an MP4 file: what the media route looks for.
const std::string kMp4Head("\0\0\0\x10" "ftypisom\0\0\0\0", 16);
// 26 bytes in all: the 16 of the head, then ten digits, so digit d sits at offset 16 + d. The
// range requests of the media test count on these offsets.
const std::string kClip = kMp4Head + "0123456789";

// Each test gets a fixture of its own, and so its own folder, router, hub, running bridge and
// token; nothing carries over from one test to the next.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The allow rule below compares whole paths for equality, so the folder is resolved first:
        // a temporary folder reached through a link would otherwise have two spellings.
        media_dir_ = fs::canonical(dir_.path());
        std::ofstream(media_dir_ / "clip.mp4", std::ios::binary) << kClip;
        std::ofstream(media_dir_ / "secret.txt") << "no";
        std::ofstream(media_dir_ / "my clip #1.mp4", std::ios::binary) << kMp4Head << "spaced";
        // A missing `text` leaves the handler through TRY as its failure; CommandRoundTrip sends
        // "{}" to get that answer.
        router::add_sync(router_, "echo", [](const router::Args& a) -> router::Outcome {
            return nlohmann::ordered_json{{"said", TRY(a.get<std::string>("text"))}};
        });
        router::add_sync(router_, "fail", [](const router::Args&) -> router::Outcome {
            return unexpected(router::Failure(Error::busy(i18n::Msg("error.busy.export"))));
        });
        BridgeOptions options;
        // Exactly two files are allowed. secret.txt exists but is not listed, so a 404 for it
        // comes from this rule and not from a missing file.
        options.media_allowed = [this](const fs::path& p) {
            return p == media_dir_ / "clip.mp4" || p == media_dir_ / "my clip #1.mp4";
        };
        bridge_ = std::make_unique<Bridge>(router_, hub_, options);
        // The port is read only after the start has succeeded. When this assertion fails, gtest
        // skips the test's body, which would otherwise use a client that was never made.
        ASSERT_TRUE(bridge_->start());
        client_ = std::make_unique<httplib::Client>("127.0.0.1", bridge_->port());
        client_->set_read_timeout(60, 0);
    }

    // Returns a new set of headers at each call, so a test can add its own without changing those
    // of the next request.
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + bridge_->token()}}; }

    vorlane::test::TempDir dir_;
    fs::path media_dir_;
    router::Router router_;
    EventHub hub_;
    // Declared after the router and the hub it was given, so it is destroyed before them.
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(BridgeTest, UrlCarriesThePortAndAFreshToken) {
    // The token stands after "#": a browser keeps that part of an address to itself and does not
    // send it with the request for the page.
    EXPECT_EQ(bridge_->url(), "http://127.0.0.1:" + std::to_string(bridge_->port()) + "/#token=" + bridge_->token());
    EXPECT_EQ(bridge_->token().size(), 64u);
    EXPECT_EQ(bridge_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_token(), random_token());
}

TEST_F(BridgeTest, CallsWithoutTheTokenAreRefused) {
    // A body that echo accepts, so the 401 can only be about the token.
    const std::string body = R"({"text":"hi"})";
    EXPECT_EQ(client_->Post("/ipc/echo", body, "application/json")->status, 401);
    // 64 zeros have the length and the alphabet of a real token: a check of the form alone would
    // let them through.
    EXPECT_EQ(client_->Post("/ipc/echo", {{"Authorization", "Bearer " + std::string(64, '0')}}, body,
                            "application/json")
                  ->status,
              401);
    EXPECT_EQ(client_->Get("/events")->status, 401);
    EXPECT_EQ(client_->Get("/events?token=wrong")->status, 401);
    // An allowed file that exists: without the token the answer is 401 all the same, not the file
    // and not a 404.
    EXPECT_EQ(client_->Get(("/media" + (media_dir_ / "clip.mp4").string()).c_str())->status, 401);
}

TEST_F(BridgeTest, ForeignHostOrOriginIsRefused) {
    const std::string port = std::to_string(bridge_->port());
    const std::string body = R"({"text":"hi"})";
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // The refused values include near misses: our address with another port, and our whole origin
    // followed by more text, which a comparison of the beginning alone would accept.
    const Case cases[] = {
        {{{"Host", "attacker.example:" + port}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Origin", "http://attacker.example"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port + ".attacker.example"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Host", "localhost:" + port}}, 200},
        // Two of either, even when the first is ours: a bad request.
        {{{"Host", "127.0.0.1:" + port}, {"Host", "attacker.example"}}, 400},
        {{{"Host", "127.0.0.1:" + port}, {"Host", "127.0.0.1:" + port}}, 400},
        {{{"Origin", "http://127.0.0.1:" + port}, {"Origin", "http://attacker.example"}}, 400},
    };
    for (const Case& c : cases) {
        httplib::Headers headers = auth();
        // Headers is a multimap, so insert adds and never replaces: both Host lines of a duplicate
        // case reach the bridge. Assigning by key would lose one.
        headers.insert(c.headers.begin(), c.headers.end());
        auto res = client_->Post("/ipc/echo", headers, body, "application/json");
        ASSERT_TRUE(res);
        // Equal keys keep their order of insertion, so for a case with two headers this prints the
        // second value, the one that sets it apart.
        EXPECT_EQ(res->status, c.status) << c.headers.begin()->first << ": " << c.headers.rbegin()->second;
    }
    // The page itself is guarded the same way.
    EXPECT_EQ(client_->Get("/", {{"Host", "attacker.example:" + port}})->status, 403);
}

TEST_F(BridgeTest, CommandRoundTrip) {
    auto ok = client_->Post("/ipc/echo", auth(), R"({"text":"hi"})", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(json::parse(ok->body), json({{"said", "hi"}}));

    // A failure raised by the command itself comes back as an object with a "support" field; the
    // refused arguments below come back as a plain JSON string.
    auto shown = client_->Post("/ipc/fail", auth(), "{}", "application/json");
    EXPECT_EQ(shown->status, 400);
    EXPECT_TRUE(json::parse(shown->body).contains("support"));

    auto malformed = client_->Post("/ipc/echo", auth(), "{}", "application/json");
    EXPECT_EQ(malformed->status, 400);
    EXPECT_EQ(json::parse(malformed->body),
              "invalid args `text` for command `echo`: command echo missing required key text");

    // A JSON string, text that is no JSON at all, and an array: all three must give the same
    // message.
    for (const char* body : {"\"a string\"", "raw bytes", "[1,2]"}) {
        auto not_object = client_->Post("/ipc/echo", auth(), body, "application/octet-stream");
        EXPECT_EQ(not_object->status, 400) << body;
        EXPECT_EQ(json::parse(not_object->body),
                  "invalid args `text` for command `echo`: expected a value for key `text`: the payload is not a JSON "
                  "object")
            << body;
    }

    // Command names are case-sensitive: `echo` is registered, `Echo` is not.
    auto unknown = client_->Post("/ipc/Echo", auth(), "{}", "application/json");
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json::parse(unknown->body), "Command Echo not found");
}

TEST_F(BridgeTest, EventsReachTheStream) {
    // Only this flag is shared while both threads run. `frames` belongs to the listener until the
    // join, so it needs no lock.
    std::atomic<bool> received{false};
    std::string frames;
    std::thread listener([&] {
        httplib::Client sse("127.0.0.1", bridge_->port());
        sse.set_read_timeout(60, 0);
        sse.Get(("/events?token=" + bridge_->token()).c_str(), [&](const char* data, size_t size) {
            frames.append(data, size);
            // Searches all the text so far, not just the new piece, because a frame may arrive
            // split over two reads. Returning false ends the request.
            if (frames.find("event: pipeline://progress\n") == std::string::npos) return true;
            received = true;
            return false;
        });
    });
    // The stream subscribes when its request arrives: emit until it is seen.
    (void)vorlane::test::eventually(
        [&] {
            if (received) return true;
            hub_.emit("pipeline://progress", R"({"job_id":"j1","progress":0.5})");
            return false;
        },
        vorlane::test::kHangGuard, 25ms);
    // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable would end the whole test program.
    listener.join();
    ASSERT_TRUE(received);
    EXPECT_NE(frames.find("event: pipeline://progress\ndata: {\"job_id\":\"j1\",\"progress\":0.5}\n\n"),
              std::string::npos)
        << frames;
}

// With no events to send, a stream still gets a heartbeat again and again:
// its silence is how the page tells a paused core from an idle one.
TEST_F(BridgeTest, AnIdleStreamGetsHeartbeats) {
    // A hub of its own, on which nothing is emitted, and a second bridge, because the fixture's
    // was started with the default heartbeat.
    EventHub hub;
    BridgeOptions options;
    options.heartbeat = 20ms;
    Bridge bridge(router_, hub, options);
    ASSERT_TRUE(bridge.start());
    httplib::Client sse("127.0.0.1", bridge.port());
    sse.set_read_timeout(60, 0);
    std::string frames;
    // Counts whole frames from the start each time, so a heartbeat cut in two by a read counts
    // once its rest has arrived.
    const auto beats = [&] {
        std::size_t n = 0;
        for (auto at = frames.find("event: heartbeat\ndata: {}\n\n"); at != std::string::npos;
             at = frames.find("event: heartbeat\ndata: {}\n\n", at + 1))
            ++n;
        return n;
    };
    sse.Get(("/events?token=" + bridge.token()).c_str(), [&](const char* data, size_t size) {
        frames.append(data, size);
        // Keeps reading until the third heartbeat: one alone would not show that they repeat.
        return beats() < 3;
    });
    EXPECT_GE(beats(), 3u) << frames;
    bridge.stop();
}

TEST_F(BridgeTest, PageFilesWithTheEntryPageFallback) {
    const auto entry = platform::page_file("/index.html");
    ASSERT_TRUE(entry) << "the page is part of the build";
    auto index = client_->Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, entry->bytes);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // A route of the page's own (a video's page) has no file: the entry page.
    auto route = client_->Get("/videos/6f1c1bde-8a5e-4f0e-9a43-1c6cbd0b7b55?tab=clips");
    EXPECT_EQ(route->status, 200);
    EXPECT_EQ(route->body, entry->bytes);
}

TEST_F(BridgeTest, MediaWithRangeOnlyForAllowedFiles) {
    const std::string token = "?token=" + bridge_->token();
    const std::string clip = "/media" + (media_dir_ / "clip.mp4").string() + token;
    auto whole = client_->Get(clip.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, kClip);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");

    // Both ends are included: 18 is the digit 2 (16 + 2) and 21 the digit 5, four bytes of the 26.
    auto part = client_->Get(clip.c_str(), {{"Range", "bytes=18-21"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 18-21/26");

    // An open end runs to the last byte: offsets 23 to 25 hold 7, 8 and 9.
    auto tail = client_->Get(clip.c_str(), {{"Range", "bytes=23-"}});
    EXPECT_EQ(tail->body, "789");

    // The page percent-encodes each part of the path.
    std::string encoded = "/media" + media_dir_.string() + "/my%20clip%20%231.mp4" + token;
    auto spaced = client_->Get(encoded.c_str());
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->status, 200);
    EXPECT_EQ(spaced->body, kMp4Head + "spaced");

    // Not allowed, missing, or reached through "..": not found.
    for (const std::string& path : {(media_dir_ / "secret.txt").string(), (media_dir_ / "gone.mp4").string(),
                                    (media_dir_ / "sub" / ".." / "secret.txt").string(), std::string("/etc/passwd")}) {
        // The token is right here, so each 404 is about the path; a forbidden file gets the same
        // status as a missing one.
        auto res = client_->Get(("/media" + path + token).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
    }
}

}  // namespace
}  // namespace vorlane::app::test
