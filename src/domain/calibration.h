#pragma once
// The outcome of the hardware calibration: per-stage back ends, worker and
// slot counts measured on this machine and build, stored as the setting
// "device_calibration". The only stored record that carries a version.

#include "error/stored.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlane::domain::calibration {

// The layout version the writer puts; users ignore records of another one.
inline constexpr std::uint32_t kSchemaVersion = 3;

// Where a vision model runs best. Read from exactly "gpu" or "cpu".
enum class Provider : std::uint8_t { Gpu, Cpu };

struct InferenceCalibration {
    Provider provider = Provider::Cpu;
    std::optional<std::uint64_t> workers;
    bool operator==(const InferenceCalibration&) const = default;
};

struct SlotCalibration {
    std::string model;  // file name of the local model measured
    std::uint64_t slots = 0;
    std::optional<std::uint64_t> ceiling;
    bool operator==(const SlotCalibration&) const = default;
};

struct RenderCalibration {
    std::string encoder;
    std::uint64_t workers = 0;
    std::optional<std::uint64_t> ceiling;
    bool operator==(const RenderCalibration&) const = default;
};

struct Sample {
    std::string stage;
    std::string backend;
    std::uint64_t workers = 0;
    double throughput = 0;
    bool operator==(const Sample&) const = default;
};

// A limit met while measuring (written only).
struct CalibrationLimit {
    std::string kind;  // "encoder" or "memory"
    std::uint64_t max = 0;
    bool operator==(const CalibrationLimit&) const = default;
};

// Why an attempt ended without a result: never finished ("interrupted"), or
// failed with a stored error.
struct Interrupted {
    bool operator==(const Interrupted&) const = default;
};
using CalibrationFailure = std::variant<Interrupted, StoredError>;

struct Calibration {
    std::uint32_t schema_version = kSchemaVersion;
    std::string fingerprint;
    std::string measured_at;  // decimal seconds since the epoch, or empty
    std::optional<InferenceCalibration> faces;
    std::optional<InferenceCalibration> asd;
    std::optional<RenderCalibration> render;
    std::optional<SlotCalibration> detect;
    std::optional<SlotCalibration> edit;
    std::vector<Sample> samples;
    std::optional<CalibrationFailure> error;
    std::uint32_t attempts = 0;
    bool operator==(const Calibration&) const = default;
};

// Whole seconds since 1970-01-01T00:00:00Z in decimal; empty when the clock
// reads earlier than that.
std::string measured_at_now();

}  // namespace vorlane::domain::calibration

namespace vorlane::json {

template <>
struct Enum<domain::calibration::Provider> {
    static constexpr std::pair<domain::calibration::Provider, std::string_view> values[] = {
        {domain::calibration::Provider::Gpu, "gpu"}, {domain::calibration::Provider::Cpu, "cpu"}};
};

template <>
struct Record<domain::calibration::InferenceCalibration> {
    using S = domain::calibration::InferenceCalibration;
    static constexpr std::string_view name = "InferenceCalibration";
    static constexpr auto fields =
        std::make_tuple(field("provider", &S::provider), field("workers", &S::workers, defaulted));
};

template <>
struct Record<domain::calibration::SlotCalibration> {
    using S = domain::calibration::SlotCalibration;
    static constexpr std::string_view name = "SlotCalibration";
    static constexpr auto fields = std::make_tuple(field("model", &S::model), field("slots", &S::slots),
                                                   field("ceiling", &S::ceiling, defaulted));
};

template <>
struct Record<domain::calibration::RenderCalibration> {
    using S = domain::calibration::RenderCalibration;
    static constexpr std::string_view name = "RenderCalibration";
    static constexpr auto fields = std::make_tuple(field("encoder", &S::encoder), field("workers", &S::workers),
                                                   field("ceiling", &S::ceiling, defaulted));
};

template <>
struct Record<domain::calibration::Sample> {
    using S = domain::calibration::Sample;
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::make_tuple(field("stage", &S::stage), field("backend", &S::backend),
                                                   field("workers", &S::workers),
                                                   field("throughput", &S::throughput));
};

template <>
struct Record<domain::calibration::CalibrationLimit> {
    static constexpr std::string_view name = "CalibrationLimit";
    static constexpr auto fields = std::make_tuple(field("kind", &domain::calibration::CalibrationLimit::kind),
                                                   field("max", &domain::calibration::CalibrationLimit::max));
};

// "interrupted", or the stored error in its stored form (message object or
// plain text).
template <>
struct Codec<domain::calibration::CalibrationFailure> {
    static ReadResult<domain::calibration::CalibrationFailure> read(const Node& node);
    static nlohmann::ordered_json write(const domain::calibration::CalibrationFailure& failure);
};

template <>
struct Record<domain::calibration::Calibration> {
    using S = domain::calibration::Calibration;
    static constexpr std::string_view name = "Calibration";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &S::schema_version), field("fingerprint", &S::fingerprint),
        field("measured_at", &S::measured_at), field("faces", &S::faces, defaulted),
        field("asd", &S::asd, defaulted), field("render", &S::render, defaulted),
        field("detect", &S::detect, defaulted), field("edit", &S::edit, defaulted),
        field("samples", &S::samples, defaulted), field("error", &S::error, defaulted),
        field("attempts", &S::attempts, defaulted));
};

}  // namespace vorlane::json
