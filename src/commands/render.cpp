/*
 * Renders a job's stored clips: run picks those that still need a file, gathers what they have in
 * common into one Shared value, and lets parallel workers call render_clip on each. render_clip
 * builds a plan from the clip and the shared data, stores it, then passes plan and inputs to
 * pr::run::render_to. The resolve functions look up music, b-roll and the watermark beforehand and
 * leave out what can't be used, so a missing asset doesn't stop the stage. Order matters: the
 * output size must be settled before the watermark is resolved, and output paths are recorded
 * after the workers are done.
 */
#include "commands/render.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "base/text.h"
#include "clients/ffmpeg/parse.h"
#include "clients/ffmpeg/text.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "encoder/encoder.h"
#include "events/notify.h"
#include "i18n/msg.h"
#include "config/ids.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "domain/peaks.h"
#include "domain/person_paths.h"
#include "domain/shots.h"
#include "domain/transcript.h"
#include "pipeline/captions/export.h"
#include "pipeline/music/music.h"
#include "pipeline/parallel/parallel.h"
#include "pipeline/peaks/peaks.h"
#include "pipeline/plan/build.h"
#include "pipeline/plan/speaker.h"
#include "pipeline/render/graph.h"
#include "pipeline/watermark/watermark.h"
#include "store/asset.h"
#include "store/clip.h"

namespace vorlane::commands::render {
namespace {

namespace artifacts = config::artifacts;
namespace pr = ::vorlane::pipeline::render;
namespace pp = ::vorlane::pipeline::plan;
using artifacts::ArtifactKind;
using ::vorlane::pipeline::master::Master;

// Guards song_levels. It is held for a lookup or a store and not while ffmpeg runs, so a slow
// measurement doesn't hold up other callers.
std::mutex song_lock;
std::map<std::string, double> song_levels;  // measured levels by path; failures are not kept

// Folds a failed read into "absent", so a clip renders without an analysis that can't be read. run
// reads the peaks summary through artifacts::read_json itself, because there an error has to end
// the stage.
template <class T>
std::optional<T> read_artifact(const config::ids::VideoId& video, ArtifactKind kind) {
    auto read = artifacts::read_json<T>(video, kind);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The library row's muted flag; true when the row cannot be read.
bool muted_flag(db::Db& db, const std::string& id) {
    db::Conn conn = db.lock();
    auto muted = conn.query_row("SELECT muted FROM asset WHERE id = ?1", {id},
                                [](const db::Row& row) { return row.get<bool>(0); });
    return muted ? *muted : true;
}

bool file_exists(const std::string& path) {
    // The error_code overload doesn't throw; when the check itself fails, the file counts as
    // absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

// Everything the clips of one stage run share; read-only while they render.
struct Shared {
    std::vector<domain::peaks::SilenceSpan> silences;
    // Source size as probed from the proxy; both stay 0 when the probe fails.
    std::uint32_t src_w = 0;
    std::uint32_t src_h = 0;
    double fps = 30;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    // Keyed by asset id; an id whose file wasn't found has no entry, and its clip renders without
    // the song.
    std::map<std::string, ResolvedMusic> music;
    // Loaded only when some clip has a usable song, since its one use is to measure the speech
    // level that the music gain is set against.
    std::optional<::vorlane::pipeline::peaks::Envelope> envelope;
    double bed_db = 18;
    std::map<std::string, pp::ResolvedBroll> broll;
    std::optional<domain::faces::FaceAnalysis> faces;
    std::optional<domain::active_speaker::SpeakerAnalysis> speaker;
    std::vector<std::int64_t> scene_cuts;
    std::optional<domain::transcript::Transcript> transcript;
    // Set only when captions are enabled; it can be set and still have no bytes, in which case run
    // tells the user.
    std::optional<::vorlane::pipeline::captions::export_::OverlayFont> caption_font;
    std::optional<::vorlane::pipeline::watermark::ResolvedWatermark> watermark;
    // Its presence also decides the recorded quality: FullHd with a master, Hd without.
    std::optional<Master> master;
    clients::ffmpeg::Encoder encoder = clients::ffmpeg::Encoder::Libx264;
    fs::path proxy;
    fs::path out_dir;
};

// Runs on several workers at once, so it treats the shared data as read-only and writes just its
// own clip's row, output file and scratch folder.
Result<void> render_clip(db::Db& db, const domain::Clip& clip, const Shared& s, const domain::PipelineConfig& config) {
    const std::int64_t start = domain::clip_start_ms(clip);
    const std::int64_t end = domain::clip_end_ms(clip);
    std::vector<domain::faces::PersonPath> paths;
    std::vector<domain::active_speaker::SpeakerTurn> turns;
    // Without a face analysis both paths and turns stay empty, and a speaker analysis goes unused,
    // because it only refines the timeline built from faces.
    if (s.faces) {
        paths = domain::faces::person_paths(s.faces->tracks, start, end, s.scene_cuts,
                                            domain::faces::gap_limit_ms(s.faces->sample_fps));
        // The timeline covers the clip from first start to last end as one range, not segment by
        // segment.
        const std::vector<domain::TimeRange> whole{{start, end}};
        turns = pp::speaker::subject_timeline(whole, *s.faces, s.speaker ? &*s.speaker : nullptr);
    }
    pp::PlanInputs inputs;
    inputs.layout = config.layout;
    inputs.captions = config.captions;
    inputs.branding = config.branding;
    inputs.silences = s.silences;
    inputs.paths = paths;
    inputs.turns = turns;
    // The plan inputs point into the shared data here and for the transcript, so that data must
    // stay alive and unchanged while the plan is built.
    inputs.broll = &s.broll;
    inputs.src_w = s.src_w;
    inputs.src_h = s.src_h;
    inputs.out_w = s.out_w;
    inputs.out_h = s.out_h;
    inputs.transcript = s.transcript ? &*s.transcript : nullptr;
    inputs.fps = s.fps;
    const auto plan = pp::build(clip, inputs);
    if (!plan) return unexpected(Error::render("clip " + clip.id + " has zero duration"));
    // Stored before rendering, so the row keeps the plan even if the render below fails.
    TRY(store::clip::set_plan(db, clip.id, *plan));

    pr::run::Inputs in;
    if (s.envelope) {
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        // Speech is measured over the segments the clip keeps, so loud or quiet passages that were
        // cut out don't shift the music gain.
        for (const auto& r : clip.segments) ranges.emplace_back(r.start_ms, r.end_ms);
        in.speech_db = ::vorlane::pipeline::music::speech_rms_db(s.envelope->db, s.envelope->window_ms, ranges);
    }
    in.source = s.proxy.string();
    if (clip.edit.music_asset_id) {
        if (const auto it = s.music.find(*clip.edit.music_asset_id); it != s.music.end())
            in.music.push_back({it->first, it->second.path,
                                ::vorlane::pipeline::music::gain_db(in.speech_db, s.bed_db, it->second.song_db)});
    }
    if (s.watermark) in.watermarks.push_back(*s.watermark);
    if (s.master)
        in.master = pr::run::MasterInput{s.master->path,      s.master->width,           s.master->height,
                                         s.master->offset_s,  s.master->section_start_s, s.master->fps_filter};
    in.caption_font = s.caption_font;
    // Passes the b-roll of all clips in the run, not just this one's; entries are found by asset
    // id.
    for (const auto& [id, b] : s.broll) {
        in.broll[id] = pr::BrollInput{b.path, b.kind == pp::BrollKind::StillImage, b.has_sound};
        // An insert without a level is one that is muted, has no sound or couldn't be measured.
        if (b.song_db) in.broll_levels[id] = *b.song_db;
    }
    in.preview_w = s.src_w;
    in.preview_h = s.src_h;
    in.fps = s.fps;
    in.out_w = s.out_w;
    in.out_h = s.out_h;
    in.encoder = s.encoder;

    const fs::path final_path = pr::run::output_path(s.out_dir, clip.id);
    // One dot-named folder per clip, such as ".a1" for clip "a1", keeps parallel renders from
    // touching each other's working files.
    const fs::path scratch = s.out_dir / ("." + clip.id);
    // The per-clip progress is discarded; the stage reports through the sink that run gives to
    // map_ordered.
    auto result = pr::run::render_to(*plan, in, final_path, scratch, [](double) {});
    std::error_code ignored;
    // Runs before the result is checked, so a failed render is cleaned up too. An error in the
    // cleanup must not hide the render's own result.
    fs::remove_all(scratch, ignored);
    if (!result) return result;
    const auto quality = s.master ? domain::Quality::FullHd : domain::Quality::Hd;
    // The clip's file exists by now, so a failure to record its quality is logged and doesn't fail
    // the clip.
    if (auto stored = store::clip::set_quality(db, clip.id, quality); !stored)
        std::fprintf(stderr, "render: couldn't record clip %s's quality: %s\n", clip.id.c_str(),
                     stored.error().technical_text().c_str());
    return {};
}

}  // namespace

fs::path clips_dir(const fs::path& data_dir, std::string_view video_id) {
    return data_dir / "clips" / std::string(video_id);
}

// The limits apply in a fixed order. With libx264, no calibration, no environment override and a
// master, 3 becomes 2; for a single clip that then becomes 1.
std::uint64_t worker_count(std::uint64_t to_render, bool master) {
    const auto encoder = vorlane::encoder::selection().encoder;
    const std::string_view name = clients::ffmpeg::encoder_name(encoder);
    std::uint64_t workers = encoder == clients::ffmpeg::Encoder::Libx264 ? 3 : 2;
    // A calibration counts only if it was made with the encoder now selected; a stored count of 0
    // is raised to 1.
    if (const auto calibrated = config::calibration::render(); calibrated && calibrated->encoder == name)
        workers = std::max<std::uint64_t>(calibrated->workers, 1);
    if (master) workers = std::min<std::uint64_t>(workers, 2);
    // Comes after the cap for a master, so the environment variable can go above 2.
    workers = ::vorlane::pipeline::parallel::workers_from_env("VORLANE_RENDER_WORKERS", workers);
    // The outer max keeps the result at 1 or more even when there is nothing to render.
    return std::max<std::uint64_t>(std::min(workers, to_render), 1);
}

std::optional<clients::ffprobe::ProxyProbe> probe_streams(const fs::path& path) {
    const auto report = clients::ffprobe::run_ffprobe(path.string());
    if (!report) return std::nullopt;
    auto probe = clients::ffprobe::parse_proxy_inputs(*report);
    if (!probe) return std::nullopt;
    return std::move(*probe);
}

std::tuple<std::uint32_t, std::uint32_t, double> probe_dims(const fs::path& path) {
    const auto probe = probe_streams(path);
    if (!probe) return {0, 0, 30};
    // A frame rate of zero or less is replaced: a probe of 1280, 720, 0 gives (1280, 720, 30).
    return {probe->width, probe->height, probe->fps > 0 ? probe->fps : 30};
}

// Runs ffmpeg's volumedetect filter with output to the null muxer, so nothing is encoded to a
// file, and picks the level out of the log on standard error. Two threads that ask for the same
// new path may both measure it; the later store replaces the earlier one.
std::optional<double> song_mean_db(const fs::path& path) {
    const std::string key = path.string();
    {
        std::lock_guard lock(song_lock);
        if (const auto it = song_levels.find(key); it != song_levels.end()) return it->second;
    }
    config::process::Command command(config::assets::bin("ffmpeg"),
                                     {"-hide_banner", "-i", clients::ffmpeg::local_path(key), "-t", "60", "-map", "0:a",
                                      "-af", "volumedetect", "-f", "null", "-"});
    command.stdout_mode = config::process::Stdio::Null;
    command.stderr_mode = config::process::Stdio::Pipe;
    auto child = config::process::GUARD().spawn(std::move(command));
    if (!child) return std::nullopt;
    // The pipe is drained before the wait, since a child that fills an unread pipe would block and
    // never exit.
    auto captured = config::process::read_outputs(*child);
    const auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    std::optional<double> level;
    const std::string err = text::lossy(captured.err);
    std::size_t from = 0;
    // Takes the log line by line and keeps the last level found. For "ab\ncd" the slices are 0 to
    // 2 and 3 to 5; then from is 6, past the size of 5, and the loop ends.
    while (from <= err.size()) {
        // find gives npos on a last line without a newline; min turns that into the end of the
        // text.
        const std::size_t nl = std::min(err.find('\n', from), err.size());
        if (auto v = clients::ffmpeg::parse_mean_volume(std::string_view(err).substr(from, nl - from))) level = v;
        from = nl + 1;
    }
    if (!level) return std::nullopt;
    std::lock_guard lock(song_lock);
    song_levels[key] = *level;
    return level;
}

std::optional<std::int64_t> song_length_ms(const fs::path& path) {
    const auto report = clients::ffprobe::run_ffprobe(path.string());
    if (!report) return std::nullopt;
    const auto meta = clients::ffprobe::parse_media(*report, path.string());
    if (!meta) return std::nullopt;
    const double ms = std::round(meta->duration_secs * 1000.0);
    // Written as a negated range so that NaN is refused as well. The upper bound keeps the cast
    // within a 64-bit integer. A length of 12.3456 s gives 12346, while 0.0004 s rounds to 0 and
    // gives none.
    if (!(ms >= 1 && ms < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

void forget_song_levels_for_testing() {
    std::lock_guard lock(song_lock);
    song_levels.clear();
}

std::map<std::string, ResolvedMusic> resolve_music(db::Db& db, const std::vector<domain::Clip>& clips) {
    std::map<std::string, ResolvedMusic> out;
    for (const auto& clip : clips) {
        const auto& id = clip.edit.music_asset_id;
        // A song used by several clips is resolved and measured once; one that wasn't found has no
        // entry, so it is looked up again for the next clip that names it.
        if (!id || out.contains(*id)) continue;
        const auto path = store::asset::resolve_path(db, *id);
        if (!path || !file_exists(*path)) continue;
        // The song is kept even if its level can't be measured; song_db is then empty and gain_db
        // has to work without it.
        out[*id] = ResolvedMusic{*path, song_mean_db(*path)};
    }
    return out;
}

std::map<std::string, pp::ResolvedBroll> resolve_broll(db::Db& db, const std::vector<domain::Clip>& clips) {
    std::map<std::string, pp::ResolvedBroll> out;
    std::set<std::string> tried;
    for (const auto& clip : clips)
        for (const auto& insert : clip.edit.broll) {
            // Failed assets are remembered too, so an unusable insert isn't looked up and probed
            // again for each clip that uses it.
            if (!tried.insert(insert.asset_id).second) continue;
            const auto media = store::asset::resolve_media(db, insert.asset_id);
            if (!media || !file_exists(media->path)) continue;
            pp::ResolvedBroll b;
            b.path = media->path;
            if (media->kind == domain::AssetKind::Image) {
                // For images the file extension decides the kind, lower-cased so that ".GIF" also
                // counts as animated. SVG files are left out.
                const std::string ext = text::to_lower(fs::path(media->path).extension().string());
                if (ext == ".svg") continue;
                b.kind = ext == ".gif" ? pp::BrollKind::AnimatedGif : pp::BrollKind::StillImage;
                b.has_sound = false;
            } else if (media->kind == domain::AssetKind::Footage) {
                const auto probe = probe_streams(media->path);
                if (!probe) continue;
                b.has_sound = !probe->audio_codec.empty();
                b.kind = pp::BrollKind::Footage;
            } else {
                continue;
            }
            // Built-in assets are muted without asking the asset table, and so their sound is
            // never measured.
            if (insert.asset_id.starts_with("builtin:")) {
                b.muted = true;
            } else {
                b.muted = muted_flag(db, insert.asset_id);
                // Measuring means an ffmpeg run, so it is done only for sound that will be heard.
                if (b.has_sound && !b.muted) b.song_db = song_mean_db(b.path);
            }
            const auto [w, h, fps] = probe_dims(b.path);
            (void)fps;
            // A failed probe reports 0 by 0; the floor of 2 keeps a zero size out of the plan.
            b.width = std::max<std::uint32_t>(w, 2);
            b.height = std::max<std::uint32_t>(h, 2);
            out.emplace(insert.asset_id, std::move(b));
        }
    return out;
}

std::optional<::vorlane::pipeline::watermark::ResolvedWatermark> resolve_watermark(
    const domain::BrandingConfig& branding, std::uint32_t out_w) {
    namespace wm = ::vorlane::pipeline::watermark;
    const auto path = wm::usable_still(branding.watermark_path);
    if (!path) return std::nullopt;
    return wm::ResolvedWatermark{*path, wm::logo_chain(branding.size, branding.opacity, out_w),
                                 wm::centred_position(branding.x, branding.y)};
}

void tell_caption_font_missing(const events::AppHandle& app, FontNoticeFor what, std::string_view family,
                               const fs::path& builtin_dir, const fs::path& user_dir) {
    std::fprintf(stderr, "render: the caption font \"%s\" is neither among the built-in fonts (%s) nor among the "
                         "user's fonts (%s); the captions use a system font\n",
                 std::string(family).c_str(), builtin_dir.c_str(), user_dir.c_str());
    const char* body = what == FontNoticeFor::Job ? "notify.captions.fontMissing.job" : "notify.captions.fontMissing.export";
    events::notify::tell(app, i18n::Msg("notify.captions.fontMissing.title"),
                         i18n::Msg(body).with("font", family).with("folder", text::lossy(builtin_dir.native())));
}

Result<std::uint32_t> run(const events::AppHandle& app, db::Db& db, const fs::path& data_dir, std::string_view video_id,
                          std::string_view job_id, const events::pipeline::StageProgress& progress, const fs::path& proxy,
                          const domain::PipelineConfig& config, const std::optional<Master>& master) {
    std::error_code ec;
    if (!fs::exists(proxy, ec)) return unexpected(Error::render("proxy video not found: " + proxy.string()));
    const auto video = TRY(config::ids::VideoId::parse(video_id));
    const auto clips = TRY(store::clip::list_for_job(db, job_id));
    if (clips.empty()) {
        progress.emit(app, 1.0);
        return 0;
    }
    Shared s;
    s.out_dir = clips_dir(data_dir, video_id);
    fs::create_directories(s.out_dir, ec);
    // Checks the error code and not the return value, because create_directories returns false for
    // a folder that already exists.
    if (ec) return unexpected(Error::io(ec, s.out_dir.string()));
    // A clip file is only ever put in place whole, so one that is there is
    // done; what unfinished attempts left beside it goes.
    std::vector<domain::Clip> to_render;
    for (const auto& clip : clips)
        if (pr::run::needs_render(s.out_dir, clip.id)) {
            artifacts::remove_leftovers(pr::run::output_path(s.out_dir, clip.id));
            to_render.push_back(clip);
        }

    if (!to_render.empty()) {
        const std::uint64_t workers = worker_count(to_render.size(), master.has_value());
        // An unreadable summary ends the stage, while an absent one just leaves the silences
        // empty.
        auto summary = TRY(artifacts::read_json<domain::peaks::PeaksSummary>(video, ArtifactKind::Peaks));
        if (summary) s.silences = std::move(summary->silence_spans);
        std::tie(s.src_w, s.src_h, s.fps) = probe_dims(proxy);
        // The size to fall back on comes from the master when there is one, else from the proxy;
        // output_dims combines it with the configured ratio.
        const auto fallback = master ? ::vorlane::pipeline::master::unframed_output(master->width, master->height)
                                     : std::pair{s.src_w, s.src_h};
        std::tie(s.out_w, s.out_h) = pr::output_dims(config.layout.ratio, fallback.first, fallback.second);
        s.music = resolve_music(db, to_render);
        if (!s.music.empty()) {
            if (auto envelope = ::vorlane::pipeline::peaks::read_artifact(artifacts::path(video, ArtifactKind::PeaksBin)))
                s.envelope = std::move(*envelope);
        }
        s.bed_db = ::vorlane::pipeline::music::bed_db();
        s.broll = resolve_broll(db, to_render);
        s.faces = read_artifact<domain::faces::FaceAnalysis>(video, ArtifactKind::Faces);
        s.speaker = read_artifact<domain::active_speaker::SpeakerAnalysis>(video, ArtifactKind::ActiveSpeaker);
        if (auto shots = read_artifact<domain::shots::ShotAnalysis>(video, ArtifactKind::Shots))
            s.scene_cuts = std::move(shots->cuts);
        if (config.captions.enabled) {
            s.transcript = read_artifact<domain::transcript::Transcript>(video, ArtifactKind::Transcript);
            const std::string& family = config.captions.style.base.font;
            s.caption_font = ::vorlane::pipeline::captions::export_::overlay_font(
                family, config.captions.style.base.weight, config::assets::fonts_dir(), data_dir / "fonts");
            // Called here, before the workers start, so the user gets one notice for the job and
            // not one per clip.
            if (!s.caption_font->bytes)
                tell_caption_font_missing(app, FontNoticeFor::Job, family, config::assets::fonts_dir(), data_dir / "fonts");
        }
        s.watermark = resolve_watermark(config.branding, s.out_w);
        s.master = master;
        s.encoder = vorlane::encoder::selection().encoder;
        s.proxy = proxy;

        const auto report = progress.sink(app);
        // The lambda captures by reference, so the shared data must be complete before this call.
        // The empty int vectors only satisfy map_ordered's result type. An error returns from run
        // here, before output paths are recorded.
        TRY(::vorlane::pipeline::parallel::map_ordered<int>(
            to_render, workers, report, [&](const domain::Clip& clip) -> Result<std::vector<int>> {
                TRY(render_clip(db, clip, s, config));
                return std::vector<int>{};
            }));
    }

    // Goes over all clips and not just those rendered now, so a file finished by an earlier run
    // that ended in an error still gets its path recorded.
    for (const auto& clip : clips) {
        const fs::path file = pr::run::output_path(s.out_dir, clip.id);
        if (!fs::exists(file, ec)) continue;
        // Writes only when the stored path is missing or different, for example after the data
        // directory has changed.
        if (!clip.output_path || *clip.output_path != file.string())
            TRY(store::clip::set_output_path(db, clip.id, file.string()));
    }
    progress.emit(app, 1.0);
    return static_cast<std::uint32_t>(to_render.size());
}

}  // namespace vorlane::commands::render
