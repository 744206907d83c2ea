/*
 * Creates, reruns, reads and deletes clip jobs as rows of the job table, and removes the files of
 * a deleted one. Creating a job or a rerun first makes sure that no run slot is held, then takes
 * the database lock, writes the settings as JSON text and answers with the row read back. Nothing
 * here starts the work of a job. Deleting reads the job and its clips, removes the row and touches
 * the disk last, so a refusal or a failed delete leaves the files in place.
 */
#include "commands/job.h"

#include <system_error>

#include "commands/job_settings.h"

#include "config/artifacts.h"
#include "config/cancel.h"
#include "config/ids.h"
#include "config/user_path.h"
#include "db/ids.h"
#include "store/clip.h"
#include "store/job.h"
#include "store/video.h"

namespace vorlane::commands::job {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInsertJob = "INSERT INTO job (id, video_id, kind, pipeline_config) VALUES (?1, ?2, ?3, ?4)";

// Only asks whether a slot is held and claims none itself, so a job that was just created does not
// block the next one.
Result<void> refuse_when_busy() {
    if (config::cancel::active()) return unexpected(Error::busy(i18n::Msg("error.busy.anotherJob")));
    return {};
}

Result<std::string> config_json(const domain::PipelineConfig& config) {
    try {
        return json::write(config);
    } catch (const std::exception& e) {
        return unexpected(Error::json(e.what()));
    }
}

db::Value text_or_null(const std::string& text) {
    if (text.empty()) return {};
    return text;
}

Result<void> insert_video(db::Conn& conn, const std::string& id, const domain::VideoSourceInput& input) {
    if (const auto* file = std::get_if<domain::VideoSourceInput::File>(&input.source)) {
        // The path is checked before the insert, so a refused file leaves no video row.
        TRY(config::user_path::read(file->path));
        // A file is its own local copy: ?3 is bound once and fills both source_path and
        // local_path.
        TRY(conn.execute("INSERT INTO video (id, title, source_type, source_id, source_path, local_path, "
                         "duration_secs, width, height, fps, file_size_bytes, thumbnail_path) "
                         "VALUES (?1, ?2, 'file', NULL, ?3, ?3, ?4, ?5, ?6, ?7, ?8, NULL)",
                         {id, file->file_name, file->path, file->duration_secs, file->width, file->height, file->fps,
                          file->file_size_bytes}));
        return {};
    }
    const auto& url = std::get<domain::VideoSourceInput::Url>(input.source);
    // A link has no file yet, so local_path and file_size_bytes start as NULL; an empty thumbnail
    // link becomes NULL too.
    TRY(conn.execute("INSERT INTO video (id, title, source_type, source_id, source_path, local_path, "
                     "duration_secs, width, height, fps, file_size_bytes, thumbnail_path) "
                     "VALUES (?1, ?2, 'url', ?3, ?4, NULL, ?5, ?6, ?7, ?8, NULL, ?9)",
                     {id, url.title, url.extractor, url.url, url.duration_secs, url.width, url.height, url.fps,
                      text_or_null(url.thumbnail_url)}));
    return {};
}

}  // namespace

Result<domain::Job> create_job(db::Db& db, const domain::CreateJobInput& input) {
    TRY(refuse_when_busy());
    db::Conn conn = db.lock();
    const std::string video_id = db::new_id();
    const std::string job_id = db::new_id();
    // The settings are turned into text before the transaction opens, so a failure here has
    // nothing to undo.
    const std::string config = TRY(config_json(input.pipeline_config));
    return db::in_transaction(conn, [&]() -> Result<domain::Job> {
        TRY(insert_video(conn, video_id, input.source));
        TRY(conn.execute(kInsertJob, {job_id, video_id, "get-clips", config}));
        return store::job::read_job(conn, job_id);
    });
}

Result<domain::Job> create_rerun_job(db::Db& db, std::string_view video_id, domain::PipelineConfig config) {
    TRY(refuse_when_busy());
    std::optional<domain::Job> prior;
    {
        // The lock lasts only for this block: store::video::get below is given the Db itself, not
        // this connection.
        db::Conn conn = db.lock();
        // Equal created_at values are settled by the higher id, so the pick does not vary between
        // calls.
        const auto row = TRY(conn.query_optional(
            "SELECT " + std::string(store::job::kColumns) + " FROM job WHERE video_id = ?1 AND kind IN " +
                std::string(store::job::kClipKinds) + " ORDER BY created_at DESC, id DESC LIMIT 1",
            {video_id}, store::job::read_row));
        if (row) prior = TRY(store::job::build_job(*row));
    }
    if (!prior) return unexpected(Error::not_found("no prior clip job for video: " + std::string(video_id)));
    if (!prior->pipeline_config)
        return unexpected(Error::internal("clip job " + prior->id + " has no pipeline config"));
    // The page sends the earlier job's range back; any other must at least
    // fit the video, though the earlier one is what the rerun takes.
    if (config.range != prior->pipeline_config->range) {
        const domain::Video video = TRY(store::video::get(db, video_id));
        TRY(job_settings::check_range(config.range, video.duration_secs));
    }
    // For example, with [60, 600] stored and [0, 300] sent for a video of 1200 seconds, the sent
    // range passes the check and the new job still gets [60, 600].
    config.range = prior->pipeline_config->range;

    db::Conn conn = db.lock();
    const std::string job_id = db::new_id();
    const std::string text = TRY(config_json(config));
    TRY(conn.execute(kInsertJob, {job_id, video_id, "rerun-get-clips", text}));
    return store::job::read_job(conn, job_id);
}

Result<void> delete_job(db::Db& db, const fs::path& data_dir, std::string_view job_id) {
    if (config::cancel::is_running(config::cancel::SlotKey::job(job_id).text()))
        return unexpected(Error::invalid_input(i18n::Msg("error.busy.runProcessing")));
    // Both are read before the delete: the clip rows go with the job, and their ids are needed for
    // the file names afterwards.
    const domain::Job job = TRY(store::job::get(db, job_id));
    const auto clips = TRY(store::clip::list_for_job(db, job_id));
    // An export renders one of this job's clips: its files must stay until it ends.
    for (const auto& clip : clips)
        if (config::cancel::is_running(config::cancel::SlotKey::export_clip(clip.id).text()))
            return unexpected(Error::invalid_input(i18n::Msg("error.busy.runProcessing")));
    {
        db::Conn conn = db.lock();
        const auto removed = TRY(conn.execute("DELETE FROM job WHERE id = ?1", {job_id}));
        if (removed == 0) return unexpected(Error::not_found("Job not found: " + std::string(job_id)));
    }
    const auto video = config::ids::VideoId::parse(job.video_id);
    const auto checked_job = config::ids::JobId::parse(job_id);
    if (!video || !checked_job) return {};  // no folder can belong to ids that are no UUIDs
    for (const auto& clip : clips) {
        if (!config::ids::is_uuid(clip.id)) continue;
        std::error_code ec;
        // The outcome is not looked at: a clip that was never rendered has no file, and that must
        // not stop the rest.
        fs::remove(data_dir / "clips" / video->str() / (clip.id + ".mp4"), ec);
    }
    const fs::path dir = config::artifacts::job_dir(*video, *checked_job);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(Error::io(ec, dir.string()));
    return {};
}

Result<domain::Job> get_job(db::Db& db, std::string_view job_id) { return store::job::get(db, job_id); }

}  // namespace vorlane::commands::job
