/*
 * Talks to the support ticket endpoints and uploads attachment bytes. The ticket calls share one
 * path: path_segment() checks and encodes each id, request() adds the base URL and the credential,
 * api::send or api::send_unread performs it, and lift() converts an ApiFailure into the common
 * Error. upload() stands apart: it sends bytes to an address supplied by its caller, without the
 * credential, and reports failures as plain text. No state is kept between calls.
 */
#include "clients/support/support.h"

#include <chrono>

#include "clients/api/api.h"
#include "clients/http/http.h"

namespace vorlane::clients::support {

namespace {

// Counted in bytes before encoding; an encoded id can be three times as long. It also limits how
// much of a refused id is repeated in the error message.
constexpr std::size_t kMaxIdLength = 128;

template <class T>
Result<T> lift(Expected<T, ApiFailure> result) {
    if (!result) return unexpected(Error::api(std::move(result).error()));
    // A void result has no value to move out, so the two cases must be separated at compile time
    // for the template to compile with both.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The path is appended to the base URL as it is, so it must start with "/" and any id in it must
// have passed through path_segment().
http::Request request(std::string_view credential, std::string method, std::string_view path) {
    return api::authed(http::Request{.method = std::move(method), .url = api::api_base_url() + std::string(path)},
                       credential);
}

}  // namespace

Result<std::string> path_segment(std::string_view id) {
    // "." and ".." consist of unreserved characters and would pass the encoder unchanged, yet as
    // path segments they can be resolved away and lead to another endpoint.
    bool ok = !id.empty() && id.size() <= kMaxIdLength && id != "." && id != "..";
    // Allows visible ASCII only. Bytes from 0x80 up fail whether char is signed, when they are
    // negative, or unsigned, when they exceed the upper bound.
    for (char c : id) ok = ok && c > 0x20 && c < 0x7f;
    if (!ok) {
        std::string shown(id.substr(0, kMaxIdLength));
        return unexpected(Error::not_found("Support ticket or message not found: \"" + shown + "\" (not a valid id)"));
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : id) {
        // The conversion to unsigned keeps the shift and the table index below non-negative. A
        // slash, 0x2F, takes digits 2 and 15, so "a/b" becomes "a%2Fb" and stays one segment.
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

Result<std::vector<Ticket>> list_tickets(std::string_view credential) {
    return lift(api::send<std::vector<Ticket>>(request(credential, "GET", "/support/tickets")));
}

Result<TicketThread> create_ticket(std::string_view credential, std::string_view kind, std::string_view subject,
                                   std::string_view body, std::string_view diagnostics) {
    const nlohmann::json payload = {{"kind", kind}, {"subject", subject}, {"body", body}, {"diagnostics", diagnostics}};
    return lift(api::send<TicketThread>(request(credential, "POST", "/support/tickets"), payload));
}

Result<TicketThread> thread(std::string_view credential, std::string_view ticket_id) {
    // A refused id ends the call here with a not-found error, before any request is made.
    const std::string ticket = TRY(path_segment(ticket_id));
    return lift(api::send<TicketThread>(request(credential, "GET", "/support/tickets/" + ticket)));
}

Result<TicketMessage> add_message(std::string_view credential, std::string_view ticket_id, std::string_view body) {
    const std::string ticket = TRY(path_segment(ticket_id));
    return lift(api::send<TicketMessage>(request(credential, "POST", "/support/tickets/" + ticket + "/messages"),
                                         nlohmann::json{{"body", body}}));
}

Result<PresignedUpload> presign_attachment(std::string_view credential, std::string_view ticket_id,
                                           std::string_view message_id, std::string_view content_type) {
    // Both ids are checked before the request is built; if both are bad, the ticket's error is the
    // one returned.
    const std::string ticket = TRY(path_segment(ticket_id));
    const std::string message = TRY(path_segment(message_id));
    return lift(api::send<PresignedUpload>(
        request(credential, "POST", "/support/tickets/" + ticket + "/messages/" + message + "/attachments"),
        nlohmann::json{{"content_type", content_type}}));
}

Result<void> complete_attachment(std::string_view credential, std::string_view ticket_id,
                                 std::string_view attachment_id) {
    const std::string ticket = TRY(path_segment(ticket_id));
    const std::string attachment = TRY(path_segment(attachment_id));
    return lift(api::send_unread(
        request(credential, "POST", "/support/tickets/" + ticket + "/attachments/" + attachment)));
}

Result<void> mark_read(std::string_view credential, std::string_view ticket_id) {
    const std::string ticket = TRY(path_segment(ticket_id));
    return lift(api::send_unread(request(credential, "POST", "/support/tickets/" + ticket + "/read")));
}

bool upload_allowed(std::string_view upload_url) {
    if (http::is_https(upload_url)) return true;
    // A local service (tests, development) may hand out local addresses;
    // a remote one never makes us send to this machine over plain http.
    return http::secure_or_loopback(upload_url) && !http::is_https(api::api_base_url()) &&
           http::secure_or_loopback(api::api_base_url());
}

Expected<void, std::string> upload(std::string_view upload_url, std::string_view content_type,
                                   std::span<const std::uint8_t> bytes) {
    // Checked here as well as being available to callers, so no bytes leave for a refused address.
    if (!upload_allowed(upload_url)) return unexpected(std::string("the upload address is not https"));
    // Built directly and not through request(), which would add the user's credential to a request
    // for an address outside the API's control.
    http::Request put{.method = "PUT",
                      .url = std::string(upload_url),
                      .headers = {"Content-Type: " + std::string(content_type)},
                      .body = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    const http::Agent agent{.connect_timeout = std::chrono::seconds(15),
                            .idle_timeout = std::chrono::seconds(120),
                            .total_timeout = std::chrono::seconds(120)};
    const http::Response response = http::perform(agent, put);
    // A transport error counts as failure even if a status had already arrived, since the exchange
    // did not end properly.
    if (!response.transport_error.empty() || response.status == 0)
        return unexpected(std::string("couldn't reach storage to upload the image"));
    if (response.status >= 400) return unexpected("the upload was refused (" + std::to_string(response.status) + ")");
    return {};
}

}  // namespace vorlane::clients::support
