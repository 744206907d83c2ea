#include "pipeline/render/run.h"

#include "config/process.h"
#include "config/user_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "clients/ffmpeg/render_args.h"
#include "clients/ffmpeg/run.h"
#include "config/artifacts.h"
#include "config/should_stop.h"
#include "pipeline/music/music.h"
#include "pipeline/volume/volume.h"

namespace vorlane::pipeline::render::run {
namespace {

using clients::ffmpeg::Encoder;
namespace ff = clients::ffmpeg;

Result<void> write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return unexpected(Error::io(errno, path.string()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return unexpected(Error::io(errno, path.string()));
    return {};
}

// The caption time at which something timed at t must start (or end) so
// that it shows from the frame containing t: just before that frame's time,
// in the centiseconds the document holds. The burn-in filter reads a frame's
// time truncated to whole milliseconds (a product that falls a hair short of
// 2000 reads 1999), so a page timed at exactly its frame's time would show a
// frame late, and one timed inside a frame later still.
std::int64_t frame_event_ms(std::int64_t t, double fps) {
    if (!(fps > 0) || !std::isfinite(fps) || t <= 0) return std::max<std::int64_t>(t, 0);
    const double frame = std::floor(static_cast<double>(t) * fps / 1000.0 + 1e-6);
    const double start = std::floor(frame * 1000.0 / fps + 1e-6);
    if (!(start < 9.0e18)) return t;
    const auto before = static_cast<std::int64_t>(start) - 1;
    return before <= 0 ? 0 : before / 10 * 10;
}

// The caption with every time moved to its frame (see frame_event_ms).
domain::plan::PlanCaption on_frames(domain::plan::PlanCaption caption, double fps) {
    caption.tl_start_ms = frame_event_ms(caption.tl_start_ms, fps);
    caption.tl_end_ms = frame_event_ms(caption.tl_end_ms, fps);
    for (auto& page : caption.pages) {
        page.start_ms = frame_event_ms(page.start_ms, fps);
        page.end_ms = frame_event_ms(page.end_ms, fps);
        for (auto& word : page.words) {
            word.start_ms = frame_event_ms(word.start_ms, fps);
            word.end_ms = frame_event_ms(word.end_ms, fps);
        }
    }
    return caption;
}

std::vector<volume::Point> points(const std::vector<domain::plan::VolumePoint>& list, double shift_s) {
    std::vector<volume::Point> out;
    out.reserve(list.size());
    for (const auto& p : list) out.emplace_back(static_cast<double>(p.t_ms) / 1000.0 - shift_s, p.db);
    return out;
}

// The graph argument of a command and the links it maps to its output.
Result<void> check_command_graph(const ff::Args& args) {
    std::string_view graph;
    std::vector<std::string> mapped;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-filter_complex") graph = args[i + 1];
        if (args[i] == "-map" && args[i + 1].size() > 2 && args[i + 1].front() == '[')
            mapped.push_back(args[i + 1].substr(1, args[i + 1].size() - 2));
    }
    return check_links(graph, mapped);
}

}  // namespace

std::uint32_t bitrate_kbps(std::uint32_t out_w, std::uint32_t out_h, bool master) {
    const std::uint64_t base = master ? 8000 : 2500;
    const std::uint64_t area = static_cast<std::uint64_t>(out_w) * out_h;
    if (area > UINT64_MAX / base) return 0xFFFFFFFFu;
    const std::uint64_t kbps = std::max(base, base * area / 2073600);
    return kbps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kbps);
}

Result<Command> build_command(const domain::plan::RenderPlan& plan, const Inputs& in, const fs::path& part_path,
                              const fs::path& work_dir, Encoder encoder) {
    if (plan.segments.empty()) return unexpected(Error::render("the clip's plan has no segments"));
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    if (ec) return unexpected(Error::io(ec, work_dir.string()));

    // Caption and text documents, burned in after the grades.
    std::vector<std::string> post;
    if (auto grades = grade_chain(plan.color_fx)) post.push_back(std::move(*grades));
    if (plan.caption && in.caption_font) {
        if (const auto doc = captions::export_::build_export_caption_ass(on_frames(*plan.caption, in.fps),
                                                                        *in.caption_font, in.out_w, in.out_h)) {
            const fs::path file = work_dir / "caption.ass";
            TRY(write_file(file, *doc));
            post.push_back(ff::ass_burn_filter(file.string(), in.caption_font->fonts_dir.string()));
        }
    }
    std::vector<std::pair<domain::plan::PlanText, captions::export_::OverlayFont>> texts;
    for (std::size_t i = 0; i < std::min(plan.texts.size(), in.text_fonts.size()); ++i)
        texts.emplace_back(plan.texts[i], in.text_fonts[i]);
    const auto docs = captions::export_::build_export_text_docs(texts, in.out_w, in.out_h);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const fs::path file = work_dir / ("texts-" + std::to_string(i) + ".ass");
        TRY(write_file(file, docs[i].first));
        post.push_back(ff::ass_burn_filter(file.string(), docs[i].second.string()));
    }
    std::optional<std::string> post_chain;
    for (const auto& p : post) post_chain = post_chain ? *post_chain + "," + p : p;

    // Extra inputs: b-roll, the censor sound, the songs.
    const auto [broll_inputs, broll_map] = assign_broll_inputs(plan, in.broll);
    std::vector<ff::ExportInput> extra;
    for (const BrollInput& b : broll_inputs) {
        if (b.still)
            extra.push_back({ff::ExportInputKind::Still, b.path, in.fps});
        else
            extra.push_back({ff::ExportInputKind::Looped, b.path, 0});
    }
    std::optional<std::uint32_t> sfx_input;
    if (in.censor_sfx) {
        extra.push_back({ff::ExportInputKind::Plain, *in.censor_sfx, 0});
        sfx_input = static_cast<std::uint32_t>(extra.size());
    }
    // Each song by asset id: its command input and what is known of it.
    std::map<std::string, std::pair<std::uint32_t, const MusicInput*>> music_map;
    for (const MusicInput& m : in.music) {
        extra.push_back({ff::ExportInputKind::Looped, m.path, 0});
        music_map[m.asset_id] = {static_cast<std::uint32_t>(extra.size()), &m};
    }

    const std::uint32_t src_w = in.master ? in.master->width : in.preview_w;
    const std::uint32_t src_h = in.master ? in.master->height : in.preview_h;
    const EncodePlan video = build_video_plan(plan, src_w, src_h, in.out_w, in.out_h, broll_map, broll_inputs, in.fps);
    std::vector<ff::ExportSegment> segments;
    for (const EncodeSpan& s : video.spans) segments.push_back({s.start_s, s.end_s, s.graph});

    ff::ExportAudio audio;
    if (!plan.voice_volume.empty()) audio.voice = volume::volume_filter(points(plan.voice_volume, 0), 0);
    if (plan.censor) {
        for (const auto& span : plan.censor->spans) {
            if (span.tl_end_ms <= span.tl_start_ms) continue;
            audio.censor.emplace_back(static_cast<double>(span.tl_start_ms) / 1000.0,
                                      static_cast<double>(span.tl_end_ms) / 1000.0);
            if (sfx_input)
                audio.effects.push_back({*sfx_input, span.tl_start_ms,
                                         static_cast<double>(span.tl_end_ms - span.tl_start_ms) / 1000.0});
        }
    }
    if (!music_map.empty()) {
        for (const auto& m : plan.music) {
            const auto it = music_map.find(m.asset_id);
            if (it == music_map.end() || m.tl_end_ms <= m.tl_start_ms) continue;
            audio.music.push_back({
                .filter = volume::volume_filter(points(m.volume, 0), it->second.second->gain_db),
                .input = it->second.first,
                .start = static_cast<double>(song_start_ms(m.song_offset_ms, it->second.second->length_ms)) / 1000.0,
                .length = static_cast<double>(m.tl_end_ms - m.tl_start_ms) / 1000.0,
                .delay_ms = m.tl_start_ms,
            });
        }
    }
    const double bed = music::bed_db();
    for (const BrollAudio& b : video.broll_audio) {
        std::optional<double> level;
        if (const auto it = in.broll_levels.find(b.asset_id); it != in.broll_levels.end()) level = it->second;
        const double gain = music::gain_db(in.speech_db, bed, level);
        audio.broll.push_back({
            .filter = volume::volume_filter(points(b.volume, b.offset_s), gain),
            .input = b.input,
            .start = b.offset_s,
            .length = b.duration_s,
            .delay_ms = b.tl_ms,
        });
    }

    std::vector<ff::ExportWatermark> marks;
    for (const auto& w : in.watermarks) marks.push_back({w.path, w.chain, w.overlay});
    std::optional<ff::ExportMaster> master;
    if (in.master)
        master = ff::ExportMaster{in.master->path, in.master->pts_offset, in.master->seek_offset, in.master->fps};

    Command cmd;
    cmd.duration_s = video.duration_s;
    cmd.args = ff::export_render_args_from(in.source, master, part_path.string(), encoder, segments, 60,
                                           bitrate_kbps(in.out_w, in.out_h, in.master.has_value()), post_chain, marks,
                                           extra, audio);
    TRY(check_command_graph(cmd.args));
    return cmd;
}

std::int64_t song_start_ms(std::int64_t offset_ms, std::optional<std::int64_t> length_ms) {
    const std::int64_t offset = std::max<std::int64_t>(offset_ms, 0);
    return length_ms && *length_ms > 0 ? offset % *length_ms : offset;
}

namespace {

// The refusal of a plan whose logos are more files than one ffmpeg can be
// handed beside the master and the file it writes.
Error too_many_logos(const Inputs& inputs, std::size_t room) {
    std::set<std::string> logos;
    for (const ResolvedWatermark& mark : inputs.watermarks) logos.insert(mark.path);
    const std::size_t most = room - std::min<std::size_t>(room, inputs.master ? 1 : 0);
    return Error::invalid_input(i18n::Msg("error.export.tooManyLogos")
                                    .with("count", static_cast<std::int64_t>(logos.size()))
                                    .with("max", static_cast<std::int64_t>(most)));
}

}  // namespace

Result<OpenedInputs> open_inputs(const Inputs& inputs) {
    OpenedInputs opened;
    opened.inputs = inputs;
    // One descriptor per file, however many items name it: by the path, and
    // by device and inode of what was opened (two paths of one file).
    std::map<std::string, std::size_t> by_path;
    std::map<std::pair<dev_t, ino_t>, std::size_t> by_file;
    // One more is the file ffmpeg writes.
    const std::size_t most = config::process::max_passed_fds();
    const std::size_t room = most > 0 ? most - 1 : 0;
    const auto take = [&](std::string& path) -> Result<void> {
        if (const auto known = by_path.find(path); known != by_path.end()) {
            path = config::process::passed_fd_path(known->second);
            return {};
        }
        if (opened.files.size() >= room) return unexpected(too_many_logos(inputs, room));
        config::user_path::OpenedFile file = TRY(config::user_path::open_read(path));
        const auto [same, added] = by_file.try_emplace({file.device, file.inode}, opened.files.size());
        if (added) opened.files.push_back(std::move(file));
        by_path.emplace(path, same->second);
        path = config::process::passed_fd_path(same->second);
        return {};
    };
    for (ResolvedWatermark& mark : opened.inputs.watermarks) TRY(take(mark.path));
    if (opened.inputs.master) TRY(take(opened.inputs.master->path));
    return opened;
}

std::vector<int> OpenedInputs::fds() const {
    std::vector<int> out;
    for (const config::user_path::OpenedFile& file : files) out.push_back(file.fd.get());
    return out;
}

Result<config::artifacts::TempFile> render_into(const domain::plan::RenderPlan& plan, const Inputs& inputs,
                                                const NewFile& new_file, const fs::path& work_dir,
                                                const events::pipeline::ProgressFn& progress) {
    // The files the user named (logos, the original as the master) are opened
    // once, before ffmpeg starts, and refused unless they are regular files:
    // ffmpeg reads these open files, so a pipe or a device at such a path is
    // a clear error, not a render that waits for ever.
    const OpenedInputs opened = TRY(open_inputs(inputs));
    auto attempt = [&](Encoder encoder) -> Result<config::artifacts::TempFile> {
        config::artifacts::TempFile part = TRY(new_file());
        // ffmpeg writes the file through its descriptor, handed on after the
        // inputs', never by a name (the command names the format, MP4).
        std::vector<int> fds = opened.fds();
        fds.push_back(part.fd());
        const fs::path output = config::process::passed_fd_path(fds.size() - 1);
        const Command cmd = TRY(build_command(plan, opened.inputs, output, work_dir, encoder));
        TRY(clients::ffmpeg::run_ffmpeg_with(cmd.args, progress, cmd.duration_s, fds));
        return part;
    };
    auto done = attempt(inputs.encoder);
    // The hardware encoder failed: once more in software, into a new file.
    if (!done && clients::ffmpeg::is_hardware(inputs.encoder) && !config::should_stop()) done = attempt(Encoder::Libx264);
    return done;
}

Result<void> render_to(const domain::plan::RenderPlan& plan, const Inputs& inputs, const fs::path& final_path,
                       const fs::path& work_dir, const events::pipeline::ProgressFn& progress) {
    const auto beside = [&] {
        return config::artifacts::TempFile::create_beside(final_path, config::artifacts::Record::No,
                                                          config::artifacts::Writer::Tool);
    };
    config::artifacts::TempFile done = TRY(render_into(plan, inputs, beside, work_dir, progress));
    // One rename replaces an older file: there is always a whole file at the
    // final path, the old one or the new one.
    return done.publish();
}

fs::path output_path(const fs::path& dir, std::string_view clip_id) { return dir / (std::string(clip_id) + ".mp4"); }

bool needs_render(const fs::path& dir, std::string_view clip_id) {
    std::error_code ec;
    (void)fs::status(output_path(dir, clip_id), ec);
    return ec || !fs::exists(output_path(dir, clip_id), ec);
}

}  // namespace vorlane::pipeline::render::run
