#pragma once
// Argument lists handed to yt-dlp (without the program name), and the checks
// that keep outside input from changing their meaning.
//
// A link reaches yt-dlp only when it is an http or https address, and always
// as the last argument after "--", so that no link can read as an option.
// Output templates are yt-dlp's own little language ("%(ext)s"): a "%" of a
// folder or file name is written "%%" so that it stays a plain character.
//
//   auto args = ytdlp::video_download_args(link, ytdlp::output_template(dir, stem), 720,
//                                          std::nullopt, 4, ffmpeg);
//   ytdlp::add_section(args, 12.5, 30.0);   // lands before "--"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace vorlane::clients::ytdlp {

using Args = std::vector<std::string>;

// The text that starts each of yt-dlp's progress lines.
inline constexpr std::string_view kProgressMarker = "[vlprog]";

// "download:[vlprog]%(progress._percent_str)s": one line per progress report,
// the marker followed by the percentage text ("  3.1%").
std::string progress_template();

// Whether the link is an http or https address (scheme in any letter case,
// followed by "//" and a host) without white space or control characters.
bool is_web_link(std::string_view link);

// Ok for a web link; otherwise Error::InvalidInput "error.link.unsupported".
Result<void> require_web_link(std::string_view link);

// The output template <dir>/<stem>.%(ext)s, with every "%" of the folder and
// of the stem doubled. The folder's bytes are kept as they are (they name a
// real folder, whatever their encoding).
std::string output_template(const std::filesystem::path& dir, std::string_view stem);

// A video download of at most `max_height` lines (H.264 and AAC preferred,
// `fps_cap` frames per second at most when given), merged or remuxed into an
// MP4, with `fragments` concurrent fragment downloads. Ends with "--", link.
Args video_download_args(const std::string& link, const std::string& output_template, std::uint32_t max_height,
                         std::optional<std::uint32_t> fps_cap, std::uint32_t fragments,
                         const std::string& ffmpeg);

// A download of the sound only, as M4A (AAC preferred). Ends with "--", link.
Args audio_download_args(const std::string& link, const std::string& output_template, std::uint32_t fragments,
                         const std::string& ffmpeg);

// "--download-sections", "*S-E", "--force-keyframes-at-cuts": only the part
// from `start` to `end` seconds (each raised to 0 when negative or not a
// number, written with three decimals).
Args section_args(double start, double end);

// Inserts section_args into a download list before its "--" (at the end of
// a list without one).
void add_section(Args& args, double start, double end);

// The arguments of the metadata probe of a link: "--dump-json",
// "--no-download", "--no-playlist", "--extractor-args",
// "generic:impersonate", "--", link.
Args metadata_args(const std::string& link);

}  // namespace vorlane::clients::ytdlp
