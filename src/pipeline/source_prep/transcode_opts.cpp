/*
 * Turns ffprobe's findings about a local source into a choice between stream copy and transcode,
 * and into the settings of the latter. The copy test reads the stored height, while the transcode
 * settings work from the size as shown, after rotation.
 */
#include "pipeline/source_prep/transcode_opts.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace vorlane::pipeline::source_prep {

bool is_hdr_transfer(std::string_view color_transfer) {
    return color_transfer == "smpte2084" || color_transfer == "arib-std-b67";
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

bool can_stream_copy(const clients::ffprobe::ProxyProbe& probe) {
    return equals_ignoring_ascii_case(probe.video_codec, "h264") &&
           equals_ignoring_ascii_case(probe.audio_codec, "aac") && probe.height <= kProxyMaxHeight;
}

clients::ffmpeg::TranscodeOpts transcode_opts(const clients::ffprobe::ProxyProbe& probe, bool hw_scale, bool hdr) {
    std::uint32_t shown_width = probe.width;
    std::uint32_t shown_height = probe.height;
    if (probe.rotation == 90 || probe.rotation == 270) std::swap(shown_width, shown_height);

    clients::ffmpeg::TranscodeOpts opts;
    // The lower limit of 2 keeps a height of 1 from becoming 0 when the lowest bit is cleared
    // below; 481 becomes 480.
    const std::uint32_t height =
        shown_height == 0 ? kProxyMaxHeight : std::clamp<std::uint32_t>(shown_height, 2, kProxyMaxHeight);
    opts.height = height & ~std::uint32_t{1};

    if (shown_width != 0 && shown_height != 0) {
        // The product needs 64 bits, since two 32-bit sizes can overflow. Shown at 1080 × 1920,
        // 1080 × 720 / 1920 gives 405, made even as 404.
        const std::uint64_t scaled = std::uint64_t{shown_width} * opts.height / shown_height;
        const std::uint64_t width = std::max<std::uint64_t>(scaled, 2) & ~std::uint64_t{1};
        opts.width = std::to_string(width);
    } else {
        opts.width = "-2";
    }

    // Stays at 30 when the rate is capped, so the gop fits the output rate: 60 fps gives 15, 25
    // fps gives 13 (12.5 rounded).
    double counted_fps = 30.0;
    if (probe.fps > 30.5) {
        opts.fps_cap = 30;
    } else if (probe.fps > 0) {
        counted_fps = probe.fps;
    }
    opts.gop = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(counted_fps / 2.0)), 1);
    opts.bitrate_kbps = 3000;
    opts.hw_scale = hw_scale;
    opts.hdr = hdr;
    return opts;
}

}  // namespace vorlane::pipeline::source_prep
