/*
 * Stamps calibration results with the time and converts the reason for a failed attempt to and
 * from JSON, where one reserved word stands for an interrupted attempt.
 */
#include "domain/calibration.h"

#include <chrono>

namespace vorlane::domain::calibration {

std::string measured_at_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which becomes an empty string.
    if (seconds < 0) return {};
    return std::to_string(seconds);
}

}  // namespace vorlane::domain::calibration

namespace vorlane::json {

using domain::calibration::CalibrationFailure;
using domain::calibration::Interrupted;

namespace {
constexpr std::string_view kInterrupted = "interrupted";
}

ReadResult<CalibrationFailure> Codec<CalibrationFailure>::read(const Node& node) {
    // Must come before the StoredRepr read: a stored error may also be plain text, so the word
    // would otherwise be taken for one.
    if (node.is_string() && node.text == kInterrupted) return CalibrationFailure{Interrupted{}};
    auto repr = json::read<StoredRepr>(node);
    if (!repr) return vorlane::unexpected(std::move(repr).error());
    return CalibrationFailure{StoredError::from_repr(std::move(*repr))};
}

nlohmann::ordered_json Codec<CalibrationFailure>::write(const CalibrationFailure& failure) {
    if (std::holds_alternative<Interrupted>(failure)) return std::string(kInterrupted);
    return to_json(std::get<StoredError>(failure).to_repr());
}

}  // namespace vorlane::json
