/*
 * Turns a failed HTTP exchange into one Error whose kind tells callers whether another try makes
 * sense. classify() separates transport failures from error statuses, hands the parsed body to
 * from_error_object() for the kind, then attaches the server's requested wait if is_transient()
 * accepts that kind. The event stream reader calls from_error_object() directly. Missing or
 * mistyped body fields read as empty strings, so a malformed body still gets a kind from its
 * status.
 */
#include "clients/openai/classify.h"

#include <array>
#include <charconv>
#include <iostream>

#include "base/text.h"
#include "config/env.h"

namespace vorlane::clients::openai {

namespace {

using Kind = OpenAiFailure::Kind;
using nlohmann::json;

std::string member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

constexpr std::array<std::string_view, 5> kBillingCodes = {
    "insufficient_quota", "credit_balance_exhausted", "project_spend_limit_exceeded",
    "organization_spend_limit_exceeded", "organization_usage_limit_exceeded",
};

}  // namespace

std::string base_url() {
    if (auto url = config::env::openai_base_url()) return *url;
    return std::string(kPublicBaseUrl);
}

// Truncated belongs here because OpenAiClient::complete() repeats such a request with a larger
// output limit. Kinds that fall to the default end its retry loop at once.
bool is_transient(const OpenAiFailure& failure) {
    switch (failure.kind) {
    case Kind::RateLimited:
    case Kind::ServerTrouble:
    case Kind::Truncated:
    case Kind::StreamEnded:
    case Kind::Unreachable:
    case Kind::Cancelled: return true;
    default: return false;
    }
}

bool is_transient(const Error& error) {
    const Error::OpenAi* o = error.openai_error();
    return o != nullptr && is_transient(o->failure);
}

Error from_error_object(const json& body, std::uint16_t status) {
    // The const operator[] of nlohmann::json must not be given an absent key, so contains() has to
    // come first.
    const json err = body.is_object() && body.contains("error") ? body["error"] : json();
    const std::string code = member(err, "code");
    const std::string type = member(err, "type");
    const std::string message = member(err, "message");
    const std::string st = std::to_string(status);

    // Billing is matched before the status: a 429 with code "insufficient_quota" would otherwise
    // become RateLimited and be retried.
    for (std::string_view billing : kBillingCodes)
        if (code == billing) return Error::openai(OpenAiFailure::of(Kind::Billing), "HTTP " + st + " " + code);
    if (type == "insufficient_quota") return Error::openai(OpenAiFailure::of(Kind::Billing), "HTTP " + st + " " + code);

    if (status == 400 || status == 422)
        return Error::openai(OpenAiFailure::of(Kind::Rejected), "HTTP " + st + ": " + message);
    if (status == 401) return Error::openai(OpenAiFailure::of(Kind::BadKey), "HTTP 401");
    if (status == 403) return Error::openai(OpenAiFailure::of(Kind::Region), "HTTP 403");
    if (status == 404) return Error::openai(OpenAiFailure::of(Kind::UnknownModel), message);
    if (status == 429) return Error::openai(OpenAiFailure::of(Kind::RateLimited), "HTTP 429 " + code);
    if (status >= 500 && status <= 599)
        return Error::openai(OpenAiFailure::of(Kind::ServerTrouble), "HTTP " + st + ": " + message);
    return Error::openai(OpenAiFailure::http(status), message);
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view header) {
    std::string_view v = text::trim(header);
    // std::from_chars accepts no plus sign, so one is removed here: "+30" gives 30, while "++30"
    // fails the digit check.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // Twenty nines pass the digit check but overflow 64 bits; from_chars reports that in ec, and
    // the header then counts as absent.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return out;
}

Error classify(const http::Response& response) {
    if (response.status == 0) {
        std::cerr << "openai: transport error: " << response.transport_error << "\n";
        return Error::openai(OpenAiFailure::of(Kind::Unreachable), "");
    }
    std::optional<std::uint64_t> retry_after;
    if (response.retry_after) retry_after = retry_after_seconds(*response.retry_after);
    json body = json::parse(response.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    Error result = from_error_object(body, response.status);
    if (!is_transient(result)) return result;
    const Error::OpenAi& o = *result.openai_error();
    return Error::openai(o.failure, o.detail, retry_after);
}

}  // namespace vorlane::clients::openai
