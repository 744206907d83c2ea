/*
 * Serves the page's requests about media: probing a file or a link, listing a stored video with
 * its jobs and clips, and deleting one. Each probe runs an external tool and hands its text report
 * to a parser; each stored-video request goes through the store. Deletion first asks is_busy,
 * which works out from the holder of the single run slot whether that work belongs to the video,
 * and then removes the row before the files. The command wrappers at the end parse the arguments,
 * so the plain functions above them can be called without a router.
 */
#include "commands/video.h"

#include <optional>
#include <string>
#include <vector>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "clients/ytdlp/output.h"
#include "clients/ytdlp/run.h"
#include "config/cancel.h"
#include "config/ids.h"
#include "config/storage.h"
#include "config/user_path.h"
#include "store/clip.h"
#include "store/job.h"
#include "store/video.h"

namespace vorlane::commands::video {

Result<domain::VideoMeta> probe_video(const std::string& path) {
    const std::string report = TRY(clients::ffprobe::run_ffprobe(path));
    return clients::ffprobe::parse_output(report, path);
}

Result<domain::MediaMeta> probe_media(const std::string& path) {
    const std::string report = TRY(clients::ffprobe::run_ffprobe(path));
    return clients::ffprobe::parse_media(report, path);
}

Result<domain::UrlVideoMeta> probe_url(const std::string& url) {
    // The parser runs after the retries have ended, so a report that cannot be parsed is an error
    // at once and causes no further yt-dlp run.
    const std::string report = TRY(clients::ytdlp::with_retries(clients::ytdlp::kProbePolicy, url));
    return clients::ytdlp::parse_output(report, url);
}

Result<domain::VideoDetails> get_video_details(db::Db& db, std::string_view video_id) {
    domain::VideoDetails details{.video = TRY(store::video::get(db, video_id)), .jobs = {}};
    for (domain::Job& job : TRY(store::job::list_for_video(db, video_id))) {
        // The clips are read before the job is moved into the result, because the query needs
        // job.id. One query runs per job, and an error in any of them drops the whole answer.
        std::vector<domain::Clip> clips = TRY(store::clip::list_for_job(db, job.id));
        details.jobs.push_back(domain::JobDetails{std::move(job), std::move(clips)});
    }
    return details;
}

Result<bool> is_busy(db::Db& db, std::string_view video_id) {
    using config::cancel::SlotKey;
    // No holder means that nothing runs. Otherwise the holder's text says what kind of work it is
    // and on which id: for "export:c1" the clip c1 is looked up and its video_id compared with the
    // one asked for.
    const std::optional<std::string> holder = config::cancel::active();
    if (!holder) return false;
    const SlotKey key = SlotKey::parse(*holder);
    switch (key.kind) {
        case SlotKey::Kind::EditorAnalysis: return key.id == video_id;
        case SlotKey::Kind::Export: {
            auto clip = store::clip::get(db, key.id);
            if (!clip) {
                // A clip whose row is gone can no longer be tied to this video, so it does not
                // block. Any other store error is passed on, so that a failed query is not taken
                // for an idle video.
                if (clip.error().kind() == Error::Kind::NotFound) return false;
                return unexpected(std::move(clip).error());
            }
            return clip->video_id == video_id;
        }
        case SlotKey::Kind::Job:
            for (const std::string& job_id : TRY(store::job::ids_for_video(db, video_id)))
                if (key.id == job_id) return true;
            return false;
        // These kinds of work are not matched to a video, so they do not hold up its deletion.
        case SlotKey::Kind::Calibrate:
        case SlotKey::Kind::UpdateInstall:
        case SlotKey::Kind::ClearCache: return false;
    }
    return false;
}

Result<void> purge_video(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id,
                         const i18n::Msg& refusal) {
    // Read once, before the first deletion: work started after this check is
    // not seen.
    if (TRY(is_busy(db, video_id))) return unexpected(Error::invalid_input(refusal));

    // The row goes first: if its removal fails, the files are still there for the row that
    // remains.
    if (!TRY(store::video::remove(db, video_id)))
        return unexpected(Error::not_found("Video not found: " + video_id.str()));

    return config::storage::remove_video_files(data_dir, video_id);
}

Result<void> delete_video(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id) {
    return purge_video(data_dir, db, video_id, i18n::Msg("error.busy.videoProcessing"));
}

}  // namespace vorlane::commands::video

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;
using router::Rejection;

// A probe of a local file; a file that probed successfully may be played by
// the page.
template <class Probe>
router::CommandFn file_probe(router::AppState& state, Probe probe) {
    // `state` is captured by reference and must outlive the router's commands; `probe` is copied
    // into the closure.
    return [&state, probe](const Args& a) -> Outcome {
        const std::string path = TRY(a.get<std::string>("path"));
        // A path this rule refuses returns here, before the probe is started on it.
        TRY(config::user_path::read(path));
        auto meta = probe(path);
        // This comes before the reply, which moves `meta` away. A failed probe leaves the
        // allow-list as it was.
        if (meta) state.media.allow_file(path);
        return router::reply_with(std::move(meta));
    };
}

}  // namespace

void register_video_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    router::add_async(router, pool, "probe_video", file_probe(state, video::probe_video), router::join_failure::ffprobe);
    router::add_async(router, pool, "probe_media", file_probe(state, video::probe_media), router::join_failure::ffprobe);
    router::add_async(
        router, pool, "probe_url",
        [](const Args& a) -> Outcome {
            const std::string url = TRY(a.get<std::string>("url"));
            return router::reply_with(video::probe_url(url));
        },
        router::join_failure::yt_dlp);

    router::add_sync(router, "get_video_details", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        return router::reply_with(video::get_video_details(db, video_id));
    });
    router::add_sync(router, "delete_video", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        return router::reply_with(video::delete_video(state.data_dir, db, video_id));
    });
}

}  // namespace vorlane::commands
