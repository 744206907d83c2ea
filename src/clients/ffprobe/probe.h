#pragma once
// Readers of ffprobe's JSON report ("-print_format json -show_format
// -show_streams"). Pure functions of the report text (and the probed path);
// they never touch the file. A missing or malformed field takes its default
// and never fails the parse; only a report that is not JSON, or one without
// the stream a record needs, fails.
//
// ffprobe writes most numbers of "format" and the stream durations and rates
// as JSON strings; they are read only as strings (a JSON number there counts
// as absent). Bytes of the report that are not UTF-8 are replaced before it
// is parsed, so a tag in another encoding cannot fail the probe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/media_meta.h"
#include "error/error.h"

namespace vorlane::clients::ffprobe {

// The facts of a file's first video stream (cover pictures included) and
// first audio stream that source preparation, analysis and rendering need.
struct ProxyProbe {
    std::string video_codec;     // empty when absent
    std::string audio_codec;     // empty without an audio stream
    std::string color_transfer;  // "smpte2084", "arib-std-b67" mark HDR
    double fps = 0;
    double duration_secs = 0;        // format's, else the video stream's
    double sample_aspect_ratio = 1;  // pixel width / height
    double start_time_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t rotation = 0;  // display rotation: 0, 90, 180 or 270
    bool operator==(const ProxyProbe&) const = default;
};

// Error::Json when the text is not JSON, Error::NoVideoStream without a
// video stream.
Result<ProxyProbe> parse_proxy_inputs(std::string_view report);

// Error::Json, or Error::NoAudioStream without an audio stream. The video
// stream skips cover pictures ("disposition": {"attached_pic": 1}).
Result<domain::MediaMeta> parse_media(std::string_view report, const std::string& path);

// Error::Json, or Error::NoVideoStream. Unusable sizes and rates read as 0.
Result<domain::VideoMeta> parse_output(std::string_view report, const std::string& path);

// "30000/1001" -> 29.97…, "25/1" and "25" -> 25; "0/0", "25/0" and text that
// is no number -> nothing. Nothing is trimmed.
std::optional<double> parse_rational(std::string_view text);

// The last component of a path, as the page shows it: trailing slashes and
// "." components ignored, empty for "/" or a path ending in "..".
std::string file_name_of(const std::string& path);

}  // namespace vorlane::clients::ffprobe
