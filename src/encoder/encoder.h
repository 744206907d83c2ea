#pragma once
// The H.264 encoder of this process: a hardware encoder of the platform when
// the ffmpeg of the asset tree lists it and a one-frame test encode with it
// succeeds, otherwise libx264; with the two abilities of that ffmpeg that the
// filter graphs rely on (the encoder's own GPU scale filter, and tone mapping
// with "zscale" and "tonemap"). Decided once per process.
//
//   const vorlane::encoder::EncoderSelection enc = vorlane::encoder::selection();
//   args.push_back(std::string(clients::ffmpeg::encoder_name(enc.encoder)));

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clients/ffmpeg/encoder.h"

namespace vorlane::encoder {

using clients::ffmpeg::Encoder;

struct EncoderSelection {
    Encoder encoder = Encoder::Libx264;
    bool gpu_scale = false;  // the chosen hardware encoder's scale filter is available
    bool tonemap = false;    // ffmpeg offers both "zscale" and "tonemap"
    bool operator==(const EncoderSelection&) const = default;
};

// The selection of this process: detected by the first caller (concurrent
// first callers wait for that one detection), the same value ever after.
// Never fails.
EncoderSelection selection();

// Runs the detection with the ffmpeg of the asset tree and the hardware
// candidates of this platform. Never fails: every failure leads to libx264.
EncoderSelection detect_uncached();

// The detection with a given ffmpeg and hardware candidates (tried in order,
// libx264 always last). Reads VORLANE_ENCODE_DISABLE_GPU. Writes its
// "encoder detect: " lines to standard error.
EncoderSelection detect_with(const std::filesystem::path& ffmpeg, std::span<const Encoder> candidates);

// The hardware encoders tried on this platform, in order. On Linux: NVENC,
// then Quick Sync (AMF and VideoToolbox need other operating systems).
std::span<const Encoder> platform_candidates();

// Runs ffmpeg with exactly these two arguments (empty standard input, both
// outputs captured) and returns its standard output when it exits with
// status 0; none when it cannot start or ends otherwise.
std::optional<std::string> run(const std::filesystem::path& ffmpeg, std::string_view arg1, std::string_view arg2);

}  // namespace vorlane::encoder
