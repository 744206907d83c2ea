#pragma once
// The run of one job: `start_pipeline` claims the run slot and starts the
// job's worker thread, which runs the job's stages in order through the stage
// runner, keeps the job row, the stage timings and the page's progress bar in
// step, and ends in one of three outcomes (completed, failed, cancelled) with
// a closing notification. A run stopped by the application's exit leaves the
// job "running"; start-up pauses it and a new start resumes it, each stage
// skipping the work whose output already exists.
//
// The stage runner reaches the work of each stage through `Workers`, a table
// of callables filled by default_workers() with the stages this build has.
// A stage without a worker fails with a clear "not available" error, so a
// job never reports success for work it did not do. Tests hand in their own
// table.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ids.h"
#include "db/db.h"
#include "domain/job.h"
#include "domain/pipeline_config.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "json/record.h"
#include "pipeline/stages/stages.h"
#include "store/transcript.h"

namespace vorlane::commands::pipeline {

namespace fs = std::filesystem;
using events::pipeline::ProgressFn;
using events::pipeline::StageProgress;

// One stage of a job as the page sees it.
struct PipelineStage {
    std::string id;
    std::string label;
    bool operator==(const PipelineStage&) const = default;
};

// The current UTC time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string now_ts();

// The text itself when it has at most `max` characters (Unicode scalar
// values); else its first max − 1 characters, trailing white space removed,
// and "…".
std::string truncate(std::string_view text, std::size_t max);

class StageRunner;

// What the three model stages of one job share (the job's language-model
// server, opened on first use and stopped when the value goes away). Opaque
// to the runner.
using SharedLlmHandle = std::shared_ptr<void>;

// The Full HD source chosen for the render: the file, and whether it was
// downloaded by this call.
struct MasterChoice {
    std::optional<fs::path> master;
    bool downloaded = false;
};

// The work behind each stage id. Empty members are stages this build cannot
// run; the runner fails them with "stage <id> is not available in this build".
struct Workers {
    std::function<Result<fs::path>(const ProgressFn&, std::string_view stem, const std::string& link, const fs::path& dir,
                                   std::optional<std::pair<double, double>> section)>
        download_proxy;
    std::function<Result<fs::path>(const ProgressFn&, std::string_view stem, const fs::path& source, const fs::path& dir,
                                   std::optional<std::pair<double, double>> section)>
        prepare_local_proxy;
    std::function<bool(const fs::path&)> proxy_is_usable;
    std::function<bool(const fs::path&)> media_is_usable;
    std::function<Result<fs::path>(const ProgressFn&, std::string_view stem, const std::string& link, const fs::path& dir)>
        download_audio;
    // Writes "<id>.audio.wav" and "<id>.peaks.wav" into the audio folder.
    std::function<Result<void>(const ProgressFn&, std::string_view video_id, const fs::path& source, const fs::path& dir)>
        extract_audio;
    // Writes peaks.bin and peaks.json from the 48 kHz WAV.
    std::function<Result<void>(const StageRunner&, const StageProgress&, const fs::path& peaks_wav)> peaks;
    // Writes transcript.json from the 16 kHz WAV and returns the transcript.
    std::function<Result<domain::transcript::Transcript>(const StageRunner&, const StageProgress&, const fs::path& speech_wav)>
        transcribe;
    // The figures of the transcript row.
    std::function<store::transcript::Figures(const domain::transcript::Transcript&)> summarize;
    // Writes diarize.json from the 16 kHz WAV.
    std::function<Result<void>(const StageRunner&, const StageProgress&, const fs::path& speech_wav)> diarize;
    // The model stages: candidates.json, editplan.json, the job's clip rows.
    std::function<Result<void>(const StageRunner&, const StageProgress&)> detect;
    std::function<Result<void>(const StageRunner&, const StageProgress&)> edit;
    std::function<Result<void>(const StageRunner&, const StageProgress&)> score;
    // The analyses over the job's ranges: true when the analysis file was
    // written, false when it already covered every range.
    std::function<Result<bool>(const StageRunner&, const StageProgress&, const fs::path& proxy)> shots;
    std::function<Result<bool>(const StageRunner&, const StageProgress&, const fs::path& proxy)> faces;
    std::function<Result<bool>(const StageRunner&, const StageProgress&, const fs::path& proxy,
                               const fs::path& speech_wav)>
        active_speaker;
    // The Full HD source; the callback (when given) receives download fractions.
    std::function<Result<MasterChoice>(const StageRunner&, const fs::path& proxy, const ProgressFn* progress)> master;
    // Renders the job's clips; the number of clips rendered.
    std::function<Result<std::uint32_t>(const StageRunner&, const StageProgress&, const fs::path& proxy,
                                        const std::optional<fs::path>& master)>
        render;
    // Opens nothing: makes the job's shared language-model holder from its
    // configuration (servers start when a stage first needs one).
    std::function<SharedLlmHandle(const domain::PipelineConfig&)> shared_llm;
};

// The stages this build can run.
Workers default_workers();

// Everything a run needs besides the job itself.
struct RunDirs {
    fs::path data_dir;
    fs::path proxies;  // cache/proxies
    fs::path media;    // cache/media
    fs::path masters;  // cache/masters
    fs::path audio;    // cache/audio

    static RunDirs under(const fs::path& data_dir);
};

// The section of a clip job: (start, length) in seconds of the part of the
// source its range selects, or none for the whole source.
std::optional<std::pair<double, double>> section_of(const std::array<double, 2>& range,
                                                    std::optional<double> duration_secs);

// Turns stage ids into work for one job (see Workers), skipping the stages
// whose output already exists, and records the artifact files each stage left.
class StageRunner {
public:
    StageRunner(events::AppHandle app, db::Db& db, const domain::Job& job, RunDirs dirs, std::uint64_t stage_count,
                const Workers& workers, SharedLlmHandle shared_llm = nullptr);

    // Runs one stage: true when it was skipped because its output exists.
    Result<bool> run(std::uint64_t index, const ::vorlane::pipeline::Stage& stage) const;
    // Stores the pointers to the stage's artifact files that exist; failures
    // are written to standard error only.
    void record_artifacts(std::string_view stage_id) const;
    // Where the transcript clock starts in the source, in milliseconds.
    Result<std::int64_t> transcript_offset_ms() const;

    const events::AppHandle& app() const { return app_; }
    db::Db& db() const { return db_; }
    const std::string& job_id() const { return job_id_; }
    const std::string& video_id() const { return video_id_; }
    // The checked ids, for paths; valid inside a stage's worker (a stage
    // runs only when both ids are UUIDs).
    const config::ids::VideoId& video() const { return *vid_; }
    const config::ids::JobId& job() const { return *jid_; }
    domain::JobKind kind() const { return kind_; }
    const std::optional<domain::PipelineConfig>& config() const { return config_; }
    const RunDirs& dirs() const { return dirs_; }
    const SharedLlmHandle& shared_llm() const { return shared_llm_; }
    fs::path speech_wav() const;
    fs::path peaks_wav() const;

private:
    Result<bool> dispatch(std::string_view id, const StageProgress& progress) const;
    Result<const domain::PipelineConfig*> need_config() const;
    Result<bool> source_prep(const StageProgress& progress) const;
    Result<bool> fetch_media(const StageProgress& progress) const;
    Result<bool> extract_audio(const StageProgress& progress) const;
    Result<bool> transcribe(const StageProgress& progress) const;
    Result<bool> diarize(const StageProgress& progress) const;
    Result<bool> fetch_master(const StageProgress& progress) const;
    Result<bool> render(const StageProgress& progress) const;

    events::AppHandle app_;
    db::Db& db_;
    std::string job_id_;
    std::string video_id_;
    Result<config::ids::VideoId> vid_;
    Result<config::ids::JobId> jid_;
    domain::JobKind kind_;
    std::optional<domain::PipelineConfig> config_;
    RunDirs dirs_;
    std::uint64_t stage_count_;
    const Workers& workers_;
    SharedLlmHandle shared_llm_;
};

// The video's proxy: its stored local path when that file exists, else
// "<video id>.mp4" in the proxies folder.
Result<fs::path> resolve_proxy(db::Db& db, std::string_view video_id, const fs::path& proxies_dir);

// How a run ended, for the closing notification.
struct Outcome {
    bool success = true;
    std::string failed_stage;  // with success false
    UserMessage message;       // with success false
};

// The closing notification of a job that ended by itself. Never fails.
void notify_job_done(const events::AppHandle& app, db::Db& db, std::string_view video_id, std::string_view job_id,
                     domain::JobKind kind, const Outcome& outcome);

// Claims the run slot for the job, marks it running at its first stage and
// starts its worker thread; returns at once. A second start for a job whose
// worker runs on is refused with "error.busy.anotherJob"; one while that
// worker is ending (cancelled, or recording the job's outcome) first waits
// for it to end (router::kEndingWait at most), so a start right after a
// cancel runs the job, and never beside the worker before it.
Result<void> start_pipeline(const events::AppHandle& app, db::Db& db, const fs::path& data_dir, std::string_view job_id,
                            const Workers& workers);

// The job's run on the calling thread, from the slot already claimed to the
// outcome (the worker thread's body; exposed for tests). `release_slot`
// gives the run slot back once the language-model server is stopped and the
// cancel flag read, before the outcome is recorded; `outcome_recorded` (when
// set) is called once the job's row holds the outcome, before the closing
// event and notification: from then on the job may be started again.
void run_job(const events::AppHandle& app, db::Db& db, const domain::Job& job,
             const std::vector<::vorlane::pipeline::Stage>& stages, const RunDirs& dirs, const Workers& workers,
             const std::function<void()>& release_slot, const std::function<void()>& outcome_recorded = {});

// The job holding the run slot, or none (free, or held by a task that is no job).
Result<std::optional<domain::Job>> get_running_job(db::Db& db);

// The stage list `start_pipeline` would run now.
Result<std::vector<PipelineStage>> get_pipeline_stages(db::Db& db, std::string_view job_id);

}  // namespace vorlane::commands::pipeline

namespace vorlane::json {
template <>
struct Record<commands::pipeline::PipelineStage> {
    using T = commands::pipeline::PipelineStage;
    static constexpr std::string_view name = "PipelineStage";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("label", &T::label));
};
}  // namespace vorlane::json
