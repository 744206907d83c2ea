#pragma once
// One clip's render: its plan and the prepared inputs become the caption and
// text documents, the extra inputs, the video spans and the sound plan of one
// ffmpeg command, which writes a temporary file of its attempt; the finished
// file then replaces the final file in one rename. A failing hardware encoder
// is tried once more with the software encoder.
//
// The render stage and clip export both call it; they differ only in how
// they prepare the inputs and where the files go. It keeps no state between
// calls, so several clips may render at once, each with its own work
// directory and files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/encoder.h"
#include "config/artifacts.h"
#include "config/user_path.h"
#include "domain/render_plan.h"
#include "error/error.h"
#include "events/pipeline.h"
#include "pipeline/captions/export.h"
#include "pipeline/render/graph.h"
#include "pipeline/watermark/watermark.h"

namespace vorlane::pipeline::render::run {

namespace fs = std::filesystem;
using watermark::ResolvedWatermark;

// A song of the plan whose file exists, with its gain already decided and,
// when it could be read, its length: the song loops, so an offset into it is
// taken modulo that length (ffmpeg would otherwise decode every loop up to
// the offset, which for a huge one never ends).
struct MusicInput {
    std::string asset_id;
    std::string path;
    double gain_db = 0;
    std::optional<std::int64_t> length_ms;
};

// Where a song placed at `offset_ms` starts playing: never before its start,
// and within one loop of it when its length is known.
std::int64_t song_start_ms(std::int64_t offset_ms, std::optional<std::int64_t> length_ms);

// The Full HD copy the picture comes from.
struct MasterInput {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double pts_offset = 0;   // the master's time of the preview's 0
    double seek_offset = 0;  // added to preview times to seek in the master
    std::optional<std::string> fps;  // converts the master to the preview's rate
};

struct Inputs {
    std::optional<double> speech_db;
    std::string source;  // the preview; command input 0
    std::vector<MusicInput> music;
    std::vector<captions::export_::OverlayFont> text_fonts;  // one per text overlay, in plan order
    std::vector<ResolvedWatermark> watermarks;
    std::optional<MasterInput> master;
    std::optional<std::string> censor_sfx;
    std::optional<captions::export_::OverlayFont> caption_font;
    std::map<std::string, BrollInput> broll;     // by asset id, every b-roll asset that resolved
    std::map<std::string, double> broll_levels;  // mean level of a b-roll file's sound, dB
    std::uint32_t preview_w = 0;
    std::uint32_t preview_h = 0;
    double fps = 30;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    clients::ffmpeg::Encoder encoder = clients::ffmpeg::Encoder::Libx264;
};

// The video bit rate in kbit/s: 2500 (8000 from a master) per 1080p-sized
// frame, never less.
std::uint32_t bitrate_kbps(std::uint32_t out_w, std::uint32_t out_h, bool master);

// The ffmpeg command of one render and the clip's length in seconds. Writes
// "caption.ass" and "texts-<n>.ass" into `work_dir` (created when missing).
// Fails before anything runs when the plan has no segment or its graph would
// leave a link unconnected.
struct Command {
    clients::ffmpeg::Args args;
    double duration_s = 0;
};
Result<Command> build_command(const domain::plan::RenderPlan& plan, const Inputs& inputs, const fs::path& part_path,
                              const fs::path& work_dir, clients::ffmpeg::Encoder encoder);

// The inputs with the files the user named (every watermark, the master)
// opened by the rule for files read on the user's behalf
// (config::user_path::open_read) and their paths replaced by the names under
// which ffmpeg inherits them (/dev/fd/3, …, in the order of `files`). Each
// file is opened and handed on once, however many logo items name it (by
// its path, or by the device and inode of what was opened). A path at which
// no regular file stands fails here; so do more logo files than one ffmpeg
// can be handed under the descriptor limit (config::process::max_passed_fds,
// one kept for the file it writes): "error.export.tooManyLogos" (invalid
// input), before more are opened.
struct OpenedInputs {
    Inputs inputs;
    std::vector<config::user_path::OpenedFile> files;
    std::vector<int> fds() const;
};
Result<OpenedInputs> open_inputs(const Inputs& inputs);

// Makes the file one render attempt writes into, created new (the render
// stage: beside the clip's file; export: beside the user's chosen path).
using NewFile = std::function<Result<config::artifacts::TempFile>()>;

// Renders into a file made by `new_file` for each ffmpeg run, which ffmpeg
// is handed as an open descriptor and writes through it (TempFile::fd), so
// a link renamed over the file's name meanwhile carries no byte elsewhere
// (and the publish then refuses the name). A failing hardware encoder is
// tried once more with libx264, into another new file, unless a stop was
// requested. No two attempts, in this process or an
// earlier one, share a file, so an ffmpeg that outlived its attempt (the
// application crashed) never writes into the file the caller publishes. The
// finished file, still to be published; on failure every attempt's file is
// gone. The work directory is left for the caller to remove.
Result<config::artifacts::TempFile> render_into(const domain::plan::RenderPlan& plan, const Inputs& inputs,
                                                const NewFile& new_file, const fs::path& work_dir,
                                                const events::pipeline::ProgressFn& progress);

// render_into with files beside `final_path`, the finished one then renamed
// over it in one step (an older file stays until then).
Result<void> render_to(const domain::plan::RenderPlan& plan, const Inputs& inputs, const fs::path& final_path,
                       const fs::path& work_dir, const events::pipeline::ProgressFn& progress);

// "<clip id>.mp4" in `dir`, and whether the clip still needs a render there
// (that file's metadata cannot be read).
fs::path output_path(const fs::path& dir, std::string_view clip_id);
bool needs_render(const fs::path& dir, std::string_view clip_id);

}  // namespace vorlane::pipeline::render::run
