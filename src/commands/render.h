#pragma once
// The "render" stage of a clip job: every stored clip of the job that has no
// rendered file yet becomes an MP4 under "clips/<video id>" in the data
// directory. What all clips share (silences, sizes, music, b-roll, analyses,
// transcript, caption font, watermark) is gathered once; the clips render in
// parallel, each with its plan stored in its row; a clip that fails leaves
// the files of the others, and a resumed job renders only the rest.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clients/ffprobe/probe.h"
#include "db/db.h"
#include "domain/clip.h"
#include "domain/pipeline_config.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/master/master.h"
#include "pipeline/plan/resolved_broll.h"
#include "pipeline/render/run.h"

namespace vorlane::commands::render {

namespace fs = std::filesystem;

// "clips/<video id>" under the data directory.
fs::path clips_dir(const fs::path& data_dir, std::string_view video_id);

// The number of clips rendered (0 when every clip had its file already).
Result<std::uint32_t> run(const events::AppHandle& app, db::Db& db, const fs::path& data_dir, std::string_view video_id,
                          std::string_view job_id, const events::pipeline::StageProgress& progress, const fs::path& proxy,
                          const domain::PipelineConfig& config,
                          const std::optional<::vorlane::pipeline::master::Master>& master);

// Worker count of the stage for `to_render` clips: the calibrated count for
// the detected encoder, else 3 for the software encoder and 2 otherwise; at
// most 2 from a master; VORLANE_RENDER_WORKERS overrides; at most the clips.
std::uint64_t worker_count(std::uint64_t to_render, bool master);

// What a render with a missing caption font was for: the clips of a job
// (made again to use the font) or an export (exported again).
enum class FontNoticeFor { Job, Export };

// Says once, for a whole render, that its captions are drawn in a system
// font because the caption font `family` has no readable file among the
// built-in fonts (`builtin_dir`) and the user's (`user_dir`): one line on
// standard error (the terminal of serve mode), and the page's notice
// ("app://notice") with a desktop notification (events::notify::tell),
// which names the built-in fonts folder and what to do again for `what`.
void tell_caption_font_missing(const events::AppHandle& app, FontNoticeFor what, std::string_view family,
                               const fs::path& builtin_dir, const fs::path& user_dir);

// (width, height, frame rate) of a video; (0, 0, 30) when it cannot be probed.
std::tuple<std::uint32_t, std::uint32_t, double> probe_dims(const fs::path& path);
std::optional<clients::ffprobe::ProxyProbe> probe_streams(const fs::path& path);

struct ResolvedMusic {
    std::string path;
    std::optional<double> song_db;
};
std::map<std::string, ResolvedMusic> resolve_music(db::Db& db, const std::vector<domain::Clip>& clips);
std::map<std::string, ::vorlane::pipeline::plan::ResolvedBroll> resolve_broll(db::Db& db,
                                                                             const std::vector<domain::Clip>& clips);

// The job's branding logo for an output `out_w` wide (x and y in percent),
// shown for the whole clip; none without a usable still.
std::optional<::vorlane::pipeline::watermark::ResolvedWatermark> resolve_watermark(
    const domain::BrandingConfig& branding, std::uint32_t out_w);

// The mean level of the first 60 s of a file's sound, in dB; none without
// sound or when ffmpeg fails. Measurements are kept for the process; a
// failed one is not, so the next call measures again.
std::optional<double> song_mean_db(const fs::path& path);
void forget_song_levels_for_testing();

// A song's length in whole milliseconds as ffprobe reports it; none when it
// cannot be read or is not positive.
std::optional<std::int64_t> song_length_ms(const fs::path& path);

}  // namespace vorlane::commands::render
