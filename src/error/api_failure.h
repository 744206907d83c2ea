#pragma once
// The failure of a service-API request, carried by the `Api` variant of Error.
// The service-API client makes these; the error type only formats and
// classifies them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vorlane {

struct ApiFailure {
    // The service answered with an error object.
    struct Rejected {
        std::string reason;                    // the service's reason code
        std::string message;                   // meant for the user, trimmed
        std::optional<nlohmann::json> details; // further details, when given
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    // The service answered with a body that is neither data nor an error.
    struct Unreadable {
        std::optional<std::uint16_t> status;
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    // The service could not be reached, or its success reply could not be read.
    struct Transport {
        std::string text;
        friend bool operator==(const Transport&, const Transport&) = default;
    };

    std::variant<Rejected, Unreadable, Transport> form;

    static ApiFailure rejected(std::string reason, std::string message,
                               std::optional<nlohmann::json> details = std::nullopt) {
        return ApiFailure{Rejected{std::move(reason), std::move(message), std::move(details)}};
    }
    static ApiFailure unreadable(std::optional<std::uint16_t> status = std::nullopt) {
        return ApiFailure{Unreadable{status}};
    }
    static ApiFailure transport(std::string text) { return ApiFailure{Transport{std::move(text)}}; }
    // The service answered with neither data nor an error (an unreadable
    // answer without a status).
    static ApiFailure empty() { return unreadable(std::nullopt); }

    // "the server rejected the request [reason]: message",
    // "the server answered 502 with an unreadable body",
    // "the server answered with neither data nor an error" or
    // "couldn't reach the server: text".
    std::string technical_text() const;

    friend bool operator==(const ApiFailure&, const ApiFailure&) = default;
};

}  // namespace vorlane
