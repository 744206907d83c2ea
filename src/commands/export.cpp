/*
 * Renders one clip's plan into a file the user chose, on a thread started under the export guards.
 * export_clip checks the plan and the paths, then prepare resolves what the render reads into a
 * Job that the thread keeps alive. run takes that Job through the optional Full HD fetch, the
 * render and the publishing of the temporary file, and releases the guards at the end. The media
 * probes, the fetch and the render go through the Services callbacks given at registration. A
 * cancel request is filed under the clip's slot key, and run asks about it when a step has failed.
 */
#include "commands/export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>

#include "commands/master.h"
#include "commands/music.h"
#include "commands/pipeline.h"
#include "commands/render.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "config/ids.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "config/storage.h"
#include "config/user_path.h"
#include "encoder/encoder.h"
#include "events/export.h"
#include "pipeline/captions/export.h"
#include "pipeline/master/master.h"
#include "pipeline/music/music.h"
#include "pipeline/render/graph.h"
#include "pipeline/watermark/watermark.h"
#include "router/command.h"
#include "router/inject.h"
#include "router/state.h"
#include "router/thread_start.h"
#include "store/asset.h"
#include "store/clip.h"
#include "store/job.h"

namespace vorlane::commands::export_ {

namespace {

using domain::plan::RenderPlan;
using events::export_::ExportProgress;

// The most windows check_plan accepts in one segment: six pass, seven are refused.
constexpr std::size_t kMaxWindows = 6;

Error invalid_path(std::string what, const fs::path& path) {
    return Error::io(IoKind::InvalidInput, std::move(what) + ": " + path.string());
}

// The error_code overload does not throw, so a path that cannot be examined counts as no regular
// file, just like a missing one.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The distinct b-roll assets of the plan's windows, in order of first use.
std::vector<std::string> broll_assets(const RenderPlan& plan) {
    std::vector<std::string> ids;
    // The set only detects repeats while the vector keeps the order: windows using b, a, b give b,
    // a.
    std::set<std::string> seen;
    for (const auto& segment : plan.segments)
        for (const auto& window : segment.windows)
            if (window.broll && seen.insert(window.broll->asset_id).second) ids.push_back(window.broll->asset_id);
    return ids;
}

// One unmuted window is enough to make gather_inputs measure the speech level, even for a plan
// without music.
bool has_unmuted_broll(const RenderPlan& plan) {
    for (const auto& segment : plan.segments)
        for (const auto& window : segment.windows)
            if (window.broll && !window.broll->muted) return true;
    return false;
}

// The result depends on the output width, so it must be worked out again when that width changes,
// as run does for a Full HD source. Watermarks that do not resolve are left out, so positions here
// need not match those in the plan.
std::vector<vorlane::pipeline::watermark::ResolvedWatermark> resolve_watermarks(const RenderPlan& plan, std::uint32_t out_w) {
    std::vector<vorlane::pipeline::watermark::ResolvedWatermark> out;
    for (const auto& w : plan.watermarks)
        if (auto resolved = vorlane::pipeline::watermark::resolve_plan_watermark(w, out_w)) out.push_back(std::move(*resolved));
    return out;
}

// Everything the export thread owns.
struct Job {
    events::AppHandle app;
    // Not owned: the database must stay open until the export thread ends.
    db::Db* db = nullptr;
    Services services;
    std::string clip_id;
    std::string video_id;
    RenderPlan plan;
    config::user_path::Destination output;  // checked, its folder held open for every attempt
    // Empty once the render has taken the file.
    std::optional<config::artifacts::TempFile> first;  // the first attempt's file beside the output
    // One folder per clip id, removed with its contents after the render whatever the outcome.
    fs::path work_dir;
    fs::path masters_dir;
    fs::path preview;
    bool full_hd = false;
    // The part of the video the job worked on, in seconds. Without it full_hd has no effect,
    // because the fetch needs to know which part to get.
    std::optional<std::array<double, 2>> range;
    // Filled by prepare for the preview; run replaces the output size and the logos when it finds
    // a Full HD source.
    Inputs inputs;
};

// error is given only with "failed" and quality only with "completed"; the other events leave both
// empty.
void emit(const Job& job, std::string_view stage, double fraction, std::string_view status,
          std::optional<Shown> error = std::nullopt, std::optional<std::string> quality = std::nullopt) {
    events::export_::emit_export_progress(job.app, ExportProgress{.clip_id = job.clip_id,
                                                                  .stage = std::string(stage),
                                                                  .fraction = fraction,
                                                                  .status = std::string(status),
                                                                  .error = std::move(error),
                                                                  .quality = std::move(quality)});
}

// A progress callback of one stage, throttled to whole percentages.
ProgressFn stage_progress(const Job& job, std::string_view stage) {
    // Shared, so that copies of the callback count as one. The callback also holds a reference to
    // the job and must not outlive it; run uses it only while the Job is alive.
    auto throttle = std::make_shared<PercentThrottle>();
    return [&job, stage = std::string(stage), throttle](double fraction) {
        if (throttle->pass(fraction)) emit(job, stage, fraction, "running");
    };
}

bool shutting_down() { return config::process::GUARD().shutting_down(); }

// What the render reads besides the plan and the preview: b-roll files,
// the censor sound, songs with their gain, b-roll sound levels, fonts, the
// output size and the logos. Media that cannot be resolved is left out, as
// the render stage does.
void gather_inputs(db::Db& db, const fs::path& data_dir, const Services& services, const RenderPlan& plan,
                   std::string_view video_id, Inputs& inputs) {
    // Kept beside inputs.broll because the sound pass further down needs the asset's kind and path
    // as they were resolved.
    std::map<std::string, vorlane::pipeline::plan::ResolvedBroll> broll;
    for (const std::string& id : broll_assets(plan)) {
        auto resolved = services.resolve_broll(db, id);
        if (!resolved) continue;
        inputs.broll[id] = vorlane::pipeline::render::BrollInput{
            .path = resolved->path,
            .still = resolved->kind == vorlane::pipeline::plan::BrollKind::StillImage,
            .has_audio = resolved->has_sound};
        // Moved only now, after its fields were copied into inputs.broll.
        broll.emplace(id, std::move(*resolved));
    }

    // With no spans the sound is not looked up. If it cannot be found, censor_sfx stays unset and
    // the export goes on.
    if (plan.censor && !plan.censor->spans.empty() && plan.censor->sfx_asset_id) {
        auto path = store::asset::resolve_path(db, *plan.censor->sfx_asset_id);
        if (path && regular_file(*path)) inputs.censor_sfx = *path;
    }

    // The speech level serves both the songs' gain and audible b-roll; a plan with neither skips
    // all the measuring below.
    const bool unmuted_broll = has_unmuted_broll(plan);
    if (!plan.music.empty() || unmuted_broll) {
        std::vector<domain::TimeRange> ranges;
        for (const auto& s : plan.segments) ranges.push_back({.start_ms = s.src_start_ms, .end_ms = s.src_end_ms});
        inputs.speech_db = services.speech_db_for(video_id, ranges);
        const double bed = vorlane::pipeline::music::bed_db();
        std::set<std::string> seen;
        for (const auto& track : plan.music) {
            // A song used by several tracks is measured and listed once. The id is marked before
            // the file is looked up, so a song that cannot be found is not tried again.
            if (!seen.insert(track.asset_id).second) continue;
            auto path = store::asset::resolve_path(db, track.asset_id);
            if (!path || !regular_file(*path)) continue;
            // Either level may be empty when it could not be measured; it is passed on like that,
            // and gain_db settles the gain.
            const double gain = vorlane::pipeline::music::gain_db(inputs.speech_db, bed, services.song_mean_db(*path));
            inputs.music.push_back(
                {.asset_id = track.asset_id, .path = *path, .gain_db = gain, .length_ms = services.song_length_ms(*path)});
        }
        // Held song ids until here; without the clear, a b-roll asset that is also a song would be
        // skipped.
        seen.clear();
        for (const auto& segment : plan.segments)
            for (const auto& window : segment.windows) {
                // The muted test must come before the insert. An asset muted in its first window
                // and audible in its second is then still measured, because the muted window did
                // not mark it as seen.
                if (!window.broll || window.broll->muted || !seen.insert(window.broll->asset_id).second) continue;
                const auto it = broll.find(window.broll->asset_id);
                // Stills and silent footage have no level to measure, and assets that did not
                // resolve are not in the map.
                if (it == broll.end() || it->second.kind != vorlane::pipeline::plan::BrollKind::Footage || !it->second.has_sound)
                    continue;
                if (auto level = services.song_mean_db(it->second.path)) inputs.broll_levels[it->first] = *level;
            }
    }

    const fs::path builtin_fonts = config::assets::fonts_dir();
    const fs::path user_fonts = data_dir / "fonts";
    if (plan.caption) {
        const auto& base = plan.caption->style.base;
        inputs.caption_font = vorlane::pipeline::captions::export_::overlay_font(base.font, base.weight, builtin_fonts, user_fonts);
    }
    // One entry per text, in plan order and with repeats kept, so that text_fonts lines up with
    // plan.texts by index.
    for (const auto& text : plan.texts)
        inputs.text_fonts.push_back(
            vorlane::pipeline::captions::export_::overlay_font(text.style.font, text.style.weight, builtin_fonts, user_fonts));

    // Needs preview_w and preview_h, which the caller must set first, and has to come before the
    // watermarks, which are resolved for out_w.
    std::tie(inputs.out_w, inputs.out_h) = vorlane::pipeline::render::output_dims(plan.ratio, inputs.preview_w, inputs.preview_h);
    inputs.watermarks = resolve_watermarks(plan, inputs.out_w);
}

// Runs before the export thread starts, so an error here becomes the command's reply instead of a
// progress event.
Result<std::unique_ptr<Job>> prepare(router::AppState& state, const Services& services, ExportRequest& request,
                                     config::user_path::Destination output) {
    db::Db& db = *state.db;
    const domain::Clip clip = TRY(store::clip::get(db, request.clip_id));

    auto job = std::make_unique<Job>();
    job->app = state.handle;
    job->db = &db;
    job->services = services;
    job->clip_id = request.clip_id.str();
    job->video_id = clip.video_id;
    job->work_dir = config::storage::EXPORT_TMP.path(state.data_dir) / request.clip_id.str();
    job->masters_dir = config::storage::MASTERS.path(state.data_dir);
    job->full_hd = request.full_hd;

    // A job that cannot be read, or has no configuration, only means no Full HD.
    if (auto owner = store::job::get(db, clip.job_id); owner && owner->pipeline_config)
        job->range = owner->pipeline_config->range;

    job->preview = TRY(pipeline::resolve_proxy(db, clip.video_id, config::storage::PROXIES.path(state.data_dir)));
    // Resolving the proxy gives a path; this makes sure that a file is there before it is probed.
    if (!regular_file(job->preview))
        return unexpected(Error::render("This video's preview file is missing — run Get Clips on it again first."));
    const VideoDims dims = services.probe_dims(job->preview);
    if (dims.width == 0 || dims.height == 0) return unexpected(Error::render("Couldn't read the preview video."));

    Inputs& inputs = job->inputs;
    inputs.source = job->preview.string();
    inputs.preview_w = dims.width;
    inputs.preview_h = dims.height;
    // A rate of zero, below zero, NaN or infinity becomes 30; NaN already fails the first
    // comparison.
    inputs.fps = dims.fps > 0 && std::isfinite(dims.fps) ? dims.fps : 30;
    gather_inputs(db, state.data_dir, services, request.plan, clip.video_id, inputs);
    // A caption font that came back without bytes is only reported to the user; the export goes
    // on.
    if (request.plan.caption && inputs.caption_font && !inputs.caption_font->bytes)
        render::tell_caption_font_missing(job->app, render::FontNoticeFor::Export, request.plan.caption->style.base.font,
                                          config::assets::fonts_dir(), state.data_dir / "fonts");
    // The plan leaves the request here, so whatever reads request.plan, such as gather_inputs and
    // the font notice, has to come before this line.
    job->plan = std::move(request.plan);
    job->output = std::move(output);
    // Made here, so that a place that takes no file is refused at once.
    job->first = TRY(config::user_path::new_file_beside(job->output));
    return job;
}

// The export thread. Every way out leaves one final event (none while the
// application shuts down); the guards are released by the caller's order.
void run(Job& job, router::ThreadGuards& guards) {
    // Called on both ways out of run, after the last event has been sent, so the flag and the slot
    // are still held while that event goes out.
    const auto finish = [&guards] {
        guards.release_slot();
        guards.clear_flag();
    };
    emit(job, "preparing", 0, "running");

    // Set only when the render really reads the Full HD source; it decides the quality named in
    // the completed event.
    bool from_master = false;
    if (job.full_hd && job.range) {
        emit(job, "fetching", 0, "running");
        auto master = job.services.full_hd(*job.db, job.video_id, job.preview, job.masters_dir, *job.range,
                                           stage_progress(job, "fetching"));
        if (!master) {
            // An error while a stop is wanted counts as a cancellation and ends the export. Any
            // other fetch error, or an empty result, falls through to a render from the preview.
            if (config::should_stop()) {
                if (!shutting_down()) emit(job, "fetching", 0, "cancelled");
                finish();
                return;
            }
            master.error().for_user();  // kept in the recent-errors log for support
            std::fprintf(stderr, "export: couldn't get the Full HD source (%s) — rendering HD\n",
                         master.error().technical_text().c_str());
        } else if (*master) {
            // The output size was worked out from the preview. It is set again from the Full HD
            // frame, and the logos follow because they depend on the width; fonts and sound levels
            // stay as prepare left them.
            std::tie(job.inputs.out_w, job.inputs.out_h) =
                vorlane::pipeline::render::output_dims(job.plan.ratio, (*master)->unframed_w, (*master)->unframed_h);
            job.inputs.watermarks = resolve_watermarks(job.plan, job.inputs.out_w);
            job.inputs.master = (*master)->input;
            from_master = true;
        }
    }

    emit(job, "rendering", 0, "running");
    job.inputs.encoder = vorlane::encoder::selection().encoder;
    // The first call hands over the file prepare made, later calls create a new one beside the
    // same output. The reset is needed because an optional still counts as filled after its value
    // was moved out, so a second attempt would otherwise get the emptied file.
    const auto new_file = [&job]() -> Result<config::artifacts::TempFile> {
        if (job.first) {
            config::artifacts::TempFile first = std::move(*job.first);
            job.first.reset();
            return first;
        }
        return config::user_path::new_file_beside(job.output);
    };
    auto done = job.services.render(job.plan, job.inputs, new_file, job.work_dir, stage_progress(job, "rendering"));
    // Lets go of the prepared file in case the render ended without asking for one.
    job.first.reset();
    // A finished render counts only once it is published. rendered holds the error of whichever
    // step failed, so both kinds are reported in the same way below.
    Result<void> rendered =
        done ? config::user_path::publish(*done, job.output) : Result<void>(unexpected(std::move(done).error()));

    std::error_code ignored;
    // A failure to remove the folder is ignored, since it says nothing about the exported file.
    fs::remove_all(job.work_dir, ignored);

    if (rendered) {
        // The file is already in place, so a status that cannot be stored is only logged and the
        // export still counts as completed.
        if (auto marked = store::clip::set_status_exported(*job.db, job.clip_id); !marked)
            std::fprintf(stderr, "export: failed to record exported status: %s\n",
                         marked.error().technical_text().c_str());
        // Names the source really used: an export that asked for Full HD but fell back to the
        // preview reports "hd".
        emit(job, "rendering", 1, "completed", std::nullopt, from_master ? "full_hd" : "hd");
    } else {
        // done still holds a file when the render succeeded and only the publishing failed; a
        // failed render has none to discard.
        if (done) done->discard();
        // Tested before the cancel request, so a shutdown stays silent even if the user also asked
        // to stop.
        if (shutting_down()) {
            // The application is going away: nobody listens any more.
        } else if (config::cancel::requested()) {
            emit(job, "rendering", 0, "cancelled");
        } else {
            emit(job, "rendering", 0, "failed", rendered.error().to_shown());
        }
    }
    finish();
}

}  // namespace

// Connects each service to the code the render stage, music and master modules already have; the
// lambdas only adapt arguments and results.
Services default_services() {
    return Services{
        .probe_dims =
            [](const fs::path& video) {
                const auto [width, height, fps] = render::probe_dims(video);
                return VideoDims{.width = width, .height = height, .fps = fps};
            },
        // The render stage resolves the b-roll of clips' edits; an export has
        // one asset at a time.
        .resolve_broll = [](db::Db& db, std::string_view asset_id) -> std::optional<vorlane::pipeline::plan::ResolvedBroll> {
            // render::resolve_broll works on clips, so the asset is put into a throwaway clip with
            // a single insert and then picked out of the resulting map by its id.
            domain::Clip holder;
            holder.edit.broll.push_back(domain::BrollInsert{.asset_id = std::string(asset_id)});
            auto resolved = render::resolve_broll(db, {holder});
            const auto it = resolved.find(std::string(asset_id));
            if (it == resolved.end()) return std::nullopt;
            return std::move(it->second);
        },
        .song_mean_db = render::song_mean_db,
        .song_length_ms = render::song_length_ms,
        .speech_db_for = music::speech_db_for,
        .full_hd = [](db::Db& db, std::string_view video_id, const fs::path& preview, const fs::path& masters_dir,
                      std::array<double, 2> range, const ProgressFn& progress) -> Result<std::optional<FullHd>> {
            // Passes the address of progress, a reference parameter, so the pointer is good only
            // for the length of this call.
            const master::Resolved resolved =
                TRY(master::resolve(db, video_id, preview, masters_dir, range[0], range[1], &progress));
            // Having no Full HD source is not an error: the empty value makes run render from the
            // preview.
            if (!resolved.master) return std::optional<FullHd>();
            const auto& m = *resolved.master;
            const auto [w, h] = vorlane::pipeline::master::unframed_output(m.width, m.height);
            return std::optional<FullHd>(FullHd{
                .input = {.path = m.path, .width = m.width, .height = m.height, .pts_offset = m.offset_s,
                          .seek_offset = m.section_start_s, .fps = m.fps_filter},
                .unframed_w = w,
                .unframed_h = h});
        },
        .render = vorlane::pipeline::render::run::render_into,
    };
}

bool wants_full_hd(const std::optional<std::string>& quality) { return quality && *quality == "full_hd"; }

Result<void> check_plan(const RenderPlan& plan) {
    if (plan.segments.empty()) return unexpected(Error::invalid_input(i18n::Msg("error.export.noSegments")));
    for (const auto& segment : plan.segments) {
        // The duration is tested before the windows, so a segment from 1000 to 1000 ms without
        // windows is reported as zero duration. An end before the start gives the same error.
        if (segment.src_end_ms <= segment.src_start_ms)
            return unexpected(Error::invalid_input(i18n::Msg("error.export.zeroDuration")));
        if (segment.windows.empty() || segment.windows.size() > kMaxWindows)
            return unexpected(Error::invalid_input(i18n::Msg("error.export.noWindows")));
    }
    return {};
}

Result<config::user_path::Destination> check_paths(const fs::path& output, const RenderPlan& plan) {
    // The output is opened first, so a bad output path is reported before a bad watermark.
    config::user_path::Destination destination = TRY(config::user_path::open_written(output.native()));
    for (const auto& watermark : plan.watermarks) {
        const fs::path logo(watermark.path);
        if (!logo.is_absolute()) return unexpected(invalid_path("watermark is not an absolute path", logo));
        // The rule of every file read for the user: a pipe, a device or a
        // folder is the caller's mistake, refused with a clear message. The
        // render opens the logo again by the same rule (a file swapped in
        // meanwhile is refused there).
        TRY(config::user_path::read(watermark.path));
    }
    return destination;
}

// NaN and infinity are dropped and leave last_ as it was. last_ is read and written without a
// lock, so calls on one throttle must not overlap.
bool PercentThrottle::pass(double fraction) {
    if (!std::isfinite(fraction)) return false;
    // The clamp keeps the product within long long, where the cast is defined. Truncation goes
    // towards zero: 0.427 gives 42, and both 0.005 and -0.005 give 0.
    const long long percent = static_cast<long long>(std::trunc(std::clamp(fraction, -1e9, 1e9) * 100));
    // Only an equal percentage is held back, so progress that falls, say from 80 to 10 when a
    // render starts over, is still reported.
    if (last_ == percent) return false;
    last_ = percent;
    return true;
}

Result<void> export_clip(router::AppState& state, const Services& services, ExportRequest request) {
    const std::string clip_id = request.clip_id.str();
    // The checks and prepare run inside the guarded setup, so a busy export is refused before a
    // path is opened or a file created.
    return router::start_guarded(
        router::rules::export_clip(state.exporting, clip_id),
        [&](router::ThreadGuards&) -> Result<std::optional<router::ThreadWork>> {
            TRY(check_plan(request.plan));
            config::user_path::Destination output = TRY(check_paths(request.output, request.plan));
            // Shared ownership lets the work be copied and keeps the Job at one address, which the
            // progress callbacks' reference to it depends on.
            std::shared_ptr<Job> job = TRY(prepare(state, services, request, std::move(output)));
            return router::ThreadWork([job](router::ThreadGuards& guards) { run(*job, guards); });
        });
}

void cancel_export(std::string_view clip_id) {
    // The key must be built in the same way as the one the export's slot is held under, or the
    // request would reach no export. This only asks: run reports the cancellation once the fetch
    // or the render has returned an error.
    config::cancel::request(config::cancel::SlotKey::export_clip(clip_id).text());
}

}  // namespace vorlane::commands::export_

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;

}  // namespace

void register_export_commands(router::Router& router, router::AppState& state) {
    register_export_commands(router, state, export_::default_services());
}

void register_export_commands(router::Router& router, router::AppState& state, export_::Services services) {
    // The services move into the handler and live as long as it does, while state is held by
    // reference and must outlive it.
    router::add_sync(router, "export_clip", [&state, services = std::move(services)](const Args& a) -> Outcome {
        // Only the error matters here; prepare takes the database from state.db itself.
        TRY(inject_db(state, a));
        // Braced initializers are evaluated in order, so with several bad arguments the first of
        // clipId, outputPath, plan and quality gives the error.
        export_::ExportRequest request{
            .clip_id = TRY(a.get<config::ids::ClipId>("clipId")),
            .output = TRY(a.get<std::string>("outputPath")),
            .plan = TRY(a.get<domain::plan::RenderPlan>("plan")),
            .full_hd = export_::wants_full_hd(TRY(a.opt<std::string>("quality"))),
        };
        // A null reply means only that the export has started; how it ends is told by the progress
        // events.
        return router::reply_with(export_::export_clip(state, services, std::move(request)));
    });
    router::add_sync(router, "cancel_export", [](const Args& a) -> Outcome {
        // Null whether or not the clip exports; a text that is no clip id
        // names no export.
        if (const auto clip_id = TRY(a.id_or_none<config::ids::ClipId>("clipId"))) export_::cancel_export(*clip_id);
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace vorlane::commands
