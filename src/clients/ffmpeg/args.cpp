/*
 * Assembles ffmpeg command lines from small pieces, in the order ffmpeg reads them: an option acts
 * on the next file named after it, so what stands before "-i" steers the input and what stands
 * after it steers the output. A start time goes before "-i" as a fast input seek. The hardware
 * decoding arguments, the filter chain and the encoder settings of one list have to agree on
 * whether frames sit in GPU or system memory. The lists hold their own strings, so nothing in them
 * refers back to the caller's data.
 */
#include "clients/ffmpeg/args.h"

#include <algorithm>

#include "clients/ffmpeg/text.h"

namespace vorlane::clients::ffmpeg {
namespace {

// `more` must not be `args` itself: inserting a vector's own range into it is undefined.
void append(Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); }

// Must be the last piece added, because the output name closes the list of options that apply to
// it.
void append_file_tail(Args& args, const std::string& output) {
    append(args, {"-progress", "pipe:1", "-nostats", "-y", local_path(output)});
}

std::string name_of(Encoder encoder) { return std::string(encoder_name(encoder)); }

// Picks one of three chains. HDR wins over the GPU scaler because its tone mapping runs on frames
// in system memory. For example width "-2", height 720, an fps cap of 30 and H264Nvenc with frames
// on the GPU give "fps=30,scale_cuda=w=-2:h=720"; without GPU frames the scaler is plain "scale".
std::string transcode_filter(Encoder encoder, const TranscodeOpts& opts, bool frames_on_gpu) {
    const std::string size = "w=" + opts.width + ":h=" + std::to_string(opts.height);
    std::string filter;
    if (opts.hdr) {
        // The tonemap filter needs linear light in floating point, hence the first zscale and
        // gbrpf32le. The last zscale resizes and goes back to bt709 in limited range before the
        // 8-bit yuv420p that the encoder gets.
        filter = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=" +
                 size + ":t=bt709:m=bt709:r=tv,format=yuv420p";
    } else if (const auto gpu_scale = gpu_scale_filter(encoder); frames_on_gpu && gpu_scale) {
        filter = std::string(*gpu_scale) + "=" + size;
    } else {
        filter = "scale=" + size;
    }
    // The cap goes in front so that dropped frames are never scaled.
    if (opts.fps_cap) filter = "fps=" + std::to_string(*opts.fps_cap) + "," + filter;
    return filter;
}

// The frame streams of face sampling and active-speaker scoring.
Args frames_stream(const std::string& source, std::uint32_t size, float fps, std::optional<SecondsRange> range,
                   std::string_view pix_fmt) {
    // "-hwaccel" without an output format brings decoded frames back to system memory, where the
    // fps and scale filters below work.
    Args args{"-hide_banner", "-loglevel", "error", "-hwaccel", "auto"};
    if (range) append(args, {"-ss", seconds_text(range->start)});
    append(args, {"-i", local_path(source)});
    if (range) append(args, {"-t", seconds_text(range->duration)});
    const std::string side = std::to_string(size);
    // Both sides are forced to `size`, so a picture that is not square is stretched, not cropped.
    // The rawvideo output has no frame headers: the reader has to cut it by byte count, for size
    // 100 into 30000 bytes a frame with rgb24 or 10000 with gray.
    append(args, {"-an", "-vf", "fps=" + plain_number(fps) + ",scale=" + side + ":" + side, "-f", "rawvideo",
                  "-pix_fmt", std::string(pix_fmt), "pipe:1"});
    return args;
}

}  // namespace

Args encode_quality_args(Encoder encoder) {
    switch (encoder) {
    case Encoder::H264Nvenc: return {"-preset", "p1"};
    case Encoder::H264Qsv: return {"-preset", "veryfast"};
    case Encoder::H264Amf: return {"-quality", "speed"};
    case Encoder::H264Videotoolbox: return {};
    case Encoder::Libx264: return {"-preset", "veryfast"};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// The result belongs before the "-i" of the input it is meant for. Pass `frames_on_gpu` only when
// the filters that follow accept GPU frames; a CPU filter such as "scale" cannot read them.
Args decode_args(Encoder encoder, bool frames_on_gpu) {
    std::string_view device;
    std::string_view format;
    switch (encoder) {
    case Encoder::H264Nvenc: device = format = "cuda"; break;
    case Encoder::H264Qsv: device = format = "qsv"; break;
    // The one case where the two names differ: the decoder is "d3d11va" but its frames have the
    // format "d3d11".
    case Encoder::H264Amf: device = "d3d11va"; format = "d3d11"; break;
    case Encoder::H264Videotoolbox: device = format = "videotoolbox"; break;
    case Encoder::Libx264: return {};
    }
    if (frames_on_gpu)
        return {"-hwaccel", std::string(device), "-hwaccel_output_format", std::string(format)};
    // VideoToolbox names itself; the others let ffmpeg pick a decoder.
    return {"-hwaccel", encoder == Encoder::H264Videotoolbox ? "videotoolbox" : "auto"};
}

// "-map 0" keeps all streams of the source instead of ffmpeg's pick of one per kind. Since nothing
// is decoded, the picture can only start at a keyframe, so a range may begin somewhat before the
// start asked for.
Args remux_args(const std::string& source, const std::string& output, std::optional<SecondsRange> range) {
    Args args{"-hide_banner"};
    if (range) append(args, {"-ss", seconds_text(range->start)});
    append(args, {"-i", local_path(source)});
    if (range) append(args, {"-t", seconds_text(range->duration)});
    append(args, {"-map", "0", "-c", "copy", "-movflags", "+faststart"});
    append_file_tail(args, output);
    return args;
}

Args transcode_args(const std::string& source, const std::string& output, Encoder encoder,
                    const TranscodeOpts& opts, std::optional<SecondsRange> range) {
    // One flag drives both decode_args and transcode_filter, so decoder and filter agree on where
    // frames live. HDR turns it off for the CPU tone mapping. With Libx264 it may be true without
    // effect: decode_args returns nothing and no GPU scale filter exists, so plain "scale" is
    // used.
    const bool frames_on_gpu = opts.hw_scale && !opts.hdr;
    Args args{"-hide_banner"};
    append(args, decode_args(encoder, frames_on_gpu));
    if (range) append(args, {"-ss", seconds_text(range->start)});
    append(args, {"-i", local_path(source), "-vf", transcode_filter(encoder, opts, frames_on_gpu)});
    if (range) append(args, {"-t", seconds_text(range->duration)});
    append(args, {"-c:v", name_of(encoder)});
    append(args, encode_quality_args(encoder));
    append(args, {"-g", std::to_string(opts.gop), "-b:v", std::to_string(opts.bitrate_kbps) + "k", "-c:a", "aac",
                  "-b:a", "128k", "-movflags", "+faststart"});
    append_file_tail(args, output);
    return args;
}

// Decoding makes the cut exact: ffmpeg seeks to a keyframe before `start` and discards frames up
// to it. The "?" in "0:a?" lets a video without sound pass; without it the run would fail.
Args video_trim_args(const std::string& source, const std::string& output, Encoder encoder,
                     std::uint32_t bitrate_kbps, double start, double duration) {
    Args args{"-hide_banner"};
    append(args, decode_args(encoder, false));
    append(args, {"-ss", seconds_text(start), "-i", local_path(source), "-t", seconds_text(duration), "-map",
                  "0:v:0", "-map", "0:a?", "-c:v", name_of(encoder)});
    append(args, encode_quality_args(encoder));
    // The QSV encoder is given nv12, the 4:2:0 layout it takes; the others get yuv420p.
    append(args, {"-pix_fmt", encoder == Encoder::H264Qsv ? "nv12" : "yuv420p", "-b:v",
                  std::to_string(bitrate_kbps) + "k", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"});
    append_file_tail(args, output);
    return args;
}

// Copied audio is cut between packets, not samples. "0:a:0" has no "?", so a source without audio
// makes the run fail, and a cover picture is left out.
Args audio_trim_args(const std::string& source, const std::string& output, double start, double duration) {
    Args args{"-hide_banner", "-ss", seconds_text(start), "-i", local_path(source), "-t", seconds_text(duration),
              "-map", "0:a:0", "-c", "copy"};
    append_file_tail(args, output);
    return args;
}

Args extract_audio_args(const std::string& source, const std::string& wav_16k, const std::string& wav_48k) {
    // One run decodes the source once for both files. The loop repeats the full set of options
    // because ffmpeg forgets output options after each output name.
    Args args{"-hide_banner", "-progress", "pipe:1", "-nostats", "-y", "-i", local_path(source)};
    for (const auto& [path, rate] : {std::pair{&wav_16k, "16000"}, std::pair{&wav_48k, "48000"}})
        append(args, {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", rate, "-c:a", "pcm_s16le", local_path(*path)});
    return args;
}

Args frames_stream_args(const std::string& source, std::uint32_t size, float fps) {
    return frames_stream(source, size, fps, std::nullopt, "rgb24");
}

// The second member of the range is a length, not an end time: start 10 and duration 5 cover 10 s
// to 15 s.
Args frames_stream_range_args(const std::string& source, std::uint32_t size, float fps, double start,
                              double duration) {
    return frames_stream(source, size, fps, SecondsRange{start, duration}, "rgb24");
}

Args gray_frames_stream_args(const std::string& source, std::uint32_t size, float fps) {
    return frames_stream(source, size, fps, std::nullopt, "gray");
}

Args gray_frames_stream_range_args(const std::string& source, std::uint32_t size, float fps, double start,
                                   double duration) {
    return frames_stream(source, size, fps, SecondsRange{start, duration}, "gray");
}

// The output is bare samples without a header, two bytes each, so one second is 32000 bytes.
Args audio_pcm_stream_range_args(const std::string& source, double start, double duration) {
    return {"-hide_banner", "-loglevel", "error", "-ss", seconds_text(start), "-i", local_path(source),
            "-t", seconds_text(duration), "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
            "pcm_s16le", "-f", "s16le", "pipe:1"};
}

Args scene_detect_args(const std::string& source, std::uint32_t height, std::optional<MsRange> range,
                       float threshold) {
    // No "-loglevel error" here: showinfo logs at info level, and its lines are the result.
    Args args{"-hide_banner"};
    if (range) {
        // A range of 5000 to 7500 ms seeks to 5 s and reads 2.5 s; 7500 to 5000 reads nothing.
        // After the seek, timestamps restart near 0, so the times showinfo prints count from the
        // start of the range, not of the source.
        const std::int64_t length = std::max<std::int64_t>(range->end_ms - range->start_ms, 0);
        append(args, {"-ss", seconds_text(static_cast<double>(range->start_ms) / 1000.0), "-t",
                      seconds_text(static_cast<double>(length) / 1000.0)});
    }
    // The comma inside select's expression is escaped so that it does not
    // end the filter.
    append(args, {"-skip_loop_filter", "all", "-flags2", "fast", "-i", local_path(source), "-an", "-vf",
                  "scale=-2:" + std::to_string(height) + ":flags=neighbor,select='gt(scene\\," +
                      plain_number(threshold) + ")',showinfo",
                  "-f", "null", "-"});
    return args;
}

Args filmstrip_seek_args(const std::string& source, std::uint32_t height, const std::string& output,
                         double time) {
    // The seek comes first, so only the frames near `time` are decoded. Width -2 keeps the aspect
    // ratio and rounds to an even number.
    return {"-hide_banner", "-ss", seconds_text(time), "-i", local_path(source), "-frames:v", "1",
            "-vf", "scale=-2:" + std::to_string(height), "-q:v", "5", "-y", local_path(output)};
}

// Picture k is the frame at start + k x interval: the fps filter rounds
// frame times up, so each output time takes the frame at that time and not
// the one half an interval later.
Args filmstrip_window_args(const std::string& source, std::uint32_t height, const std::string& output_pattern,
                           double start, double duration, double interval) {
    // `interval` must be above 0, as it is the divisor of the rate: 2 gives "fps=1/2", one picture
    // every two seconds. "-t" before "-i" limits what is read, not what is written.
    return {"-hide_banner", "-ss", seconds_text(start), "-t", seconds_text(duration), "-i", local_path(source),
            "-an", "-vf", "fps=1/" + plain_number(interval) + ":round=up,scale=-2:" + std::to_string(height),
            "-q:v", "5", "-y", local_path(output_pattern)};
}

Args smoke_test_args(Encoder encoder) {
    // The lavfi source draws the picture itself, so the test needs no media file.
    return {"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
            "-frames:v", "1", "-c:v", name_of(encoder), "-f", "null", "-"};
}

// The paths are escaped because ":" separates a filter's options; a bare "C:" would end the file
// name.
std::string ass_burn_filter(const std::string& captions, const std::string& fonts_dir) {
    return "ass=filename=" + escape_filter_path(captions) + ":fontsdir=" + escape_filter_path(fonts_dir);
}

}  // namespace vorlane::clients::ffmpeg
