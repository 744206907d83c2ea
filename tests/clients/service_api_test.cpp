// The service-API client against a loopback fake: the envelope reader and the
// failure kinds (with what the user is then shown), the credential header,
// the base-URL override, and the support requests' id checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/api/api.h"
#include "clients/support/support.h"
#include "i18n/msg.h"
#include "support/testkit.h"

namespace vorlane::clients::api {
namespace {

using domain::support::PresignedUpload;
using ::testing::HasSubstr;

// Runs the client's real send path against a loopback server with canned answers, and checks what
// comes back: a parsed value or an ApiFailure, its technical text, and the Shown value made from
// it. SetUp points the base-URL variable at that server, and a test that needs another address
// lays its own ScopedEnv over the fixture's. The ticket route alone records what arrived, in
// vectors guarded by mutex_ because handlers run on the server's threads; that record is how a
// test tells a refused request from a sent one. The upload-address test at the end needs no
// server, only the variable.
class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        // The inner lambda copies status, body and type, because it runs when a request arrives,
        // long after these parameters are gone.
        auto reply = [](int status, std::string body, std::string type = "application/json") {
            return [status, body, type](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_content(body, type);
            };
        };
        s.Get("/both", reply(200, R"({"data":{"attachment_id":"a1","upload_url":"https://u"},"error":{"reason":"x","message":"y"}})"));
        s.Get("/empty-object", reply(200, "{}"));
        s.Get("/nulls", reply(200, R"({"data":null,"error":null,"extra":[1,2]})"));
        s.Get("/html404", reply(404, "<html><body>Not Found</body></html>", "text/html"));
        // The message has three spaces before it and two after, so a test can tell whether the
        // client trims.
        s.Get("/padded422", reply(422, R"({"error":{"reason":"too_long","message":"   Subject is too long.  ","details":{"max":80}}})"));
        s.Get("/bare-error", reply(200, R"({"error":{}})"));
        s.Get("/missing-field", reply(200, R"({"data":{"attachment_id":"a1"}})"));
        // Many JSON readers silently keep one of two equal keys; a1 and a2 differ so that the
        // choice would matter.
        s.Get("/duplicate", reply(200, R"({"data":{"attachment_id":"a1","upload_url":"u"},"data":{"attachment_id":"a2","upload_url":"u"}})"));
        s.Get("/duplicate-error", reply(500, R"({"error":{"reason":"a","reason":"b"}})"));
        s.Get("/empty-500", reply(500, ""));
        // httplib matches routes on the decoded path, where %2F is a slash again, so the pattern
        // takes .+ and not just one segment.
        s.Get(R"(/support/tickets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // target is the request line's raw form with its percent escapes; path would already
            // be decoded and hide a wrong encoding.
            paths_.push_back(req.target);
            auth_.push_back(req.get_header_value("Authorization"));
            res.set_content(R"({"data":{"ticket":{"id":"t","kind":"bug","subject":"s","status":"open","created_at":"c","last_message_at":"l"},"messages":[]}})",
                            "application/json");
        });
        // Routes are registered before the start, so no request can race with a registration, and
        // the address is read afterwards.
        server_.start();
        base_ = std::make_unique<test::ScopedEnv>(std::string(kBaseUrlVariable), server_.base_url());
    }
    void TearDown() override { i18n::set_current_locale(i18n::Locale::En); }

    // The URL is built on each call, so a ScopedEnv made inside a test takes effect on the next
    // get().
    Expected<PresignedUpload, ApiFailure> get(const std::string& path) {
        return send<PresignedUpload>(authed(http::Request{.method = "GET", .url = api_base_url() + path}, "cred-1"));
    }

    test::LoopbackServer server_;
    std::unique_ptr<test::ScopedEnv> base_;
    std::mutex mutex_;
    std::vector<std::string> paths_, auth_;
};

TEST_F(ServiceApi, DataWinsOverAnErrorBesideIt) {
    auto r = get("/both");
    ASSERT_TRUE(r) << r.error().technical_text();
    EXPECT_EQ(r->attachment_id, "a1");
}

TEST_F(ServiceApi, FailureKindsAndTheirTexts) {
    struct Case {
        const char* path;
        ApiFailure failure;
        const char* text;
    };
    // Null members count as absent and unknown ones are ignored, so /nulls is as empty as {}. A
    // repeated key inside the error makes the whole body unreadable, and the status is kept.
    // /bare-error is a rejection despite its status 200; its missing reason and message become
    // empty strings, hence "[]: ".
    const Case cases[] = {
        {"/empty-object", ApiFailure::empty(), "the server answered with neither data nor an error"},
        {"/nulls", ApiFailure::empty(), "the server answered with neither data nor an error"},
        {"/html404", ApiFailure::unreadable(404), "the server answered 404 with an unreadable body"},
        {"/empty-500", ApiFailure::unreadable(500), "the server answered 500 with an unreadable body"},
        {"/duplicate-error", ApiFailure::unreadable(500), "the server answered 500 with an unreadable body"},
        {"/bare-error", ApiFailure::rejected("", ""), "the server rejected the request []: "},
    };
    for (const Case& c : cases) {
        auto r = get(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.failure) << c.path;
        EXPECT_EQ(r.error().technical_text(), c.text) << c.path;
    }
}

TEST_F(ServiceApi, AHeaderWithAControlCharacterIsNeverSent) {
    // A credential read from a damaged store would otherwise end its header
    // line and add one of its own.
    const std::vector<std::string> credentials = {"cred\r\nX-Evil: 1", "cred\nX-Evil: 1", "cred\rX",
                                                  std::string("cred\0X", 6), "cred\x7f"};
    // The NUL credential is built with its length of 6, since a plain C string would end at "cred"
    // and test nothing.
    for (const std::string& credential : credentials) {
        auto r = send<PresignedUpload>(
            authed(http::Request{.method = "GET", .url = api_base_url() + "/support/tickets/t"}, credential));
        ASSERT_FALSE(r);
        const auto* transport = std::get_if<ApiFailure::Transport>(&r.error().form);
        ASSERT_NE(transport, nullptr);
        EXPECT_THAT(r.error().technical_text(), HasSubstr("control character"));
    }
    {
        // The ticket route records each request it gets, so an empty list shows that the
        // credentials were refused before sending.
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(paths_.empty());
    }
    // A tab inside a value is allowed, as HTTP allows it.
    auto tab = send<PresignedUpload>(
        authed(http::Request{.method = "GET", .url = api_base_url() + "/both"}, "cred\tX"));
    EXPECT_TRUE(tab);
}

// With status 200, a body that does not fit is a Transport failure that names the fault, unlike
// /duplicate-error, whose 500 gives unreadable(500).
TEST_F(ServiceApi, UnreadableSuccessBodiesAreTransportFailures) {
    for (const char* path : {"/missing-field", "/duplicate"}) {
        auto r = get(path);
        ASSERT_FALSE(r) << path;
        const auto* transport = std::get_if<ApiFailure::Transport>(&r.error().form);
        ASSERT_NE(transport, nullptr) << path;
        EXPECT_THAT(transport->text, ::testing::StartsWith("unreadable response: ")) << path;
    }
    EXPECT_THAT(get("/missing-field").error().technical_text(), HasSubstr("missing field `upload_url`"));
    EXPECT_THAT(get("/duplicate").error().technical_text(), HasSubstr("duplicate field `data`"));
}

TEST_F(ServiceApi, PaddedSentenceIsShownAsItIs) {
    auto r = get("/padded422");
    ASSERT_FALSE(r);
    // The padding is gone already in the failure itself, not just in what is shown.
    EXPECT_EQ(r.error(), ApiFailure::rejected("too_long", "Subject is too long.", nlohmann::json{{"max", 80}}));
    const Shown shown = Error::api(r.error()).to_shown();
    EXPECT_EQ(shown.message, "Subject is too long.");
    EXPECT_FALSE(shown.support);

    // details<T> gives a value only when the failure is a rejection that carries details and they
    // convert to T; other cases come back empty instead of throwing.
    EXPECT_EQ(details<nlohmann::json>(r.error()), (nlohmann::json{{"max", 80}}));
    EXPECT_FALSE(details<std::string>(r.error()));  // details that do not fit
    EXPECT_FALSE(details<nlohmann::json>(ApiFailure::transport("x")));
    EXPECT_FALSE(details<nlohmann::json>(ApiFailure::rejected("r", "m")));
}

TEST_F(ServiceApi, WhatTheUserSeesOfEachKind) {
    // A rejection without words serves as the yardstick: comparing whole Shown values keeps the
    // test independent of the wording.
    const Shown generic = Error::api(ApiFailure::rejected("", "")).to_shown();
    EXPECT_TRUE(generic.support);
    EXPECT_EQ(Error::api(ApiFailure::unreadable(404)).to_shown(), generic);
    EXPECT_EQ(Error::api(ApiFailure::empty()).to_shown(), generic);
    EXPECT_EQ(Error::api(ApiFailure::rejected("x", "not a sentence")).to_shown(), generic);
    const Shown unreachable = Error::api(ApiFailure::transport("refused")).to_shown();
    EXPECT_FALSE(unreachable.support);
    EXPECT_NE(unreachable.message, generic.message);
}

TEST_F(ServiceApi, UnreachableServiceIsATransportFailure) {
    // The test relies on nothing listening on port 1 of this machine.
    test::ScopedEnv base(std::string(kBaseUrlVariable), "http://127.0.0.1:1");
    auto r = get("/both");
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<ApiFailure::Transport>(r.error().form));
}

TEST_F(ServiceApi, BaseUrlOverride) {
    {
        // All trailing slashes go, because request paths bring their own leading one.
        test::ScopedEnv base(std::string(kBaseUrlVariable), "https://service.example///");
        EXPECT_EQ(api_base_url(), "https://service.example");
    }
    // "/" and "///" strip down to nothing and then count as unset, like the empty string.
    for (const char* blank : {"", "/", "///"}) {
        test::ScopedEnv base{std::string(kBaseUrlVariable), std::string(blank)};
        EXPECT_EQ(api_base_url(), kDefaultBaseUrl) << blank;
    }
    {
        test::ScopedEnv base(std::string(kBaseUrlVariable), std::nullopt);
        EXPECT_EQ(api_base_url(), kDefaultBaseUrl);
        EXPECT_TRUE(api_base_url().starts_with("https://"));
    }
    // A credential never goes over plain http to another machine.
    test::ScopedEnv base(std::string(kBaseUrlVariable), "http://service.example");
    // The refusal comes from the request as a failure value; reading the base URL does not raise
    // it.
    auto r = get("/both");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().technical_text(), HasSubstr("neither https nor a loopback address"));
}

TEST_F(ServiceApi, SupportIdsAreCheckedAndEncoded) {
    // Unescaped, the ? would start a query and the # a fragment, so the server would see a shorter
    // id.
    auto t = support::thread("cred-9", "a/b?c#d%e");
    ASSERT_TRUE(t) << t.error().technical_text();
    // Dots need no percent escape, so encoding would leave "." and ".." as path segments that can
    // resolve to another address; they are refused like the empty id.
    for (const char* bad : {"", ".", "..", "a b", "a\nb", "tab\there", "é"}) {
        auto r = support::thread("cred-9", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().is(Error::Kind::NotFound)) << bad;
    }
    EXPECT_FALSE(support::mark_read("cred-9", std::string(129, 'a')));
    // Taken after the last request: the handler locks the same mutex, so holding it earlier would
    // block the answer.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(paths_.size(), 1u);  // refused ids made no request
    EXPECT_EQ(paths_[0], "/support/tickets/a%2Fb%3Fc%23d%25e");
    EXPECT_EQ(auth_[0], "Bearer cred-9");
}

TEST(SupportUpload, AddressesItFollows) {
    {
        test::ScopedEnv base(std::string(kBaseUrlVariable), "https://service.example");
        EXPECT_TRUE(support::upload_allowed("https://storage.example/put?sig=1"));
        EXPECT_FALSE(support::upload_allowed("http://storage.example/put"));
        EXPECT_FALSE(support::upload_allowed("http://127.0.0.1:9/put"));  // a remote service never aims at this machine
        EXPECT_FALSE(support::upload_allowed("file:///etc/passwd"));
    }
    test::ScopedEnv base(std::string(kBaseUrlVariable), "http://127.0.0.1:9");
    // The address refused above passes here because the configured service is itself on loopback;
    // plain http to another machine stays refused.
    EXPECT_TRUE(support::upload_allowed("http://127.0.0.1:9/put"));
    EXPECT_FALSE(support::upload_allowed("http://storage.example/put"));
}

}  // namespace
}  // namespace vorlane::clients::api
