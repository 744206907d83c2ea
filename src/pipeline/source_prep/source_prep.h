#pragma once
// Source preparation: the working copies of a video that the later stages
// read. The proxy (an MP4 of at most 720 lines) comes from a link (downloaded
// by yt-dlp) or from a local file (stream copy when it already is H.264/AAC
// of at most 720 lines, else a transcode); the master (at most 1080 lines,
// for Full HD renders) and the sound of a link (for a transcription job) are
// downloaded.
//
// Files are named after a stem (the video's id) in a folder the caller gives
// (the proxies, media or masters cache); <stem>.mp4 appears only when it is
// complete: a local proxy and a cut download (from a whole download
// <stem>.full.*) are written under a temporary name of their attempt
// (config::artifacts::TempFile) and renamed into place at the end.
//
// Progress goes to the callback as fractions 0 … 1 of each step's own work
// (a ranged download reports 0 … 1 for the download, then again for the cut).
// Every function blocks until its children end; a cancel request kills them
// and the function returns the failure of that run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/ffmpeg/args.h"
#include "clients/ytdlp/args.h"
#include "encoder/encoder.h"
#include "error/error.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::source_prep {

namespace fs = std::filesystem;
using clients::ffmpeg::SecondsRange;
using events::pipeline::ProgressFn;

// Downloads the link as the proxy (at most 720 lines, H.264/AAC preferred)
// and returns <dir>/<stem>.mp4, or the file yt-dlp wrote when it is not an
// MP4 and no range was given. With a range (start, duration) the download is
// whole and cut locally without re-encoding. A link that is not http(s)
// fails with Error::InvalidInput "error.link.unsupported".
Result<fs::path> download_proxy(const ProgressFn& progress, std::string_view stem, const std::string& link,
                                const fs::path& dir, std::optional<SecondsRange> range);

// The same for the master: at most 1080 lines, at most `fps_cap` frames per
// second when given.
Result<fs::path> download_master(std::string_view stem, const std::string& link, const fs::path& dir,
                                 std::optional<SecondsRange> range, std::optional<std::uint32_t> fps_cap,
                                 const ProgressFn& progress);

// The stem a download is written under: the stem itself, or <stem>.full when
// a range will be cut from it (so that the whole download never sits at the
// final name).
std::string download_stem(std::string_view stem, bool ranged);

// The common part of the two downloads: runs yt-dlp with `args` (whose
// output template must use download_stem(stem, range.has_value())) with the
// download retry policy, finds the file, and with a range cuts it to
// <dir>/<stem>.mp4, deleting the whole download. A download that a cancel
// (or the application's end) stopped leaves none of yt-dlp's partial files
// (remove_partial_downloads).
Result<fs::path> download_video(std::string_view stem, const fs::path& dir, const clients::ytdlp::Args& args,
                                std::optional<SecondsRange> range, const ProgressFn& progress);

// Downloads only the sound of the link (M4A preferred) after deleting the
// leftovers of an earlier attempt (<stem>.*); returns <dir>/<stem>.m4a or
// the file found by its stem. A cancelled download leaves no partial file
// (as download_video).
Result<fs::path> download_audio(const ProgressFn& progress, std::string_view stem, const std::string& link,
                                const fs::path& dir);

// The proxy of a local file, <dir>/<stem>.mp4: a stream copy when the source
// is H.264 with AAC and at most 720 lines high, else a transcode with the
// encoder of this machine (a failed hardware encode is repeated once with
// libx264). A stream copy that ffmpeg refuses (a stream the MP4 container
// cannot hold, such as text subtitles) falls back to the transcode. The
// source is opened once by the rule for files read on the user's behalf (a
// missing one is Error::NotFound, one that is not a regular file invalid
// input), and ffprobe and ffmpeg read that open file as /dev/fd/3.
Result<fs::path> prepare_local_proxy(const ProgressFn& progress, std::string_view stem, const fs::path& source,
                                     const fs::path& dir, std::optional<SecondsRange> range);

// prepare_local_proxy with a given encoder selection instead of the one
// detected for this process.
Result<fs::path> prepare_local_proxy_with(const ProgressFn& progress, std::string_view stem, const fs::path& source,
                                          const fs::path& dir, std::optional<SecondsRange> range,
                                          const vorlane::encoder::EncoderSelection& selection);

// The file a download wrote: <dir>/<stem>.<ext> when it exists, else the
// first entry of the folder whose name without its last extension is
// exactly the stem. Error::Io when the folder cannot be listed,
// Error::YtDlp "Download finished but the downloaded file is missing." when
// nothing matches.
Result<fs::path> resolve_by_stem(const fs::path& dir, std::string_view stem, std::string_view ext);

// Whether `name` is what yt-dlp leaves of an unfinished download written
// under `stem` (download_stem's, or an id): a partial file
// (<stem>.<...>.part), one of its fragments (".part-Frag<N>", also with
// ".part" after it), its resume notes (".ytdl"), or the temporary output of
// a merge or a remux (<stem>.temp.<ext>, <stem>.full.temp.<ext>). A
// finished download, or a format file kept for the merge, is none of these.
bool is_partial_download(std::string_view name, std::string_view stem);

// Removes what yt-dlp left of unfinished downloads under `stem` in `dir`
// (is_partial_download); how many files went. Only regular files are
// removed; nothing below a subfolder is looked at.
std::size_t remove_partial_downloads(const fs::path& dir, std::string_view stem);

// The same for every download in `dir` whose stem is an id (a UUID): the
// start-up sweep of the proxies and masters folders, run before any job can
// download again.
std::size_t remove_partial_downloads(const fs::path& dir);

// Whether the file is a media file with an audio stream and a duration above
// 0 (ffprobe); every failure counts as no.
bool media_is_usable(const fs::path& path);

// Whether the file is a video file with a duration above 0 (ffprobe); every
// failure counts as no.
bool proxy_is_usable(const fs::path& path);

}  // namespace vorlane::pipeline::source_prep
