// The support commands against a loopback fake of the service and of the
// storage host: how many requests each command makes, the attachment path
// (sniffing, the 5 MiB limit, refused uploads), the credential on every JSON
// request and never on the upload, and the diagnostics snapshot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "clients/api/api.h"
#include "commands/support.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "error/recent.h"
#include "store/app_setting.h"
#include "store/credentials.h"
#include "support/testkit.h"
#include "support/memory_credentials.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using app::test::call;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// One request as the fake received it. A header that was not sent is stored as an empty string,
// which is how the tests tell that an upload carried no credential.
struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

// nlohmann::json writes object keys in alphabetical order, so this text starts with "created_at"
// and not with "id". The thread test relies on that difference to see that the reply was written
// anew.
std::string ticket_json(const std::string& id, bool unread) {
    return json{{"id", id}, {"kind", "bug"}, {"subject", "s"}, {"status", "open"},
                {"created_at", "2026-01-01"}, {"last_message_at", "2026-01-02"}, {"unread", unread}}
        .dump();
}

// Joined as plain text with no escaping, so the id must not hold quotes or backslashes.
std::string message_json(const std::string& id) {
    return R"({"id":")" + id + R"(","author_kind":"user","body":"b","created_at":"2026-01-01"})";
}

// The same body answers both the creation of a ticket and the reading of T-1. Its one message is
// M-1, so images sent along with a new ticket are expected at the attachment route of M-1.
std::string thread_json() {
    return R"({"data":{"ticket":)" + ticket_json("T-1", false) + R"(,"messages":[)" + message_json("M-1") + "]}}";
}

// Makes a file of exactly size bytes: the signature first, then 'x' as filler. For the JPEG test,
// 4 signature bytes and a size of 2000 give 1996 fillers. A size below the length of head would
// cut the signature. The stream is a temporary that closes at the end of its statement, so the
// file is complete on return.
void write_bytes(const fs::path& file, std::string_view head, std::size_t size) {
    std::string content(head);
    content.resize(size, 'x');
    std::ofstream(file, std::ios::binary) << content;
}

class Support : public ::testing::Test {
protected:
    // The ASSERT on the database ends SetUp early, and Google Test then skips the test body but
    // still runs TearDown. That is why TearDown must cope with a fixture that is only half built.
    void SetUp() override {
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        config::assets::set_root(data_.data_dir() / "assets");
        state_.data_dir = data_.data_dir();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        // The credential store is installed for the whole process, so an in-memory one is put in
        // before commands run and taken out again in TearDown.
        store::credentials::install(std::make_shared<vorlane::test::MemoryCredentials>());
        // The version given here is the one the diagnostics tests expect back as app_version.
        register_support_commands(router_, pool_, state_, "0.2.6");
        serve();
        // Set after serve(), because the address is asked of a server that has already been
        // started. The unique_ptr lets the override begin here and last until the fixture is
        // destroyed.
        base_ = std::make_unique<test::ScopedEnv>(std::string(clients::api::kBaseUrlVariable), server_.base_url());
    }
    void TearDown() override {
        store::credentials::install(nullptr);
        app::test::reset_process_globals();
    }

    // Registers the routes and then starts the server. The handlers run on the server's threads,
    // not on the test's, so what they share with the test is a locked list or an atomic. They
    // outlive this function, hence the capture of record by copy.
    void serve() {
        auto& s = server_.server();
        // Handlers call this before they fill in the response, so a request is already in seen_
        // when the client gets its answer. A test can therefore read the list as soon as a command
        // has returned.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), req.body});
        };
        // Three tickets, two of them unread: the list command must give 3 and the unread count 2
        // from the same reply.
        s.Get("/support/tickets", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"data":[)" + ticket_json("a", true) + "," + ticket_json("b", false) + "," +
                                ticket_json("c", true) + "]}",
                            "application/json");
        });
        s.Post("/support/tickets", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(thread_json(), "application/json");
        });
        s.Get("/support/tickets/T-1", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(thread_json(), "application/json");
        });
        // Replies with M-2 where the thread holds M-1, so the attachment path shows which reply
        // the message id was taken from.
        s.Post("/support/tickets/T-1/messages", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"data":)" + message_json("M-2") + "}", "application/json");
        });
        // Hands out an upload slot. The pattern takes one digit, which covers M-1 from a new
        // ticket and M-2 from a posted message.
        s.Post(R"(/support/tickets/T-1/messages/(M-\d)/attachments)",
               [=, this](const httplib::Request& req, httplib::Response& res) {
                   record(req);
                   // Numbering starts at 1 in each test, since the fixture is built anew: the
                   // first slot is A-1 with an upload address ending in /1.
                   const int n = ++attachments_;
                   // The flag changes only the address handed out. Asking for a slot still
                   // succeeds, and the refusal comes later, as a 403 to the PUT.
                   const std::string path = refuse_uploads_ ? "/refused/" : "/upload/";
                   res.set_content(json{{"data",
                                         {{"attachment_id", "A-" + std::to_string(n)},
                                          {"upload_url", server_.base_url() + path + std::to_string(n)}}}}
                                       .dump(),
                                   "application/json");
               });
        s.Put(R"(/upload/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 200;
        });
        s.Put(R"(/refused/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 403;
        });
        // The confirmation that follows a finished upload. A refused upload must never reach this
        // route.
        s.Post(R"(/support/tickets/T-1/attachments/(A-\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
        });
        // Answers 204 without a body, which the command must turn into a null reply and not into a
        // parse error.
        s.Post("/support/tickets/T-1/read", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 204;
        });
        server_.start();
    }

    // Returns a copy made under the lock, so the caller can walk through it while handlers may
    // still be adding to the original.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Keeps the order of arrival, so comparing this list checks the sequence of calls as well as
    // their number.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const Seen& s : seen()) out.push_back(s.method + " " + s.path);
        return out;
    }
    // Calls a command that must succeed and turns its reply into an nlohmann value by writing and
    // parsing it. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    json ok(const std::string& command, const json& payload = json::object()) {
        auto c = call(router_, command, payload);
        EXPECT_TRUE(c.handled) << command;
        EXPECT_TRUE(c.reply.ok) << command << ": " << c.reply.value.dump();
        return json::parse(c.reply.value.dump());
    }

    // Members are destroyed in reverse order: pool_ goes before router_ and state_, and the data
    // folder goes last, after the database that is open inside it.
    test::ScopedDataDir data_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
    test::LoopbackServer server_;
    std::unique_ptr<test::ScopedEnv> base_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<int> attachments_{0};
    std::atomic<bool> refuse_uploads_{false};
};

TEST_F(Support, RequestCountsOfEachCommand) {
    EXPECT_EQ(ok("support_unread_count"), 2);
    EXPECT_EQ(ok("list_support_tickets").size(), 3u);
    const auto thread = call(router_, "support_thread", {{"ticketId", "T-1"}});
    ASSERT_TRUE(thread.reply.ok);
    // Compared as text because the order of keys matters here: "id" comes first although the fake
    // sends "created_at" first.
    EXPECT_TRUE(thread.reply.value.dump().starts_with(R"({"ticket":{"id":"T-1",)")) << thread.reply.value.dump();
    EXPECT_TRUE(ok("mark_support_read", {{"ticketId", "T-1"}}).is_null());
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /support/tickets", "GET /support/tickets",
                                                    "GET /support/tickets/T-1", "POST /support/tickets/T-1/read"}));
    // Emptied between steps so that seen()[0] is the first request of the next command.
    seen_.clear();

    // A question asks for diagnostics too, yet the field must be sent empty. Without images the
    // reply to the POST is enough, so no further request is made.
    ok("create_support_ticket",
       {{"kind", "question"}, {"subject", "s"}, {"body", "b"}, {"includeDiagnostics", true}, {"images", json::array()}});
    ASSERT_EQ(requests(), (std::vector<std::string>{"POST /support/tickets"}));
    EXPECT_EQ(json::parse(seen()[0].body),
              (json{{"kind", "question"}, {"subject", "s"}, {"body", "b"}, {"diagnostics", ""}}));
    seen_.clear();

    ok("post_support_message", {{"ticketId", "T-1"}, {"body", "more"}, {"images", json::array()}});
    // Unlike creating a ticket, posting gets back just the new message, so the whole thread is
    // read afterwards.
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /support/tickets/T-1/messages", "GET /support/tickets/T-1"}));
    EXPECT_EQ(json::parse(seen()[0].body), (json{{"body", "more"}}));
    for (const Seen& s : seen()) {
        EXPECT_THAT(s.authorization, ::testing::StartsWith("Bearer ")) << s.path;
        // The prefix check alone would accept an empty token.
        EXPECT_GT(s.authorization.size(), std::string("Bearer ").size());
    }
}

TEST_F(Support, BugReportCarriesTheDiagnostics) {
    ok("create_support_ticket",
       {{"kind", "bug"}, {"subject", "s"}, {"body", "b"}, {"includeDiagnostics", true}, {"images", json::array()}});
    const json body = json::parse(seen().at(0).body);
    // The snapshot travels as JSON text inside a JSON string, so it has to be parsed a second
    // time.
    const json diagnostics = json::parse(body["diagnostics"].get<std::string>());
    EXPECT_EQ(diagnostics["app_version"], "0.2.6");
    EXPECT_EQ(diagnostics["platform"], "linux-x86_64");
}

// The three files differ in why they are kept or dropped: one is over the limit, one has an image
// name but no signature, and one has a text name but JPEG bytes. The first two must be dropped
// before a slot is requested.
TEST_F(Support, MixedAttachmentListAttachesOnlyTheUsableImage) {
    const fs::path big = data_.data_dir() / "big.png", text = data_.data_dir() / "notes.png",
                   photo = data_.data_dir() / "photo.txt";
    // 6,000,000 bytes is over the limit of 5,242,880, and the signature is a valid PNG one, so
    // size is the sole reason to refuse it.
    write_bytes(big, "\x89PNG\r\n\x1a\n", 6'000'000);
    write_bytes(text, "just some words", 40);
    write_bytes(photo, "\xFF\xD8\xFF\xE0", 2000);  // a JPEG whatever its name says

    ::testing::internal::CaptureStderr();
    const json thread = ok("create_support_ticket", {{"kind", "bug"},
                                                     {"subject", "s"},
                                                     {"body", "b"},
                                                     {"includeDiagnostics", false},
                                                     {"images", {big.string(), text.string(), photo.string()}}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(thread["ticket"]["id"], "T-1");
    // The photo is third in the list but gets slot 1, because the dropped files asked for none.
    // The order must be slot, upload, confirmation and then a fresh read of the thread.
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /support/tickets", "POST /support/tickets/T-1/messages/M-1/attachments",
                                                    "PUT /upload/1", "POST /support/tickets/T-1/attachments/A-1",
                                                    "GET /support/tickets/T-1"}));
    const Seen put = seen()[2];
    EXPECT_EQ(put.content_type, "image/jpeg");
    EXPECT_EQ(put.authorization, "");  // the storage host never sees the credential
    EXPECT_EQ(put.body.size(), 2000u);
    EXPECT_EQ(json::parse(seen()[1].body), (json{{"content_type", "image/jpeg"}}));
    std::size_t lines = 0;
    // Counts the log lines by searching on from just after each hit. Two are expected, one for
    // each dropped file.
    for (std::size_t at = err.find("support: an attachment was not uploaded: "); at != std::string::npos;
         at = err.find("support: an attachment was not uploaded: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << err;
}

// A refused upload must not fail the command: the message is already posted, so the reply is still
// the thread. The confirmation is left out and the reason goes to stderr.
TEST_F(Support, RefusedUploadIsNotConfirmed) {
    refuse_uploads_ = true;
    const fs::path png = data_.data_dir() / "shot.png";
    // Eight bytes is the PNG signature and nothing else, which is enough to be taken for an image.
    write_bytes(png, "\x89PNG\r\n\x1a\n", 8);
    ::testing::internal::CaptureStderr();
    ok("post_support_message", {{"ticketId", "T-1"}, {"body", "see"}, {"images", {png.string()}}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("the upload was refused (403)\n"));
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /support/tickets/T-1/messages",
                                                    "POST /support/tickets/T-1/messages/M-2/attachments",
                                                    "PUT /refused/1", "GET /support/tickets/T-1"}));
}

TEST(SupportAttachments, SizeLimitAndSniffing) {
    test::TempDir dir;
    // The limit is inclusive: 5 * 1024 * 1024 = 5,242,880 bytes are read, and one byte more is
    // refused.
    write_bytes(dir / "exact.png", "\x89PNG\r\n\x1a\n", support::kMaxAttachmentBytes);
    write_bytes(dir / "over.png", "\x89PNG\r\n\x1a\n", support::kMaxAttachmentBytes + 1);
    write_bytes(dir / "empty.png", "", 0);
    auto exact = support::read_image(dir / "exact.png");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 5'242'880u);

    auto over = support::read_image(dir / "over.png");
    ASSERT_FALSE(over);
    // The message is a pointer, so it is checked before the next line reads through it.
    ASSERT_NE(over.error().msg(), nullptr);
    EXPECT_EQ(*over.error().msg(), i18n::Msg("error.support.attachmentTooLarge").with("max", 5));
    auto empty = support::read_image(dir / "empty.png");
    ASSERT_FALSE(empty);
    EXPECT_EQ(*empty.error().msg(), i18n::Msg("error.support.attachmentEmpty"));
    // A file that is absent is a different error from one that is empty: the first is NotFound,
    // the second has its own message.
    auto missing = support::read_image(dir / "nothing.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Error::Kind::NotFound));
    EXPECT_THAT(missing.error().technical_text(), HasSubstr("support attachment unreadable: "));

    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    // Near misses sit beside the real signatures: a PNG one byte short, a RIFF file that is WAVE,
    // GIF88a, and two of the three JPEG bytes. The RIFF strings pass their length (16 and 12)
    // because they contain zero bytes. The first literal is split so that "abcd" is not read as
    // part of the hex escape.
    const Case cases[] = {
        {"\xFF\xD8\xFF" "abcd", "image/jpeg"},
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\x89PNG\r\n\x1a", std::nullopt},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
        {"GIF89a", "image/gif"},
        {"GIF87a", "image/gif"},
        {"GIF88a", std::nullopt},
        {"\xFF\xD8", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(support::sniff({p, c.bytes.size()}), c.type) << c.bytes;
    }
}

// Diagnostics: what the snapshot reports, and that no key text is in it.
class Diagnostics : public Support {};

// Calls the function directly with a default encoder selection, so the encoder fields do not
// depend on the machine.
TEST_F(Diagnostics, WithoutCalibrationAndWithTheKeyOnlyInTheEnvironment) {
    test::ScopedEnv key("VORLANE_OPENAI_API_KEY", "sk-env-SECRET-4242");
    test::ScopedEnv workers("VORLANE_RENDER_WORKERS", "3");
    // This variable must be listed by name with a null value, while the worker count is shown in
    // full.
    test::ScopedEnv assets("VORLANE_ASSET_BASE_URL", "https://mirror.example/private-token");
    const auto d = support::diagnostics_with(*state_.db, "0.2.6", vorlane::encoder::EncoderSelection{});
    EXPECT_TRUE(d.openai_key_set);
    EXPECT_EQ(d.encoder, "libx264");
    EXPECT_FALSE(d.hardware_encoder);
    // With nothing stored, the time and the stages are empty, but the fingerprint is still that of
    // the current machine.
    EXPECT_EQ(d.calibration, (domain::support::DiagnosticsCalibration{
                                 .measured_at = std::nullopt,
                                 .error = std::nullopt,
                                 .fingerprint = config::calibration::fingerprint(),
                                 .stages = {}}));
    const std::string text = vorlane::json::write(d);
    EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    EXPECT_THAT(text, Not(HasSubstr("private-token")));
    EXPECT_THAT(text, Not(HasSubstr("VORLANE_OPENAI_API_KEY")));
    EXPECT_THAT(text, HasSubstr(R"({"name":"VORLANE_RENDER_WORKERS","value":"3"})"));
    EXPECT_THAT(text, HasSubstr(R"({"name":"VORLANE_ASSET_BASE_URL","value":null})"));
    EXPECT_GT(d.cpu_budget, 0u);

    // Hides the key set above until the end of the test. The two overrides end in reverse order,
    // so the earlier one is undone last.
    test::ScopedEnv no_key("VORLANE_OPENAI_API_KEY", std::nullopt);
    EXPECT_FALSE(support::diagnostics_with(*state_.db, "0.2.6", {}).openai_key_set);
}

// The stored result names another machine. The reply must carry this machine's fingerprint beside
// the stored time and stages, so a reader can tell what was measured from where it is running.
TEST_F(Diagnostics, StoredCalibrationOfAnotherMachineThroughTheCommand) {
    domain::calibration::Calibration stored;
    stored.fingerprint = "v3|another machine";
    stored.measured_at = "1700000000";
    // Just the detect stage is filled in, hence one entry in stages. Its slots equal its ceiling,
    // 2 and 2, and the expected note and memory limit both give that 2.
    stored.detect = domain::calibration::SlotCalibration{.model = "m.gguf", .slots = 2, .ceiling = 2};
    ASSERT_TRUE(store::app_setting::set_calibration(*state_.db, stored));

    const json d = ok("support_diagnostics");
    const json& cal = d["calibration"];
    EXPECT_EQ(cal["measured_at"], "1700000000");
    EXPECT_TRUE(cal["error"].is_null());
    EXPECT_EQ(cal["fingerprint"], config::calibration::fingerprint());
    ASSERT_EQ(cal["stages"].size(), 1u);
    EXPECT_EQ(cal["stages"][0], (json{{"stage", "detect"},
                                      {"label", "Finding moments"},
                                      {"backend", "llm"},
                                      {"workers", 2},
                                      {"note", "your memory allows at most 2 at once"},
                                      {"limit", {{"kind", "memory"}, {"max", 2}}}}));
    EXPECT_TRUE(d["inference_device"].is_null());
    EXPECT_EQ(d["app_version"], "0.2.6");
}

}  // namespace
}  // namespace vorlane::commands
