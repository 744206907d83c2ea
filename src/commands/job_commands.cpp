/*
 * Binds command names to the functions that do the work. A handler that needs the database takes
 * it from the router's state, reads its arguments into typed values, checks settings where there
 * are any, and hands the result to reply_with; a failed TRY ends it early with that failure. The
 * job and pipeline commands are registered as sync, while storage_usage and clear_cache are given
 * to the task pool. Handlers hold the state by reference, so it must outlive the router.
 */
#include "commands/job_commands.h"

#include <variant>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "commands/job.h"
#include "commands/job_settings.h"
#include "commands/pipeline.h"
#include "commands/storage.h"
#include "config/cancel.h"
#include "config/ids.h"
#include "store/clip.h"

namespace vorlane::commands {

using router::Args;
using router::Outcome;

void register_job_commands(router::Router& router, router::TaskPool& pool, router::AppState& state, std::string_view version) {
    // One table for the life of the process: worker threads keep a reference.
    static const pipeline::Workers* const workers = new pipeline::Workers(pipeline::default_workers());

    router::add_sync(router, "create_job", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto input = TRY(a.get<domain::CreateJobInput>("input"));
        // The typed input has already lost what the reader replaced with a default, so the
        // settings are also taken as sent.
        const nlohmann::json raw = TRY(a.raw("input"));
        // The settings as sent, in the object or the positional form.
        nlohmann::json settings;
        // Both {"pipeline_config": X} and [source, X] give X. Other shapes leave null, and then
        // the checks that look at the raw settings find nothing to refuse.
        if (raw.is_object()) settings = raw.value("pipeline_config", nlohmann::json());
        else if (raw.is_array() && raw.size() > 1) settings = raw[1];
        // Both kinds of source carry a length. Zero or less counts as unknown in check_range,
        // which then tests only that the range starts at 0 or later and ends after its start.
        const double source_secs = std::visit([](const auto& source) { return source.duration_secs; }, input.source.source);
        TRY(job_settings::check(input.pipeline_config, settings));
        TRY(job_settings::check_range(input.pipeline_config.range, source_secs));
        return router::reply_with(job::create_job(db, input));
    });
    router::add_sync(router, "create_rerun_job", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        auto config = TRY(a.get<domain::PipelineConfig>("pipelineConfig"));
        const nlohmann::json raw = TRY(a.raw("pipelineConfig"));
        // The range is not checked here: it has to be compared with that of the earlier job, which
        // create_rerun_job reads.
        TRY(job_settings::check(config, raw));
        return router::reply_with(job::create_rerun_job(db, video_id, std::move(config)));
    });
    router::add_sync(router, "delete_job", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto job_id = TRY(a.get<config::ids::JobId>("jobId"));
        return router::reply_with(job::delete_job(db, state.data_dir, job_id));
    });
    router::add_sync(router, "get_job", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto job_id = TRY(a.get<config::ids::JobId>("jobId"));
        return router::reply_with(job::get_job(db, job_id));
    });
    router::add_sync(router, "get_running_job", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return router::reply_with(pipeline::get_running_job(db));
    });
    router::add_sync(router, "get_pipeline_stages", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto job_id = TRY(a.get<config::ids::JobId>("jobId"));
        return router::reply_with(pipeline::get_pipeline_stages(db, job_id));
    });
    router::add_sync(router, "get_clip", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto clip_id = TRY(a.get<config::ids::ClipId>("clipId"));
        return router::reply_with(store::clip::get(db, clip_id));
    });
    router::add_sync(router, "start_pipeline", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const auto job_id = TRY(a.get<config::ids::JobId>("jobId"));
        return router::reply_with(pipeline::start_pipeline(state.handle, db, state.data_dir, job_id, *workers));
    });

    // The usage comes as a plain value, so it is wrapped in a Result to suit reply_with.
    router::add_async(
        router, pool, "storage_usage",
        [&state](const Args&) -> Outcome { return router::reply_with(Result<storage::StorageUsage>(storage::usage(state.data_dir))); },
        router::join_failure::storage);
    router::add_async(
        router, pool, "clear_cache",
        [&state](const Args&) -> Outcome {
            // Held while clearing: a job or export that starts meanwhile is
            // refused instead of losing the files it writes.
            auto claim = config::cancel::claim(config::cancel::SlotKey::clear_cache().text());
            // The claim must stay a named variable: it lives until the lambda returns, so the slot
            // is held through the whole of the clearing.
            if (!claim) return unexpected(router::Failure(Error::busy(i18n::Msg("error.busy.somethingRunning"))));
            return router::reply_with(Result<storage::ClearedCache>(storage::clear(state.data_dir)));
        },
        router::join_failure::storage);
    // The text is copied into the handler because a string_view does not keep its source alive
    // until a later call.
    router::add_sync(router, "about_info", [version = std::string(version)](const Args&) -> Outcome {
        return router::reply_with(Result<storage::AboutInfo>(storage::about_info(version)));
    });
}

}  // namespace vorlane::commands
