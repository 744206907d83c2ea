// The run of one job on its worker thread, the closing notification, and the
// read-only pipeline commands.

#include <chrono>
#include <cstdio>

#include "router/thread_start.h"
#include "commands/pipeline.h"
#include "config/cancel.h"
#include "config/process.h"
#include "base/text.h"
#include "events/notify.h"
#include "pipeline/executor/executor.h"
#include "store/clip.h"
#include "store/job.h"
#include "store/stage_timing.h"
#include "store/video.h"

namespace vorlane::commands::pipeline {

using ::vorlane::pipeline::Stage;

namespace {

void warn(std::string_view what, const Error& e) {
    std::fprintf(stderr, "pipeline: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 e.technical_text().c_str());
}

events::pipeline::PipelineProgress event(std::string_view job_id, const Stage& stage, std::string_view label,
                                         std::uint64_t index, std::uint64_t total, double progress,
                                         std::string_view status) {
    return events::pipeline::PipelineProgress{.job_id = std::string(job_id),
                                              .stage = std::string(stage.id),
                                              .stage_label = std::string(label),
                                              .stage_index = index,
                                              .total_stages = total,
                                              .progress = progress,
                                              .status = std::string(status),
                                              .error = std::nullopt};
}

// The steady clock measures the length and is not moved by changes to the system time; the text is
// the wall-clock start kept for the stored row.
struct Timing {
    std::chrono::steady_clock::time_point start;
    std::string started_at;
};

std::int64_t elapsed_ms(const Timing& t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.start).count();
}

}  // namespace

// The order matters here: the stages run, the server stops, the slot is released, then the outcome
// is stored. A failed database write in these steps is printed and does not change the outcome.
// The stage list must not be empty, since its last entry and the entry at current are read without
// a check.
void run_job(const events::AppHandle& app, db::Db& db, const domain::Job& job, const std::vector<Stage>& stages,
             const RunDirs& dirs, const Workers& workers, const std::function<void()>& release_slot,
             const std::function<void()>& outcome_recorded) {
    const auto recorded = [&] {
        if (outcome_recorded) outcome_recorded();
    };
    const std::uint64_t n = stages.size();
    SharedLlmHandle shared_llm;
    if (job.pipeline_config && workers.shared_llm) shared_llm = workers.shared_llm(*job.pipeline_config);

    // Index of the stage that started last; the failure branch takes the failed stage from here.
    std::uint64_t current = 0;
    // Reset when a stage starts and read when it ends, to store its timing as "skipped" or
    // "completed".
    bool skipped = false;
    std::optional<Timing> timing;
    Result<void> result;
    {
        // The runner holds its own copy of the shared handle, and the enclosing scope destroys it
        // first. Otherwise the reset below would leave a reference behind and the server would run
        // on.
        const StageRunner runner(app, db, job, dirs, n, workers, shared_llm);
        result = ::vorlane::pipeline::executor::run(
            stages, 0, skipped, runner, [&](const ::vorlane::pipeline::executor::Notice<Stage>& notice) {
                const Stage& s = notice.stage;
                const std::uint64_t i = notice.index;
                // For the third of four stages i is 2, so the share is 0.5 here and 0.75 at the
                // stage's end.
                const double share_before = static_cast<double>(i) / static_cast<double>(n);
                if (!notice.after) {
                    current = i;
                    skipped = false;
                    timing = Timing{std::chrono::steady_clock::now(), now_ts()};
                    if (auto r = store::job::mark_running(db, job.id, s.id, share_before); !r)
                        warn("failed to persist progress", r.error());
                    events::pipeline::emit_progress(app, event(job.id, s, s.label, i, n, share_before, "running"));
                    return;
                }
                if (timing) {
                    // Emptying timing marks the stage as recorded, so the failure branch cannot
                    // store it a second time as failed.
                    const Timing t = *std::exchange(timing, std::nullopt);
                    if (auto r = store::stage_timing::record(db, job.id, s.id, skipped ? "skipped" : "completed",
                                                             elapsed_ms(t), t.started_at, now_ts());
                        !r)
                        warn("failed to record stage timing", r.error());
                }
                const double share_after = static_cast<double>(i + 1) / static_cast<double>(n);
                if (auto r = store::job::set_progress(db, job.id, s.id, share_after); !r)
                    warn("failed to persist progress", r.error());
                // The status is still "running" after the last stage; "completed" is sent further
                // down, after the write of the job's outcome.
                events::pipeline::emit_progress(app, event(job.id, s, s.label, i, n, share_after, "running"));
            });
    }
    // The job's language-model server stops before anything else happens.
    shared_llm.reset();
    // Read before the slot is given back: after that another job may claim it, and the flag would
    // no longer speak for this one.
    const bool cancelled = config::cancel::requested();
    release_slot();

    // Tested ahead of the other branches, so stages broken off by the exit are not stored as
    // cancelled or failed. The recorded callback is left out too, as no outcome has been written.
    if (config::process::GUARD().shutting_down()) return;  // start-up pauses the job
    // A cancel wins over the result, even if the last stage had just succeeded. It ends without a
    // progress event or a notification.
    if (cancelled) {
        if (auto r = store::job::cancel(db, job.id); !r) warn("failed to mark cancelled", r.error());
        recorded();
        return;
    }
    if (result) {
        if (auto r = store::job::mark_completed(db, job.id); !r) warn("failed to mark completed", r.error());
        recorded();
        const Stage& last = stages.back();
        // The index n is one past the last stage: with four stages the page gets index 4 of 4 at
        // progress 1.0.
        events::pipeline::emit_progress(app, event(job.id, last, "Done", n, n, 1.0, "completed"));
        notify_job_done(app, db, job.video_id, job.id, job.kind, Outcome{});
        return;
    }
    const Error& failure = result.error();
    const UserMessage message = failure.for_user();
    // If nothing has started yet, current is still 0 and the failure is put down to the first
    // stage.
    const Stage& stage = stages[current];
    // The failed stage's timing is stored before the job reads as failed, so
    // whoever sees the failure also finds the stage it failed in.
    if (timing) {
        const Timing t = *std::exchange(timing, std::nullopt);
        if (auto r = store::stage_timing::record(db, job.id, stage.id, "failed", elapsed_ms(t), t.started_at, now_ts()); !r)
            warn("failed to record failed stage timing", r.error());
    }
    if (auto r = store::job::mark_failed(db, job.id, StoredError::message(message)); !r)
        warn("failed to mark failed", r.error());
    recorded();
    // Progress goes back to where the failed stage began: a failure in the third of four stages
    // reports 0.5.
    auto payload = event(job.id, stage, stage.label, current, n, static_cast<double>(current) / static_cast<double>(n),
                         "failed");
    payload.error = Shown{message.msg.render(i18n::current_locale()), message.support};
    events::pipeline::emit_progress(app, payload);
    notify_job_done(app, db, job.video_id, job.id, job.kind,
                    Outcome{.success = false, .failed_stage = std::string(stage.id), .message = message});
}

// A lookup that fails here only makes the text plainer: without a title the video gets a general
// name, and a failed count reads as zero clips.
void notify_job_done(const events::AppHandle& app, db::Db& db, std::string_view video_id, std::string_view job_id,
                     domain::JobKind kind, const Outcome& outcome) {
    std::optional<std::string> title;
    if (auto video = store::video::get(db, video_id); video) title = video->title;
    const bool clip_job = kind != domain::JobKind::Transcribe;
    std::uint32_t count = 0;
    if (clip_job)
        if (auto c = store::clip::count_for_job(db, job_id); c) count = *c;

    const i18n::Locale locale = i18n::current_locale();
    std::string name;
    const std::string_view trimmed = title ? text::trim(*title) : std::string_view();
    // A title made of blanks counts as none. A long one is cut to 48 characters, the ellipsis
    // included.
    if (!trimmed.empty())
        name = i18n::Msg("notify.videoName").with("title", truncate(trimmed, 48)).render(locale);
    else
        name = i18n::Msg("notify.yourVideo").render(locale);

    std::string head;
    std::string body;
    if (outcome.success) {
        if (!clip_job) {
            head = i18n::Msg("notify.transcript.ready.title").render(locale);
            body = i18n::Msg("notify.transcript.ready.body").with("name", name).render(locale);
        } else {
            head = i18n::Msg(kind == domain::JobKind::GetClips ? "notify.clips.ready.title" : "notify.rerun.ready.title")
                       .render(locale);
            // Success without clips has its own text, so the message does not announce 0 clips.
            body = count > 0 ? i18n::Msg("notify.clips.made.body").with("count", count).with("name", name).render(locale)
                             : i18n::Msg("notify.clips.none.body").with("name", name).render(locale);
        }
    } else {
        head = i18n::Msg(kind == domain::JobKind::GetClips        ? "notify.clips.failed.title"
                         : kind == domain::JobKind::RerunGetClips ? "notify.rerun.failed.title"
                                                                  : "notify.transcript.failed.title")
                   .render(locale);
        std::string stage_name;
        bool known = false;
        // Only ids listed in kStageIds are turned into a message key; another id falls back to
        // stage_label instead of asking for a text that may not exist.
        for (std::string_view id : ::vorlane::pipeline::kStageIds) known = known || id == outcome.failed_stage;
        if (known)
            stage_name = i18n::Msg("notify.stage." + outcome.failed_stage).render(locale);
        else
            stage_name = std::string(::vorlane::pipeline::stage_label(outcome.failed_stage));
        // Kept in a variable because trim gives a view into it, which truncate reads on the next
        // line.
        const std::string rendered = outcome.message.msg.render(locale);
        const std::string message = truncate(text::trim(rendered), 140);
        body = i18n::Msg("notify.failed.body")
                   .with("name", name)
                   .with("stage", stage_name)
                   .with("message", message)
                   .render(locale);
        if (outcome.message.support)
            body += " " + i18n::Msg("notify.supportEmail").with("email", kSupportEmail).render(locale);
    }
    events::notify::notify(app, head, body);
}

Result<void> start_pipeline(const events::AppHandle& app, db::Db& db, const fs::path& data_dir, std::string_view job_id,
                            const Workers& workers) {
    // Tells two failures apart: one before the row was changed, which leaves the row alone, and
    // one after it, which has to be undone below.
    bool marked = false;
    auto started = router::start_guarded(
        router::rules::start_pipeline(job_id), [&](router::ThreadGuards&) -> Result<std::optional<router::ThreadWork>> {
            // TRY returns from the lambda, so an unknown job or a failed stage listing ends the
            // start before the row is touched.
            domain::Job job = TRY(store::job::get(db, job_id));
            auto listed = TRY(::vorlane::pipeline::stages_for_job(job.kind, job.pipeline_config));
            if (listed.empty()) return unexpected(Error::internal("job has no stages"));
            const RunDirs dirs = RunDirs::under(data_dir);
            // Written here although run_job marks each stage too, so the row already reads as
            // running when this call returns, before the thread has reached its first stage.
            TRY(store::job::mark_running(db, job.id, listed.front().id, 0.0));
            marked = true;
            // The thread holds copies of everything it reads; the workers
            // table lives as long as the process.
            return router::ThreadWork([app, &db, job = std::move(job), stages = std::move(listed), dirs,
                                    &workers](router::ThreadGuards& guards) {
                // The job stays registered as running until its outcome is
                // in its row: a second start in between would see its own
                // "running" overwritten.
                run_job(
                    app, db, job, stages, dirs, workers, [&guards] { guards.release_slot(); },
                    [&guards] { guards.release_running_id(); });
            });
        });
    // The thread did not start: the slot is free again, and the job must
    // not stay "running" with no worker behind it.
    if (!started && marked)
        if (auto r = store::job::mark_failed(db, job_id, StoredError::message(started.error().for_user())); !r)
            warn("failed to mark failed", r.error());
    return started;
}

Result<std::optional<domain::Job>> get_running_job(db::Db& db) {
    const auto holder = config::cancel::active();
    if (!holder) return std::nullopt;
    const auto key = config::cancel::SlotKey::parse(*holder);
    // The slot can be held by work that is not a job; its key is then of another kind and there is
    // no row to look up.
    if (key.kind != config::cancel::SlotKey::Kind::Job) return std::nullopt;
    auto job = store::job::get(db, key.id);
    if (job) return std::optional<domain::Job>(std::move(*job));
    // The slot is held by a task under a key that is no job id.
    if (job.error().is(Error::Kind::Db) && job.error().db_error() && job.error().db_error()->kind == DbError::Kind::NoRows)
        return std::nullopt;
    // Other errors are passed on, so a failed read is not mistaken for a free slot.
    return unexpected(std::move(job).error());
}

Result<std::vector<PipelineStage>> get_pipeline_stages(db::Db& db, std::string_view job_id) {
    const domain::Job job = TRY(store::job::get(db, job_id));
    // The same call with the same inputs as in start_pipeline, so the page's list matches the
    // stages of a run and their order.
    const auto stages = TRY(::vorlane::pipeline::stages_for_job(job.kind, job.pipeline_config));
    std::vector<PipelineStage> out;
    for (const Stage& s : stages) out.push_back(PipelineStage{std::string(s.id), std::string(s.label)});
    return out;
}

}  // namespace vorlane::commands::pipeline
