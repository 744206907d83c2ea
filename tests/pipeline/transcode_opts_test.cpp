// The settings of a proxy transcode and the choice of stream copy.

#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/source_prep/transcode_opts.h"

namespace vorlane::pipeline::source_prep {
namespace {

using clients::ffprobe::ProxyProbe;

// Checks the decisions taken before ffmpeg is started, using made-up probe values and no media.
// The size, rate and rotation set here feed transcode_opts, whose results are compared field by
// field; the copy test adds codec names and asks can_stream_copy instead. Fields not set here keep
// their defaults.
ProxyProbe probe_of(std::uint32_t width, std::uint32_t height, double fps, std::int32_t rotation = 0) {
    ProxyProbe probe;
    probe.width = width;
    probe.height = height;
    probe.fps = fps;
    probe.rotation = rotation;
    return probe;
}

TEST(TranscodeOpts, SizeRateAndKeyframesFollowTheSourceAsShown) {
    struct Case {
        const char* name;
        ProxyProbe probe;
        std::string width;
        std::uint32_t height;
        std::optional<std::uint32_t> fps_cap;
        std::uint32_t gop;
    };
    // Heights are capped at 720 and both sides end up even: 855x481 becomes 480 lines, and 855 *
    // 480 / 481 = 853.2 goes down to 852. The gop is half the output rate, rounded: 25 fps gives
    // 12.5 and so 13, while 59.94 is first capped to 30 and gives 15. A rate of 0 or NaN also
    // gives 15. No side falls below 2, so 64x1 becomes 128x2.
    const Case cases[] = {
        {"full HD", probe_of(1920, 1080, 30), "1280", 720, std::nullopt, 15},
        {"portrait", probe_of(1080, 1920, 30), "404", 720, std::nullopt, 15},
        {"4:3", probe_of(1440, 1080, 25), "960", 720, std::nullopt, 13},
        {"odd height", probe_of(855, 481, 29.97), "852", 480, std::nullopt, 15},
        {"59.94 fps", probe_of(1280, 720, 59.94), "1280", 720, 30u, 15},
        {"30.5 fps", probe_of(1280, 720, 30.5), "1280", 720, std::nullopt, 15},
        {"unknown rate", probe_of(640, 360, 0), "640", 360, std::nullopt, 15},
        {"rate not a number", probe_of(640, 360, std::nan("")), "640", 360, std::nullopt, 15},
        {"slow rate", probe_of(640, 360, 1), "640", 360, std::nullopt, 1},
        // A phone video stored landscape and shown upright stays upright.
        {"rotated 90", probe_of(1920, 1080, 30, 90), "404", 720, std::nullopt, 15},
        {"rotated 270", probe_of(1920, 1080, 30, 270), "404", 720, std::nullopt, 15},
        {"rotated 180", probe_of(1920, 1080, 30, 180), "1280", 720, std::nullopt, 15},
        // An unknown size never gives a 2-line proxy: 720 lines, width by ffmpeg.
        {"unknown size", probe_of(0, 0, 30), "-2", 720, std::nullopt, 15},
        {"unknown height", probe_of(1920, 0, 30), "-2", 720, std::nullopt, 15},
        {"unknown width", probe_of(0, 1080, 30), "-2", 720, std::nullopt, 15},
        {"one line", probe_of(64, 1, 30), "128", 2, std::nullopt, 15},
        {"sliver", probe_of(1, 700, 30), "2", 700, std::nullopt, 15},
    };
    for (const Case& c : cases) {
        const auto opts = transcode_opts(c.probe, false, false);
        EXPECT_EQ(opts.width, c.width) << c.name;
        EXPECT_EQ(opts.height, c.height) << c.name;
        EXPECT_EQ(opts.fps_cap, c.fps_cap) << c.name;
        EXPECT_EQ(opts.gop, c.gop) << c.name;
        // The bitrate is the same for every row, whatever the size or rate.
        EXPECT_EQ(opts.bitrate_kbps, 3000u) << c.name;
    }
}

TEST(TranscodeOpts, FlagsAreTakenAsGiven) {
    // The probe carries no HDR transfer, yet `hdr` stays true: the caller's flags are not worked
    // out again from the probe.
    const auto opts = transcode_opts(probe_of(1920, 1080, 30), true, true);
    EXPECT_TRUE(opts.hw_scale);
    EXPECT_TRUE(opts.hdr);
}

TEST(TranscodeOpts, OnlyPqAndHlgAreHdr) {
    // These are ffmpeg's names for PQ and HLG. The match is exact, so upper case or a trailing
    // blank counts as SDR.
    EXPECT_TRUE(is_hdr_transfer("smpte2084"));
    EXPECT_TRUE(is_hdr_transfer("arib-std-b67"));
    for (const char* sdr : {"bt709", "SMPTE2084", "", "smpte2084 ", "bt2020-10"}) EXPECT_FALSE(is_hdr_transfer(sdr)) << sdr;
}

TEST(TranscodeOpts, StreamCopyNeedsH264AacAndAtMost720Lines) {
    struct Case {
        const char* video;
        const char* audio;
        std::uint32_t height;
        bool copy;
    };
    // Codec names match in either case but only as a whole, so `h264x` fails. An unknown height of
    // 0 passes the limit of 720 lines, while a missing audio codec rules the copy out.
    const Case cases[] = {
        {"h264", "aac", 720, true},   {"H264", "AAC", 720, true},  {"h264", "aac", 0, true},
        {"h264", "aac", 1080, false}, {"hevc", "aac", 720, false}, {"h264", "", 720, false},
        {"h264", "mp3", 480, false},  {"h264x", "aac", 480, false},
    };
    for (const Case& c : cases) {
        ProxyProbe probe = probe_of(1280, c.height, 30);
        probe.video_codec = c.video;
        probe.audio_codec = c.audio;
        EXPECT_EQ(can_stream_copy(probe), c.copy) << c.video << "/" << c.audio << "/" << c.height;
    }
}

}  // namespace
}  // namespace vorlane::pipeline::source_prep
