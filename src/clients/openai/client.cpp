/*
 * Runs completions against the Responses API and probes the API for its settings checks.
 * complete() converts the schema once, then loops: body() builds the request with the current
 * output limit, attempt() streams it through sse::ResponsesStream and reduces the outcome to text
 * or one Error, and scrubbed() cleans that Error before it is judged or returned. Transient
 * failures wait for retry_wait() in short slices, so a stop request is noticed during the wait.
 * Text from a failed attempt is discarded, since each attempt collects into its own string.
 */
#include "clients/openai/client.h"

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "clients/openai/classify.h"
#include "clients/openai/strict_schema.h"
#include "clients/sse/sse.h"
#include "config/env.h"
#include "config/should_stop.h"

namespace vorlane::clients::openai {

namespace {

using Kind = OpenAiFailure::Kind;
using nlohmann::json;
using std::chrono::milliseconds;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::vector<std::string> headers(std::string_view key, bool with_body) {
    std::vector<std::string> out{"Authorization: Bearer " + std::string(key)};
    if (with_body) out.push_back("Content-Type: application/json");
    return out;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text, as "[key]" contains "key", is not replaced again. An empty search text would match at
// every position and never end, hence the early return.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The error with every occurrence of the key in its detail replaced.
Error without_key(Error error, std::string_view key) {
    const Error::OpenAi* o = error.openai_error();
    if (o == nullptr || key.empty() || o->detail.find(key) == std::string::npos) return error;
    std::string detail = o->detail;
    replace_all(detail, key, "[key]");
    // The rebuilt error must keep the failure kind and retry_after, because complete() reads both
    // after scrubbing to decide on a retry and its wait.
    return Error::openai(o->failure, std::move(detail), o->retry_after);
}

}  // namespace

Backoff Backoff::real() {
    return Backoff{
        [](milliseconds slice) { std::this_thread::sleep_for(slice); },
        [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            // Takes the milliseconds within the current second and folds them into 0..249: 873
            // becomes 123.
            return static_cast<std::uint32_t>(std::chrono::duration_cast<milliseconds>(now).count() % 1000 % 250);
        },
    };
}

// The kind is one that is_transient() accepts, but callers return this error before any request or
// retry loop, so it is not retried.
Error insecure_base_url() {
    return Error::openai(OpenAiFailure::of(Kind::Unreachable),
                         "the API base URL must use https, or http to a loopback address");
}

OpenAiClient::OpenAiClient(http::Agent agent, std::string base, std::string key, std::string model,
                           std::string effort, std::optional<std::string> prompt_cache_key, Backoff backoff)
    : agent_(agent),
      base_(std::move(base)),
      key_(std::move(key)),
      model_(std::move(model)),
      effort_(std::move(effort)),
      prompt_cache_key_(std::move(prompt_cache_key)),
      backoff_(std::move(backoff)) {}

// Expects a schema already converted by strict_schema(); it is embedded as given and marked
// strict.
json OpenAiClient::body(std::string_view system, std::string_view user, const json& strict,
                        std::uint32_t max_output_tokens) const {
    json b = {
        {"model", model_},
        {"instructions", system},
        {"input", user},
        {"text", {{"format", {{"type", "json_schema"}, {"name", "vorlane_result"}, {"strict", true}, {"schema", strict}}}}},
        {"reasoning", {{"effort", effort_}}},
        {"max_output_tokens", max_output_tokens},
        {"stream", true},
        {"store", false},
    };
    if (prompt_cache_key_) b["prompt_cache_key"] = *prompt_cache_key_;
    return b;
}

Error OpenAiClient::scrubbed(Error error) const { return without_key(std::move(error), key_); }

// Makes one request and judges it by the first matching outcome: stopped, no answer or an error
// status, a failure event, a finished answer, then a stream that broke off. The order of these
// checks matters.
Result<std::string> OpenAiClient::attempt(const json& body) const {
    http::Request request{"POST", base_ + "/responses", headers(key_, true), body.dump()};
    std::string answer;
    std::optional<Error> failure;
    sse::ResponsesStream stream(answer, failure);
    bool finished = false;
    bool cancelled = false;
    // Returning false ends the transfer. The stop flag is also passed to perform() on its own,
    // because this function runs only when a line arrives.
    const http::LineSink sink = [&](std::string_view line) {
        if (stream.line(line) == sse::Step::Finished) finished = true;
        if (config::should_stop()) cancelled = true;
        return !finished && !cancelled;
    };
    const http::Response response = http::perform(agent_, request, sink, [] { return config::should_stop(); });

    // A stop wins even over an answer finished by the same line. The kind is transient, so
    // complete() enters its wait loop, where a flag that is still set yields Cancelled; on the
    // last attempt this error is returned as it is.
    if (cancelled || response.stopped) return unexpected(Error::openai(OpenAiFailure::of(Kind::StreamEnded), "cancelled"));
    if (response.status == 0 || response.status >= 400) return unexpected(classify(response));
    // Failure events also report Step::Finished, so this must precede the finished check, or
    // partial text would be returned as a success.
    if (failure) return unexpected(std::move(*failure));
    if (finished) return trimmed(answer);
    if (!response.transport_error.empty())
        return unexpected(Error::openai(OpenAiFailure::of(Kind::StreamEnded),
                                        "reading the response stream: " + response.transport_error));
    return unexpected(Error::openai(OpenAiFailure::of(Kind::StreamEnded),
                                    "no response.completed before the stream ended"));
}

std::chrono::milliseconds retry_wait(const Error& failure, int attempt, std::uint32_t jitter_ms) {
    constexpr milliseconds kCap{20000};
    const Error::OpenAi* o = failure.openai_error();
    if (o != nullptr && o->retry_after) {
        // Limiting the seconds before multiplying keeps a huge header value from overflowing: 90
        // gives 20000 ms.
        const std::uint64_t seconds = std::min<std::uint64_t>(*o->retry_after, 20);
        return milliseconds(seconds * 1000);
    }
    // Attempt 3 with 100 ms of jitter waits 1200 × 4 + 100 = 4900 ms. The clamp bounds the shift
    // for any attempt number, and the cap takes effect from attempt 6, where 1200 × 32 = 38400.
    const milliseconds computed{1200LL * (1LL << std::clamp(attempt - 1, 0, 10)) + jitter_ms};
    return std::min(computed, kCap);
}

Result<std::string> OpenAiClient::complete(std::string_view system, std::string_view user, const json& schema,
                                           std::uint32_t max_tokens) const {
    if (!http::secure_or_loopback(base_)) return unexpected(insecure_base_url());
    const json strict = strict_schema(schema);
    std::uint32_t allowance = kFirstAllowance;
    for (int attempt_no = 1;; ++attempt_no) {
        // Added in 64 bits, since the 32-bit sum could wrap to a tiny limit. With max_tokens 4000
        // the limit is 29000, and after successive truncated answers 54000, 104000 and 204000.
        const std::uint64_t total = std::uint64_t(max_tokens) + allowance;
        const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        auto answer = attempt(body(system, user, strict, limit));
        if (answer) return answer;
        Error failure = scrubbed(std::move(answer).error());
        if (!is_transient(failure) || attempt_no == kAttempts) return unexpected(std::move(failure));
        // openai_error() cannot be null here: is_transient() is true only for errors that have
        // one.
        if (failure.openai_error()->failure.kind == Kind::Truncated)
            allowance = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(allowance) * 2, UINT32_MAX));

        milliseconds left = retry_wait(failure, attempt_no, backoff_.jitter_ms());
        // The body runs at least once, so the stop flag is asked even when the server requested a
        // wait of 0. A wait of 1350 ms becomes six slices of 200 and one of 150.
        do {
            if (config::should_stop())
                return unexpected(Error::openai(OpenAiFailure::of(Kind::Cancelled), "cancelled during backoff"));
            const milliseconds slice = std::min(left, milliseconds(200));
            if (slice.count() > 0) backoff_.sleep(slice);
            left -= slice;
        } while (left.count() > 0);
    }
}

Result<void> verify_key_at(std::string_view base, std::string_view key) {
    if (!http::secure_or_loopback(base)) return unexpected(insecure_base_url());
    const http::Agent agent{.total_timeout = milliseconds(20000)};
    const std::string b(base);
    const http::Response models = http::perform(agent, {"GET", b + "/models", headers(key, false), std::nullopt});
    if (models.status > 0 && models.status < 400) return {};
    Error first = without_key(classify(models), key);
    // Only a 401 leads to the second request; other failures are final. A key refused for /models
    // but accepted for /responses counts as working.
    if (models.status != 401) return unexpected(std::move(first));

    const json probe = {{"model", "gpt-5.6-luna"}, {"input", "ping"}, {"max_output_tokens", 16},
                        {"reasoning", {{"effort", "none"}}}, {"store", false}};
    const http::Response second_try = http::perform(agent, {"POST", b + "/responses", headers(key, true), probe.dump()});
    if (second_try.status > 0 && second_try.status < 400) return {};
    Error second = classify(second_try);
    // A probe that ends in a 429 without a billing code says nothing about the key, so the first
    // error is reported.
    if (is_transient(second)) return unexpected(std::move(first));
    return unexpected(without_key(std::move(second), key));
}

Result<void> verify_key(std::string_view key) { return verify_key_at(base_url(), key); }

// A base URL refused by the transport rule counts as unreachable, without a request being made.
bool reachable_at(std::string_view base) {
    if (!http::secure_or_loopback(base)) return false;
    const http::Agent agent{.total_timeout = milliseconds(6000)};
    return http::perform(agent, {"GET", std::string(base) + "/models", {}, std::nullopt}).status > 0;
}

bool reachable() { return reachable_at(base_url()); }

}  // namespace vorlane::clients::openai
