#pragma once
// The hosted language model: every completion is one streamed request to the
// Responses API with the user's key, retried on transient failures (up to
// four attempts, waiting as the server asks or with a growing backoff, with a
// larger output allowance after a truncated answer). And the two checks of
// the settings page: whether a key works, whether the API answers at all.
//
// The key is sent only in the Authorization header of requests to the base
// URL, and only when that URL is https or http to a loopback address. It is
// never written to standard error, a log or an error's detail (a detail that
// echoes it has it replaced by "[key]").

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/http/http.h"
#include "clients/llm/text_llm.h"

namespace vorlane::clients::openai {

// The retry waits: `sleep` is called with slices of at most 200 ms (the stop
// flags are asked before each); `jitter_ms` gives 0..249 ms added to a
// computed backoff. Tests replace both.
struct Backoff {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::uint32_t()> jitter_ms;
    static Backoff real();
};

// The output allowance added to the caller's maximum on the first attempt;
// doubled after each truncated answer.
inline constexpr std::uint32_t kFirstAllowance = 25000;
inline constexpr int kAttempts = 4;

class OpenAiClient : public llm::TextLlm {
public:
    OpenAiClient(http::Agent agent, std::string base, std::string key, std::string model, std::string effort,
                 std::optional<std::string> prompt_cache_key, Backoff backoff = Backoff::real());

    Result<std::string> complete(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                 std::uint32_t max_tokens) const override;

    // The request body of one attempt (for tests and the key check).
    nlohmann::json body(std::string_view system, std::string_view user, const nlohmann::json& strict,
                        std::uint32_t max_output_tokens) const;

private:
    Result<std::string> attempt(const nlohmann::json& body) const;
    Error scrubbed(Error error) const;

    http::Agent agent_;
    std::string base_;
    std::string key_;
    std::string model_;
    std::string effort_;
    std::optional<std::string> prompt_cache_key_;
    Backoff backoff_;
};

// The wait before the next attempt after `failure` on attempt `attempt`
// (1-based): retry_after seconds when given, else 1.2 s × 2^(attempt − 1)
// plus the jitter; at most 20 s.
std::chrono::milliseconds retry_wait(const Error& failure, int attempt, std::uint32_t jitter_ms);

// The refusal of a base URL that is neither https nor loopback http.
Error insecure_base_url();

// Whether the key works: GET /models with it; after a 401 a tiny
// non-streamed response request decides (its transient failures keep the
// 401's verdict). 20 s per request.
Result<void> verify_key(std::string_view key);
Result<void> verify_key_at(std::string_view base, std::string_view key);

// Whether the API answers at all (any HTTP status): GET /models without a
// key, 6 s at most.
bool reachable();
bool reachable_at(std::string_view base);

}  // namespace vorlane::clients::openai
