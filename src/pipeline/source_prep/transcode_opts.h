#pragma once
// The settings of a proxy transcode: at most 720 lines in the shape the
// source is shown in, at most 30 frames per second, a keyframe every half
// second, 3 Mbit/s.

#include <string_view>

#include "clients/ffmpeg/args.h"
#include "clients/ffprobe/probe.h"

namespace vorlane::pipeline::source_prep {

// The proxy's greatest height, and the height used when the source does not
// tell its own.
inline constexpr std::uint32_t kProxyMaxHeight = 720;

// Whether a transfer characteristic marks HDR: exactly "smpte2084" (PQ) or
// "arib-std-b67" (HLG).
bool is_hdr_transfer(std::string_view color_transfer);

// Whether a local source can become the proxy by stream copy: H.264 video
// with AAC sound (names compared without regard to ASCII case) and at most
// 720 lines high. Size, rate, rotation, HDR and bit rate play no part.
bool can_stream_copy(const clients::ffprobe::ProxyProbe& probe);

// The options of a transcode of `probe`:
// - the size is that of the picture as shown: a source rotated by 90 or 270
//   degrees has its width and height swapped, since ffmpeg turns the frames
//   upright before scaling;
// - height: the shown height limited to 2 … 720 and made even; a source
//   whose height is unknown (0) gets 720 and a width derived by ffmpeg;
// - width: shown width × height ÷ shown height, at least 2, made even, or
//   "-2" (ffmpeg keeps the aspect ratio) when the size is unknown;
// - above 30.5 fps the rate is capped at 30; an unknown rate counts as 30;
//   gop is half the counted rate, rounded, at least 1;
// - 3000 kbit/s; `hw_scale` and `hdr` as given.
clients::ffmpeg::TranscodeOpts transcode_opts(const clients::ffprobe::ProxyProbe& probe, bool hw_scale, bool hdr);

}  // namespace vorlane::pipeline::source_prep
