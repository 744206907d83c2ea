// The call core both transports share: the window's message form, one
// answer per call whatever the handler does, and the nesting cap.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "app/page_call.h"
#include "router/router.h"

namespace vorlane::app::test {
namespace {

using S = CallAnswer::Status;

// Keeps each answer in order, so a missing or a second one shows in the size. The callback writes
// to a local by reference, so handlers used here must respond before answer_envelope returns.
std::vector<CallAnswer> answers_of(const router::Router& router, std::string_view message) {
    std::vector<CallAnswer> answers;
    answer_envelope(router, message, [&](CallAnswer a) { answers.push_back(std::move(a)); });
    return answers;
}

TEST(PageCall, WindowMessages) {
    router::Router router;
    // Replies twice on purpose: only the first reply may come out. value() throws on anything but
    // an object, so the case without args, which expects 0, also shows that the handler is then
    // given an object.
    router.add("twice", [](const nlohmann::json& payload, router::Responder respond) {
        respond(router::Reply{true, payload.value("x", 0)});
        respond(router::Reply{true, "second"});
    });
    // Never responds itself; the exception's text has to become the call's single answer.
    router.add("throws", [](const nlohmann::json&, router::Responder) { throw std::runtime_error("boom"); });

    struct Case {
        const char* message;
        S status;
        nlohmann::ordered_json value;
    };
    // A well-formed name that is not registered gives NotFound, while an empty or absent name
    // counts as a malformed message and gives Rejected.
    const Case cases[] = {
        {R"({"command":"twice","args":{"x":7}})", S::Ok, 7},
        {R"({"command":"twice"})", S::Ok, 0},
        {R"({"command":"throws","args":{}})", S::Rejected, "command throws failed: boom"},
        {R"({"command":"a b","args":{}})", S::NotFound, "Command a b not found"},
        {R"({"command":"","args":{}})", S::Rejected, R"(the call is not of the form {"command", "args"})"},
        {R"({"args":{}})", S::Rejected, R"(the call is not of the form {"command", "args"})"},
        {"not json", S::Rejected, R"(the call is not of the form {"command", "args"})"},
        {"", S::Rejected, R"(the call is not of the form {"command", "args"})"},
    };
    for (const Case& c : cases) {
        const auto answers = answers_of(router, c.message);
        // Stops the test here on a wrong count, since answers[0] below needs an element.
        ASSERT_EQ(answers.size(), 1u) << c.message;
        EXPECT_EQ(answers[0].status, c.status) << c.message;
        EXPECT_EQ(answers[0].value, c.value) << c.message;
    }
}

TEST(PageCall, NestingCap) {
    // Nested empty arrays: depth(3) is "[[[]]]".
    const auto depth = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
    EXPECT_TRUE(parse_call_json(depth(kMaxCallDepth)));
    const auto deeper = parse_call_json(depth(kMaxCallDepth + 1));
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(deeper.error().too_deep);
    // Shallow but unfinished, so the parse fails without too_deep being set.
    const auto broken = parse_call_json("[1,");
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().too_deep);
}

}  // namespace
}  // namespace vorlane::app::test
