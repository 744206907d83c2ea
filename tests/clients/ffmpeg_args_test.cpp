// ffmpeg argument lists: golden tables, number forms, paths.

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace vorlane::clients::ffmpeg {
namespace {

using Strings = std::vector<std::string>;

// The end shared by the lists that write one output file. The output path stands last, so tests
// that append this tail must ask for /out/o.mp4.
const Strings kTail = {"-progress", "pipe:1", "-nostats", "-y", "/out/o.mp4"};

Strings concat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The flag of decode_args chooses where decoded frames end up: with true, -hwaccel_output_format
// keeps them in GPU memory for a GPU filter; with false they come back to system memory. For
// libx264 both lists are empty.
TEST(FfmpegArgs, EncoderQualityAndDecodingArguments) {
    struct Case {
        Encoder encoder;
        Strings quality;
        Strings gpu;
        Strings cpu;
    };
    const std::vector<Case> cases = {
        {Encoder::H264Nvenc, {"-preset", "p1"}, {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"},
         {"-hwaccel", "auto"}},
        {Encoder::H264Qsv, {"-preset", "veryfast"}, {"-hwaccel", "qsv", "-hwaccel_output_format", "qsv"},
         {"-hwaccel", "auto"}},
        {Encoder::H264Amf, {"-quality", "speed"}, {"-hwaccel", "d3d11va", "-hwaccel_output_format", "d3d11"},
         {"-hwaccel", "auto"}},
        {Encoder::H264Videotoolbox, {},
         {"-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox"}, {"-hwaccel", "videotoolbox"}},
        {Encoder::Libx264, {"-preset", "veryfast"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(encoder_name(c.encoder)));
        EXPECT_EQ(encode_quality_args(c.encoder), c.quality);
        EXPECT_EQ(decode_args(c.encoder, true), c.gpu);
        EXPECT_EQ(decode_args(c.encoder, false), c.cpu);
    }
}

// seconds_text gives three decimals; plain_number gives the shortest digits for the precision of
// its argument, so 2.0 becomes "2".
TEST(FfmpegArgs, NumberForms) {
    EXPECT_EQ(seconds_text(12.5), "12.500");
    EXPECT_EQ(seconds_text(0), "0.000");
    EXPECT_EQ(seconds_text(1.0005), "1.000");  // 1.0005 is stored just below
    EXPECT_EQ(seconds_text(3600.25), "3600.250");
    EXPECT_EQ(plain_number(2.0), "2");
    EXPECT_EQ(plain_number(0.3), "0.3");
    EXPECT_EQ(plain_number(0.3f), "0.3");  // the float's own shortest form, not 0.30000001192092896
    EXPECT_EQ(plain_number(29.97f), "29.97");
    EXPECT_EQ(plain_number(1e-7), "0.0000001");  // never an exponent
    EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
}

// Order carries meaning in these lists: ffmpeg applies an option to the next file named, so -ss
// before -i seeks in the input, while -t after it limits the output.
TEST(FfmpegArgs, FileWritingLists) {
    // Reads as scale width 1280, no frame rate cap, height 720, 60 for -g, 2500 kbit/s for -b:v,
    // then the GPU scale and HDR flags, both off.
    const TranscodeOpts opts{"1280", std::nullopt, 720, 60, 2500, false, false};
    EXPECT_EQ(remux_args("/in/s.mkv", "/out/o.mp4", std::nullopt),
              concat({{"-hide_banner", "-i", "/in/s.mkv", "-map", "0", "-c", "copy", "-movflags", "+faststart"},
                      kTail}));
    // The second number of SecondsRange is a length, not an end: {12.5, 30} gives -t 30.000 and so
    // covers 12.5 s to 42.5 s.
    EXPECT_EQ(remux_args("/in/s.mkv", "/out/o.mp4", SecondsRange{12.5, 30}),
              concat({{"-hide_banner", "-ss", "12.500", "-i", "/in/s.mkv", "-t", "30.000", "-map", "0", "-c",
                       "copy", "-movflags", "+faststart"},
                      kTail}));
    EXPECT_EQ(transcode_args("/in/s.mkv", "/out/o.mp4", Encoder::Libx264, opts, std::nullopt),
              concat({{"-hide_banner", "-i", "/in/s.mkv", "-vf", "scale=w=1280:h=720", "-c:v", "libx264",
                       "-preset", "veryfast", "-g", "60", "-b:v", "2500k", "-c:a", "aac", "-b:a", "128k",
                       "-movflags", "+faststart"},
                      kTail}));
    // With the GPU scale on, decoding, scale_cuda and h264_nvenc all work on frames in GPU memory.
    // The -hwaccel options must precede -i, as they configure the decoder of that input.
    EXPECT_EQ(transcode_args("/in/s.mkv", "/out/o.mp4", Encoder::H264Nvenc,
                             TranscodeOpts{"1280", std::nullopt, 720, 60, 2500, true, false}, SecondsRange{1, 2}),
              concat({{"-hide_banner", "-hwaccel", "cuda", "-hwaccel_output_format", "cuda", "-ss", "1.000", "-i",
                       "/in/s.mkv", "-vf", "scale_cuda=w=1280:h=720", "-t", "2.000", "-c:v", "h264_nvenc",
                       "-preset", "p1", "-g", "60", "-b:v", "2500k", "-c:a", "aac", "-b:a", "128k", "-movflags",
                       "+faststart"},
                      kTail}));
    // A trim decodes to system memory even for a hardware encoder, hence -hwaccel auto and an
    // explicit pixel format. The question mark in 0:a? makes the sound optional, so a source
    // without audio does not fail on the mapping.
    EXPECT_EQ(video_trim_args("/in/s.mkv", "/out/o.mp4", Encoder::H264Qsv, 4000, 5, 10),
              concat({{"-hide_banner", "-hwaccel", "auto", "-ss", "5.000", "-i", "/in/s.mkv", "-t", "10.000",
                       "-map", "0:v:0", "-map", "0:a?", "-c:v", "h264_qsv", "-preset", "veryfast", "-pix_fmt",
                       "nv12", "-b:v", "4000k", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"},
                      kTail}));
    // Index 16 is the value after -pix_fmt: libx264 adds no decoding arguments, so -ss stands at
    // 1, -i at 3 and -pix_fmt at 15. The software encoder gets yuv420p where Qsv gets nv12.
    EXPECT_EQ(video_trim_args("/in/s.mkv", "/out/o.mp4", Encoder::Libx264, 4000, 5, 10)[16], "yuv420p");
    EXPECT_EQ(audio_trim_args("/in/s.mp3", "/out/o.mp4", 1.25, 3),
              concat({{"-hide_banner", "-ss", "1.250", "-i", "/in/s.mp3", "-t", "3.000", "-map", "0:a:0", "-c",
                       "copy"},
                      kTail}));
    // One run writes two files, mono 16-bit at 16 kHz and at 48 kHz. Output options hold for the
    // next output file alone, so the whole group from -map on is repeated; the progress options go
    // to the front instead of the tail.
    EXPECT_EQ(extract_audio_args("/in/s.mp4", "/a/v.audio.wav", "/a/v.peaks.wav"),
              (Strings{"-hide_banner", "-progress", "pipe:1", "-nostats", "-y", "-i", "/in/s.mp4",
                       "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "/a/v.audio.wav",
                       "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", "/a/v.peaks.wav"}));
}

// The filter and the decoding arguments have to agree: a CPU filter cannot take frames that stay
// in GPU memory, so each row checks both.
TEST(FfmpegArgs, TranscodeFilterChoice) {
    struct Case {
        const char* name;
        Encoder encoder;
        TranscodeOpts opts;
        Strings decode;
        std::string filter;
    };
    // The chain goes to linear light in float RGB, since tonemap works on linear values, and then
    // to BT.709 with limited range. The last zscale also resizes, so no separate scale filter
    // follows.
    const std::string tonemap =
        "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
        "zscale=w=1280:h=720:t=bt709:m=bt709:r=tv,format=yuv420p";
    const std::vector<Case> cases = {
        // HDR wins over the GPU scale, and the frames then come back to the CPU.
        {"hdr and hw_scale", Encoder::H264Qsv, {"1280", std::nullopt, 720, 60, 2500, true, true},
         {"-hwaccel", "auto"}, tonemap},
        {"libx264 with hw_scale", Encoder::Libx264, {"1280", std::nullopt, 720, 60, 2500, true, false}, {},
         "scale=w=1280:h=720"},
        {"unknown source size", Encoder::Libx264, {"-2", std::nullopt, 720, 60, 2500, false, false}, {},
         "scale=w=-2:h=720"},
        {"fps cap before the scale", Encoder::H264Videotoolbox, {"1280", 30u, 720, 60, 2500, true, false},
         {"-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox"}, "fps=30,scale_vt=w=1280:h=720"},
        {"fps cap before the tone map", Encoder::Libx264, {"1280", 30u, 720, 60, 2500, false, true}, {},
         "fps=30," + tonemap},
        {"amf without hw_scale", Encoder::H264Amf, {"1280", std::nullopt, 720, 60, 2500, false, false},
         {"-hwaccel", "auto"}, "scale=w=1280:h=720"},
        {"amf scale", Encoder::H264Amf, {"1280", std::nullopt, 720, 60, 2500, true, false},
         {"-hwaccel", "d3d11va", "-hwaccel_output_format", "d3d11"}, "vpp_amf=w=1280:h=720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Strings args = transcode_args("/s.mp4", "/o.mp4", c.encoder, c.opts, std::nullopt);
        // Index 0 is -hide_banner, so the decoding arguments start at 1. With two of them -i is at
        // 3, -vf at 5 and the filter at 6; with none, at 1, 3 and 4. A range would add -ss and
        // shift these positions.
        const Strings head(args.begin() + 1, args.begin() + 1 + static_cast<long>(c.decode.size()));
        EXPECT_EQ(head, c.decode);
        EXPECT_EQ(args[1 + c.decode.size()], "-i");
        EXPECT_EQ(args[3 + c.decode.size()], "-vf");
        EXPECT_EQ(args[4 + c.decode.size()], c.filter);
    }
}

TEST(FfmpegArgs, StreamingAndAnalysisLists) {
    const Strings head = {"-hide_banner", "-loglevel", "error", "-hwaccel", "auto"};
    EXPECT_EQ(frames_stream_args("/s.mp4", 640, 2.5f),
              concat({head, {"-i", "/s.mp4", "-an", "-vf", "fps=2.5,scale=640:640", "-f", "rawvideo", "-pix_fmt",
                             "rgb24", "pipe:1"}}));
    EXPECT_EQ(frames_stream_range_args("/s.mp4", 640, 25.0f, 10, 4.5),
              concat({head, {"-ss", "10.000", "-i", "/s.mp4", "-t", "4.500", "-an", "-vf", "fps=25,scale=640:640",
                             "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}}));
    EXPECT_EQ(gray_frames_stream_args("/s.mp4", 112, 25.0f),
              concat({head, {"-i", "/s.mp4", "-an", "-vf", "fps=25,scale=112:112", "-f", "rawvideo", "-pix_fmt",
                             "gray", "pipe:1"}}));
    // Index 17 is the pixel format: five shared arguments, then -ss at 5, -i at 7, -t at 9 and
    // -pix_fmt at 16.
    EXPECT_EQ(gray_frames_stream_range_args("/s.mp4", 112, 25.0f, 1, 2).at(17), "gray");
    EXPECT_EQ(audio_pcm_stream_range_args("/s.mp4", 3, 4),
              (Strings{"-hide_banner", "-loglevel", "error", "-ss", "3.000", "-i", "/s.mp4", "-t", "4.000", "-map",
                       "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"}));

    // The scene lists carry no -loglevel error, since showinfo reports its frames as info lines,
    // which that level would hide.
    const Strings scene_tail = {"-skip_loop_filter", "all", "-flags2", "fast", "-i", "/s.mp4", "-an", "-vf",
                                "scale=-2:180:flags=neighbor,select='gt(scene\\,0.3)',showinfo", "-f", "null", "-"};
    EXPECT_EQ(scene_detect_args("/s.mp4", 180, std::nullopt, 0.3f), concat({{"-hide_banner"}, scene_tail}));
    // Milliseconds become seconds and the end becomes a length: 1500 to 4000 gives -ss 1.500 and
    // -t 4.000 - 1.500 = 2.500. Here -t stands before -i and so limits what is read.
    EXPECT_EQ(scene_detect_args("/s.mp4", 180, MsRange{1500, 4000}, 0.3f),
              concat({{"-hide_banner", "-ss", "1.500", "-t", "2.500"}, scene_tail}));
    // An end before the start limits the input to nothing, never to a negative length.
    EXPECT_EQ(scene_detect_args("/s.mp4", 180, MsRange{4000, 1500}, 0.3f).at(4), "0.000");

    EXPECT_EQ(filmstrip_seek_args("/s.mp4", 90, "/c/t.jpg", 7.25),
              (Strings{"-hide_banner", "-ss", "7.250", "-i", "/s.mp4", "-frames:v", "1", "-vf", "scale=-2:90",
                       "-q:v", "5", "-y", "/c/t.jpg"}));
    // The last argument is the gap between pictures in seconds: 2.0 gives fps=1/2, so the 60 s
    // window yields about 30 files numbered through %04d.
    EXPECT_EQ(filmstrip_window_args("/s.mp4", 90, "/c/t_%04d.jpg", 0, 60, 2.0),
              (Strings{"-hide_banner", "-ss", "0.000", "-t", "60.000", "-i", "/s.mp4", "-an", "-vf",
                       "fps=1/2:round=up,scale=-2:90", "-q:v", "5", "-y", "/c/t_%04d.jpg"}));
    EXPECT_EQ(filmstrip_window_args("/s.mp4", 90, "/c/t_%04d.jpg", 0, 60, 0.5).at(9), "fps=1/0.5:round=up,scale=-2:90");
    EXPECT_EQ(smoke_test_args(Encoder::H264Nvenc),
              (Strings{"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-frames:v",
                       "1", "-c:v", "h264_nvenc", "-f", "null", "-"}));
}

TEST(FfmpegArgs, FilterPathEscaping) {
    EXPECT_EQ(escape_filter_path("/data/cap.ass"), "'/data/cap.ass'");
    EXPECT_EQ(escape_filter_path("/a b/c:d.ass"), "'/a b/c\\:d.ass'");
    // Backslash first, so that the backslashes added for ":" and "'" survive;
    // the apostrophe is escaped for the option parser and quoted for the graph.
    EXPECT_EQ(escape_filter_path("/x\\y:z'w"), "'/x\\\\y\\:z\\'\\''w'");
    EXPECT_EQ(ass_burn_filter("/d/c.ass", "/d/fonts"), "ass=filename='/d/c.ass':fontsdir='/d/fonts'");
}

// Local paths become absolute, so that "-name" never reads as an option and
// "name:..." never as a protocol.
TEST(FfmpegArgs, RelativePathsBecomeAbsolute) {
    test::TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Read back instead of taken from dir, because the system may report another spelling of the
    // same folder, as when the temporary path goes through a symbolic link.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(local_path("-report.mp4"), cwd + "/-report.mp4");
    EXPECT_EQ(local_path("concat:a.mp4|b.mp4"), cwd + "/concat:a.mp4|b.mp4");
    EXPECT_EQ(local_path("/abs/x.mp4"), "/abs/x.mp4");
    EXPECT_EQ(local_path(""), "");
    // The builders make both paths absolute themselves: -i.mkv would otherwise read as an option
    // and http:out.mp4 as a protocol.
    const Strings args = remux_args("-i.mkv", "http:out.mp4", std::nullopt);
    EXPECT_EQ(args[2], cwd + "/-i.mkv");
    EXPECT_EQ(args.back(), cwd + "/http:out.mp4");
    EXPECT_EQ(escape_filter_path("logo.png"), "'" + cwd + "/logo.png'");
    // The current folder belongs to the whole process, so it is put back before dir goes out of
    // scope and later tests start where they expect.
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
