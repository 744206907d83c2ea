#pragma once
// The blocking client of the service API (update checks, support tickets).
// Every reply is one JSON envelope {"data", "error"}; every way a request can
// go wrong becomes one ApiFailure (error/api_failure.h).
//
//   http::Request r{.method = "GET", .url = api::api_base_url() + "/support/tickets"};
//   auto tickets = api::send<std::vector<Ticket>>(api::authed(std::move(r), credential));
//
// The base URL is VORLANE_API_BASE_URL when set (trailing "/" removed), else
// the built-in address. A credential is only ever sent to an https address,
// or over http to a loopback address (a local test service); any other
// address fails as Transport before a request is made. Each request gets a
// fresh agent: 8 s to connect, 15 s in all; no retries, no redirects.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clients/http/http.h"
#include "config/env.h"
#include "error/api_failure.h"
#include "json/record.h"

namespace vorlane::clients::api {

inline constexpr std::string_view kBaseUrlVariable = config::env::API_BASE_URL;
// A reserved name that never resolves, until the service has its address.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.vorlane.invalid/v1";

// The base URL, read from the environment on every call.
std::string api_base_url();

// Whether `url` may carry the installation's credential.
bool credential_allowed(std::string_view url);

// The service's account of a refusal.
struct EnvelopeError {
    std::string reason;
    std::string message;
    std::optional<nlohmann::json> details;  // null counts as absent
    bool operator==(const EnvelopeError&) const = default;
};

// The reply body of every request.
template <class T>
struct Envelope {
    std::optional<T> data;
    std::optional<EnvelopeError> error;
};

// The agent of the JSON requests.
http::Agent json_agent();

// Sets "Authorization: Bearer <credential>" and returns the request.
http::Request authed(http::Request request, std::string_view credential);

// The failure of an envelope without a payload: Rejected (message trimmed)
// when it carries an error, else Empty.
ApiFailure from_envelope(std::optional<EnvelopeError> error);

// The failure of an exchange that produced no success answer: a transport
// failure, or a status of 400 or more (read as an envelope of any value).
ApiFailure classify(const http::Response& response);

// For a Rejected failure with details: the details read as R; otherwise none.
template <class R>
std::optional<R> details(const ApiFailure& failure) {
    const auto* rejected = std::get_if<ApiFailure::Rejected>(&failure.form);
    if (rejected == nullptr || !rejected->details) return std::nullopt;
    auto read = json::read_value<R>(*rejected->details);
    if (!read) return std::nullopt;
    return std::move(*read);
}

namespace detail {

// Performs the request with the JSON body (if any); a refused address or a
// transport failure or status of 400 or more is the failure.
Expected<http::Response, ApiFailure> exchange(http::Request request, const std::optional<nlohmann::json>& body);

}  // namespace detail

// Reads the success body of a reply as Envelope<T>.
template <class T>
Expected<T, ApiFailure> read_reply(std::string_view body) {
    auto envelope = json::read_text<Envelope<T>>(body);
    if (!envelope) return unexpected(ApiFailure::transport("unreadable response: " + envelope.error().message));
    if (envelope->data) return std::move(*envelope->data);
    return unexpected(from_envelope(std::move(envelope->error)));
}

// Sends the request (with the body as JSON when given) and reads the payload.
template <class T>
Expected<T, ApiFailure> send(http::Request request, const std::optional<nlohmann::json>& body = std::nullopt) {
    auto response = detail::exchange(std::move(request), body);
    if (!response) return unexpected(std::move(response).error());
    return read_reply<T>(response->body);
}

// Sends the request; any answer below 400 is success, the body is not read.
Expected<void, ApiFailure> send_unread(http::Request request,
                                       const std::optional<nlohmann::json>& body = std::nullopt);

}  // namespace vorlane::clients::api

namespace vorlane::json {

template <>
struct Record<clients::api::EnvelopeError> {
    using S = clients::api::EnvelopeError;
    static constexpr std::string_view name = "EnvelopeError";
    static constexpr auto fields = std::make_tuple(field("reason", &S::reason, defaulted),
                                                   field("message", &S::message, defaulted),
                                                   field("details", &S::details));
};

template <class T>
struct Record<clients::api::Envelope<T>> {
    using S = clients::api::Envelope<T>;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields = std::make_tuple(field("data", &S::data), field("error", &S::error));
};

}  // namespace vorlane::json
