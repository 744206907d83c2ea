#pragma once
// Argument lists handed to the ffmpeg program (without the program name).
// Each builder is pure: it neither reads files nor starts processes, and it
// checks nothing (ffmpeg reports a bad value when the list runs).
//
// Two shapes recur. Lists that write a file carry the file tail
// "-progress", "pipe:1", "-nostats", "-y", output: progress as key=value
// lines on standard output (the runner reads them), no statistics line on
// standard error, an existing output overwritten. Lists that stream raw data
// begin "-hide_banner", "-loglevel", "error" and end with "pipe:1".
//
// Every local path goes through local_path (clients/ffmpeg/text.h): it
// reaches ffmpeg in absolute form, so it never reads as an option or a
// protocol.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/ffmpeg/encoder.h"

namespace vorlane::clients::ffmpeg {

using Args = std::vector<std::string>;

// The quality arguments of an encoder: "-preset" "p1" for h264_nvenc,
// "-preset" "veryfast" for h264_qsv and libx264, "-quality" "speed" for
// h264_amf, none for h264_videotoolbox.
Args encode_quality_args(Encoder encoder);

// The hardware-decoding arguments that go before an input read for
// `encoder`. With `frames_on_gpu` the decoded frames stay in GPU memory
// ("-hwaccel_output_format"); otherwise "-hwaccel" "auto" (videotoolbox:
// "videotoolbox"). libx264 decodes on the CPU: none.
Args decode_args(Encoder encoder, bool frames_on_gpu);

// A stretch of a source: input seek and output duration, in seconds.
struct SecondsRange {
    double start = 0;
    double duration = 0;
};

// A stretch of a source in milliseconds (the scene detection).
struct MsRange {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

// The settings of a proxy transcode (made by source preparation from the
// probed source).
struct TranscodeOpts {
    std::string width;                    // even digits, or "-2" when the source size is unknown
    std::optional<std::uint32_t> fps_cap; // an "fps" filter ahead of the scale
    std::uint32_t height = 0;
    std::uint32_t gop = 0;                // "-g"
    std::uint32_t bitrate_kbps = 0;       // "-b:v"
    bool hw_scale = false;                // the encoder's GPU scale filter is usable
    bool hdr = false;                     // tone-map an HDR source to SDR
};

// Stream copy into an MP4 with the index up front; with a range, only that
// stretch.
Args remux_args(const std::string& source, const std::string& output, std::optional<SecondsRange> range);

// The proxy transcode: scale (GPU scale filter when frames stay on the GPU,
// tone-mapping chain for HDR, optional fps cap in front), H.264 at
// `bitrate_kbps`, AAC 128k.
Args transcode_args(const std::string& source, const std::string& output, Encoder encoder,
                    const TranscodeOpts& opts, std::optional<SecondsRange> range);

// A trimmed re-encode of a video (library import): first video stream and
// any audio, AAC 160k.
Args video_trim_args(const std::string& source, const std::string& output, Encoder encoder,
                     std::uint32_t bitrate_kbps, double start, double duration);

// A trimmed stream copy of the first audio stream (library import).
Args audio_trim_args(const std::string& source, const std::string& output, double start, double duration);

// The two speech files of a video from its first audio stream: mono 16-bit
// PCM at 16 kHz, then at 48 kHz. The progress arguments come before the
// input here.
Args extract_audio_args(const std::string& source, const std::string& wav_16k, const std::string& wav_48k);

// Square RGB frames (size x size, 3 bytes a pixel) at `fps` on standard
// output, for face sampling; the _range form reads `duration` seconds from
// `start`.
Args frames_stream_args(const std::string& source, std::uint32_t size, float fps);
Args frames_stream_range_args(const std::string& source, std::uint32_t size, float fps, double start,
                              double duration);

// The same with one gray byte a pixel, for the active-speaker model.
Args gray_frames_stream_args(const std::string& source, std::uint32_t size, float fps);
Args gray_frames_stream_range_args(const std::string& source, std::uint32_t size, float fps, double start,
                                   double duration);

// Mono 16 kHz signed 16-bit little-endian samples of the first audio stream
// on standard output.
Args audio_pcm_stream_range_args(const std::string& source, double start, double duration);

// Scene detection into the null muxer: showinfo prints one line on standard
// error per frame whose scene score exceeds `threshold`. With a range, the
// input is limited to it (a negative length counts as 0).
Args scene_detect_args(const std::string& source, std::uint32_t height, std::optional<MsRange> range,
                       float threshold);

// One thumbnail of `height` lines at `time` seconds.
Args filmstrip_seek_args(const std::string& source, std::uint32_t height, const std::string& output,
                         double time);

// One thumbnail every `interval` seconds of a stretch, into files named by
// the pattern (such as ".../thumb_%04d.jpg").
Args filmstrip_window_args(const std::string& source, std::uint32_t height, const std::string& output_pattern,
                           double start, double duration, double interval);

// A one-frame test encode of a 320x240 test picture with `encoder` into the
// null muxer: tells whether a listed encoder actually works on this machine.
Args smoke_test_args(Encoder encoder);

// The "ass" filter that burns a caption file in with the fonts of a folder;
// both paths escaped by escape_filter_path.
std::string ass_burn_filter(const std::string& captions, const std::string& fonts_dir);

}  // namespace vorlane::clients::ffmpeg
