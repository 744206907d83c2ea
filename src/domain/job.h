#pragma once
// A job is one run of the pipeline over one video. Job and StageTiming travel
// from the job store to the page and the stages (written only); JobScope is
// read from a command argument.

#include "domain/pipeline_config.h"
#include "error/stored.h"
#include "json/record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::domain {

enum class JobKind : std::uint8_t { GetClips, RerunGetClips, Transcribe };

// The coarser choice between clip jobs and transcription jobs.
enum class JobScope : std::uint8_t { Clips, Transcribe };

JobScope scope_of(JobKind kind);

struct Job {
    std::string id;
    std::string video_id;
    JobKind kind = JobKind::GetClips;
    std::optional<PipelineConfig> pipeline_config;  // none exactly for transcription jobs
    std::string status = "queued";  // queued, running, paused, completed, failed, cancelled
    std::optional<std::string> current_stage;
    double progress = 0;
    std::map<std::string, std::string> artifacts;  // name -> path below the artifacts root
    std::optional<StoredError> error_message;      // written as shown in the current language
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string updated_at;
    bool operator==(const Job&) const = default;
};

// The artifacts column: a JSON object of strings; any text that does not read
// as one gives the empty map.
std::map<std::string, std::string> parse_artifacts(std::string_view text);

struct StageTiming {
    std::string stage;
    std::string label;
    std::string status;  // "completed", "failed" or "skipped"
    std::int64_t duration_ms = 0;
    std::string started_at;  // "%Y-%m-%d %H:%M:%S%.3f", UTC
    std::string ended_at;
    bool operator==(const StageTiming&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

// Kinds and scopes by their strings; json::name_of and json::enum_from_name
// give the kind text of the job table.
template <>
struct Enum<domain::JobKind> {
    static constexpr std::pair<domain::JobKind, std::string_view> values[] = {
        {domain::JobKind::GetClips, "get-clips"},
        {domain::JobKind::RerunGetClips, "rerun-get-clips"},
        {domain::JobKind::Transcribe, "transcribe"}};
};

template <>
struct Enum<domain::JobScope> {
    static constexpr std::pair<domain::JobScope, std::string_view> values[] = {
        {domain::JobScope::Clips, "clips"}, {domain::JobScope::Transcribe, "transcribe"}};
};

// Written only; "error_message" goes out as the message shown in the current
// interface language.
template <>
struct Record<domain::Job> {
    using S = domain::Job;
    static constexpr std::string_view name = "Job";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("video_id", &S::video_id), field("kind", &S::kind),
        field("pipeline_config", &S::pipeline_config), field("status", &S::status),
        field("current_stage", &S::current_stage), field("progress", &S::progress),
        field("artifacts", &S::artifacts), field("error_message", &S::error_message),
        field("started_at", &S::started_at), field("completed_at", &S::completed_at),
        field("created_at", &S::created_at), field("updated_at", &S::updated_at));
};

template <>
struct Record<domain::StageTiming> {
    using S = domain::StageTiming;
    static constexpr std::string_view name = "StageTiming";
    static constexpr auto fields = std::make_tuple(
        field("stage", &S::stage), field("label", &S::label), field("status", &S::status),
        field("duration_ms", &S::duration_ms), field("started_at", &S::started_at), field("ended_at", &S::ended_at));
};

}  // namespace vorlane::json
