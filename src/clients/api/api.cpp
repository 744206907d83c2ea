/*
 * Builds and performs the blocking JSON requests to the service and turns each unsuccessful
 * outcome into an ApiFailure. A request passes through exchange(), which checks the address, adds
 * the body and headers and performs it; a failed answer goes to classify(), which hands a readable
 * envelope on to from_envelope(). No state is kept between calls.
 */
#include "clients/api/api.h"

#include "base/text.h"

namespace vorlane::clients::api {

std::string api_base_url() {
    if (auto value = config::env::get(kBaseUrlVariable)) {
        std::string_view url = *value;
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
        if (!url.empty()) return std::string(url);
    }
    return std::string(kDefaultBaseUrl);
}

bool credential_allowed(std::string_view url) { return http::secure_or_loopback(url); }

http::Agent json_agent() {
    return http::Agent{.connect_timeout = std::chrono::seconds(8),
                       .idle_timeout = std::chrono::seconds(15),
                       .total_timeout = std::chrono::seconds(15)};
}

http::Request authed(http::Request request, std::string_view credential) {
    request.headers.push_back("Authorization: Bearer " + std::string(credential));
    return request;
}

ApiFailure from_envelope(std::optional<EnvelopeError> error) {
    if (!error) return ApiFailure::empty();
    return ApiFailure::rejected(std::move(error->reason), std::string(text::trim(error->message)),
                                std::move(error->details));
}

ApiFailure classify(const http::Response& response) {
    if (!response.transport_error.empty() || response.status == 0)
        return ApiFailure::transport(response.transport_error.empty() ? "no answer" : response.transport_error);
    // Reading the payload as plain JSON lets an error envelope parse whatever shape its data has.
    auto envelope = json::read_text<Envelope<nlohmann::json>>(response.body);
    if (!envelope) return ApiFailure::unreadable(response.status);
    return from_envelope(std::move(envelope->error));
}

namespace detail {

Expected<http::Response, ApiFailure> exchange(http::Request request, const std::optional<nlohmann::json>& body) {
    // Must come before perform(), since the request may already carry the Authorization header
    // from authed().
    if (!credential_allowed(request.url))
        return unexpected(ApiFailure::transport("the service address is neither https nor a loopback address"));
    if (body) {
        request.body = json::dump(*body);
        request.headers.emplace_back("Content-Type: application/json");
    }
    request.headers.emplace_back("Accept: application/json");
    http::Response response = http::perform(json_agent(), request);
    // Status 0 means no answer arrived, even when no transport error text was given.
    if (!response.transport_error.empty() || response.status == 0 || response.status >= 400)
        return unexpected(classify(response));
    return response;
}

}  // namespace detail

Expected<void, ApiFailure> send_unread(http::Request request, const std::optional<nlohmann::json>& body) {
    auto response = detail::exchange(std::move(request), body);
    if (!response) return unexpected(std::move(response).error());
    return {};
}

}  // namespace vorlane::clients::api
