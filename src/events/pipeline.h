#pragma once
// The "pipeline://progress" event of a job's run, and StageProgress, the
// progress reporter that each stage of the run receives.
//
// A stage reports the share f of its own work; the page receives
// (f + stage_index) / total_stages, so the whole run climbs from 0 to 1 with
// an equal share per stage. The third stage of ten at half its work: 0.25.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::pipeline {

struct PipelineProgress {
    static constexpr std::string_view kEvent = "pipeline://progress";

    std::string job_id;
    std::string stage;
    std::string stage_label;
    std::uint64_t stage_index = 0;
    std::uint64_t total_stages = 0;
    double progress = 0.0;  // not finite (as with 0 stages): written as null
    std::string status;
    std::optional<Shown> error;
};

inline constexpr std::string_view kEvent = PipelineProgress::kEvent;

// A progress callback: takes the share of the work done, 0 to 1. Safe to call
// from several threads at once.
using ProgressFn = std::function<void(double fraction)>;

// The progress reporter of one stage of one job. Owns copies of its texts and
// never changes after construction. A keeper, when given, receives the whole
// run's progress of every report, also without a page listening (the job
// runner keeps the job's stored progress with it).
class StageProgress {
public:
    StageProgress(std::string job_id, std::string stage, std::string stage_label,
                  std::uint64_t stage_index, std::uint64_t total_stages)
        : job_id_(std::move(job_id)),
          stage_(std::move(stage)),
          stage_label_(std::move(stage_label)),
          stage_index_(stage_index),
          total_stages_(total_stages) {}

    const std::string& job_id() const { return job_id_; }
    const std::string& stage() const { return stage_; }
    const std::string& stage_label() const { return stage_label_; }
    std::uint64_t stage_index() const { return stage_index_; }
    std::uint64_t total_stages() const { return total_stages_; }

    // The same reporter handing every report's whole progress to `keeper`
    // as well, which may be called from several threads at once.
    using Keeper = std::function<void(double progress)>;
    StageProgress with_keeper(Keeper keeper) const;

    // The "running" payload for a fraction of this stage's work. The
    // fraction is not clamped.
    PipelineProgress payload(double fraction) const;

    // Emits that payload; a failure to send is dropped.
    void emit(const AppHandle& app, double fraction) const;

    // A callback that does what emit does, holding its own copies of this
    // reporter and of the handle: it may outlive both and may be handed to
    // worker threads. Every call emits one event; nothing is throttled.
    ProgressFn sink(const AppHandle& app) const;

private:
    std::string job_id_;
    std::string stage_;
    std::string stage_label_;
    std::uint64_t stage_index_;
    std::uint64_t total_stages_;
    std::shared_ptr<const Keeper> keeper_;
};

}  // namespace vorlane::events::pipeline

namespace vorlane::json {

template <>
struct Record<events::pipeline::PipelineProgress> {
    using T = events::pipeline::PipelineProgress;
    static constexpr std::string_view name = "PipelineProgress";
    static constexpr auto fields = std::make_tuple(
        field("job_id", &T::job_id),
        field("stage", &T::stage),
        field("stage_label", &T::stage_label),
        field("stage_index", &T::stage_index),
        field("total_stages", &T::total_stages),
        field("progress", &T::progress),
        field("status", &T::status),
        field("error", &T::error));
};

}  // namespace vorlane::json

namespace vorlane::events::pipeline {

// Sends a payload built by the caller (stage start and end, the run's closing
// event); a failure to send is dropped and the caller goes on.
inline void emit_progress(const AppHandle& app, const PipelineProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::pipeline
