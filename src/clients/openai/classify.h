#pragma once
// How failures of the hosted Responses API become Error::OpenAi with a
// failure kind, and where the API is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clients/http/http.h"
#include "error/error.h"

namespace vorlane::clients::openai {

// The API's base URL without trailing "/": VORLANE_OPENAI_BASE_URL when set
// and not blank, else the public v1 API.
inline constexpr std::string_view kPublicBaseUrl = "https://api.openai.com/v1";
std::string base_url();

// RateLimited, ServerTrouble, Truncated, StreamEnded, Unreachable, Cancelled.
bool is_transient(const OpenAiFailure& failure);
bool is_transient(const Error& error);

// The kind of an error body {"error": {"code", "type", "message"}} answered
// with `status` (also used for "error" events, with 500). No retry_after.
Error from_error_object(const nlohmann::json& body, std::uint16_t status);

// A request that failed: no HTTP answer (Unreachable, its text on standard
// error only) or an error status (from_error_object of its body, a body that
// is not JSON counting as null; a numeric "retry-after" kept for the
// transient kinds).
Error classify(const http::Response& response);

// The "retry-after" header as whole seconds: trimmed, an optional "+", then
// digits only; anything else (an HTTP date) gives none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header);

}  // namespace vorlane::clients::openai
