#pragma once
// Readers of what yt-dlp prints: its progress lines, its error output and
// the metadata JSON of a link. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/url_video_meta.h"
#include "error/error.h"

namespace vorlane::clients::ytdlp {

// The fraction 0..1 of a progress line: the text after the first "[vlprog]"
// (up to a second one), trimmed, without trailing "%", read as a decimal
// number and divided by 100, clamped to 0..1. "45.2%" gives 0.452. Lines
// without the marker, and values that are no number ("N/A", "nan"), give
// nothing.
std::optional<double> parse_progress(std::string_view line);

// The condensed error text of yt-dlp's standard error: its "ERROR:" lines
// (trimmed, in order, joined by "\n"), else its last non-blank line, else
// the empty text.
std::string error_lines(std::string_view stderr_text);

// The metadata of a link from the output of `yt-dlp --dump-json`.
// Error::Json for text that is not JSON; Error::InvalidInput
// "error.link.noInfo" when it names neither a duration above 0 nor a
// non-blank title. Every other missing field takes its default.
Result<domain::UrlVideoMeta> parse_output(std::string_view json_text, const std::string& link);

// The value of `key` ("width", "height", "fps") in the best video format:
// walks "formats" from the last entry to the first, skipping entries whose
// "vcodec" is not text or is "none", and takes the first non-negative integer
// value. Nothing when no entry has one.
std::optional<std::uint64_t> best_format_field(const nlohmann::json& meta, std::string_view key);

}  // namespace vorlane::clients::ytdlp
