#pragma once
// Support tickets relayed between the page and the service API, and the
// diagnostics snapshot of the installation sent with a bug report. The ticket
// records pass through unchanged; only the key order is ours.

#include "domain/calibration.h"
#include "error/recent.h"
#include "json/record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::domain::support {

struct Ticket {
    std::string id;
    std::string kind;
    std::string subject;
    std::string status;
    std::string created_at;
    std::string last_message_at;
    bool unread = false;
    bool operator==(const Ticket&) const = default;
};

struct Attachment {
    std::string id;
    std::string content_type;
    std::int64_t byte_size = 0;
    std::string state;
    std::string url;
    bool operator==(const Attachment&) const = default;
};

struct TicketMessage {
    std::string id;
    std::string author_kind;
    std::string author_label;
    std::string body;
    std::string diagnostics;
    std::string created_at;
    std::vector<Attachment> attachments;
    bool operator==(const TicketMessage&) const = default;
};

struct TicketThread {
    Ticket ticket;
    std::vector<TicketMessage> messages;
    bool operator==(const TicketThread&) const = default;
};

// The service's permission to upload one attachment (read only).
struct PresignedUpload {
    std::string attachment_id;
    std::string upload_url;
    bool operator==(const PresignedUpload&) const = default;
};

// One stage of the stored calibration as the diagnostics show it.
struct CalibrationStage {
    std::string stage;
    std::string label;
    std::string backend;
    std::optional<std::uint64_t> workers;
    std::optional<std::string> note;
    std::optional<calibration::CalibrationLimit> limit;
    bool operator==(const CalibrationStage&) const = default;
};

struct DiagnosticsCalibration {
    std::optional<std::string> measured_at;
    std::optional<std::string> error;
    std::string fingerprint;  // of this machine and build, not the stored one
    std::vector<CalibrationStage> stages;
    bool operator==(const DiagnosticsCalibration&) const = default;
};

struct EnvOverride {
    std::string name;
    std::optional<std::string> value;  // none for the variables listed by name only
    bool operator==(const EnvOverride&) const = default;
};

// This build's platform strings: the operating system and the processor
// architecture it was compiled for.
std::string_view os_name();
std::string_view arch_name();
std::string platform_name();  // os, "-", arch

struct Diagnostics {
    std::string app_version;
    std::string platform = platform_name();
    std::string os = std::string(os_name());
    std::string arch = std::string(arch_name());
    bool debug_build = false;
    std::uint64_t logical_cores = 0;
    std::uint64_t cpu_budget = 0;
    std::string encoder;
    bool hardware_encoder = false;
    bool gpu_scale = false;
    bool tonemap = false;
    std::optional<std::string> inference_device;
    DiagnosticsCalibration calibration;
    std::vector<EnvOverride> env_overrides;
    bool openai_key_set = false;
    std::vector<error::recent::RecentError> recent_errors;
    bool operator==(const Diagnostics&) const = default;
};

// The calibration part of the diagnostics: the stored record (whatever its
// fingerprint) summarised stage by stage, with this machine's fingerprint.
DiagnosticsCalibration diagnostics_calibration(
    const std::optional<calibration::Calibration>& stored, std::string fingerprint);

// Looks up one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The tuning variables that are set, in their fixed order, then the two listed
// by name only. Values that are not valid UTF-8 are left out.
std::vector<EnvOverride> env_overrides(const EnvLookup& lookup);
std::vector<EnvOverride> env_overrides();  // from the process environment

}  // namespace vorlane::domain::support

namespace vorlane::json {

template <>
struct Record<domain::support::Ticket> {
    using S = domain::support::Ticket;
    static constexpr std::string_view name = "Ticket";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("kind", &S::kind), field("subject", &S::subject), field("status", &S::status),
        field("created_at", &S::created_at), field("last_message_at", &S::last_message_at),
        field("unread", &S::unread, defaulted));
};

template <>
struct Record<domain::support::Attachment> {
    using S = domain::support::Attachment;
    static constexpr std::string_view name = "Attachment";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("content_type", &S::content_type), field("byte_size", &S::byte_size),
        field("state", &S::state, defaulted), field("url", &S::url, defaulted));
};

template <>
struct Record<domain::support::TicketMessage> {
    using S = domain::support::TicketMessage;
    static constexpr std::string_view name = "TicketMessage";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("author_kind", &S::author_kind), field("author_label", &S::author_label, defaulted),
        field("body", &S::body), field("diagnostics", &S::diagnostics, defaulted),
        field("created_at", &S::created_at), field("attachments", &S::attachments, defaulted));
};

template <>
struct Record<domain::support::TicketThread> {
    using S = domain::support::TicketThread;
    static constexpr std::string_view name = "TicketThread";
    static constexpr auto fields =
        std::make_tuple(field("ticket", &S::ticket), field("messages", &S::messages, defaulted));
};

template <>
struct Record<domain::support::PresignedUpload> {
    using S = domain::support::PresignedUpload;
    static constexpr std::string_view name = "PresignedUpload";
    static constexpr auto fields =
        std::make_tuple(field("attachment_id", &S::attachment_id), field("upload_url", &S::upload_url));
};

template <>
struct Record<domain::support::CalibrationStage> {
    using S = domain::support::CalibrationStage;
    static constexpr std::string_view name = "CalibrationStage";
    static constexpr auto fields =
        std::make_tuple(field("stage", &S::stage), field("label", &S::label), field("backend", &S::backend),
                        field("workers", &S::workers), field("note", &S::note), field("limit", &S::limit));
};

template <>
struct Record<domain::support::DiagnosticsCalibration> {
    using S = domain::support::DiagnosticsCalibration;
    static constexpr std::string_view name = "DiagnosticsCalibration";
    static constexpr auto fields = std::make_tuple(field("measured_at", &S::measured_at), field("error", &S::error),
                                                   field("fingerprint", &S::fingerprint),
                                                   field("stages", &S::stages));
};

template <>
struct Record<domain::support::EnvOverride> {
    static constexpr std::string_view name = "EnvOverride";
    static constexpr auto fields = std::make_tuple(field("name", &domain::support::EnvOverride::name),
                                                   field("value", &domain::support::EnvOverride::value));
};

template <>
struct Record<domain::support::Diagnostics> {
    using S = domain::support::Diagnostics;
    static constexpr std::string_view name = "Diagnostics";
    static constexpr auto fields = std::make_tuple(
        field("app_version", &S::app_version), field("platform", &S::platform), field("os", &S::os),
        field("arch", &S::arch), field("debug_build", &S::debug_build), field("logical_cores", &S::logical_cores),
        field("cpu_budget", &S::cpu_budget), field("encoder", &S::encoder),
        field("hardware_encoder", &S::hardware_encoder), field("gpu_scale", &S::gpu_scale),
        field("tonemap", &S::tonemap), field("inference_device", &S::inference_device),
        field("calibration", &S::calibration), field("env_overrides", &S::env_overrides),
        field("openai_key_set", &S::openai_key_set), field("recent_errors", &S::recent_errors));
};

}  // namespace vorlane::json
