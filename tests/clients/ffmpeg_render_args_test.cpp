// The clip render argument list and its filter graph.

#include "clients/ffmpeg/render_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlane::clients::ffmpeg {
namespace {

using Strings = std::vector<std::string>;

// Compares the ffmpeg argument list built by export_render_args_from, and the filter graph inside
// it, with literal text. Tests go through render, which fixes the paths, the 60 and the 2500, so
// each case varies only segments, master, filter chain, watermarks, inputs, audio or encoder.
// Where only the graph matters, graph_of cuts it out of the list and the test compares all of it,
// its start, its end or a part. Labels tie the pieces together: segments meet in [vc] and [xa_c],
// the picture leaves as [v], and the sound leaves as [xa_v] or, after mixing, as [aout].
const std::vector<ExportSegment> kOneSegment = {{10.0, 20.0, std::nullopt}};

// The graph is the element right after the flag, so the flag must not be the last argument. A list
// without the flag gives an empty string, which then fails the caller's comparison instead of
// reading past the end.
std::string graph_of(const Strings& args) {
    const auto it = std::find(args.begin(), args.end(), "-filter_complex");
    return it == args.end() ? std::string() : *(it + 1);
}

// The fixed 60 comes back as "-g 60" and the fixed 2500 as "-b:v 2500k".
Args render(const std::optional<ExportMaster>& master, const std::vector<ExportSegment>& segments,
            const std::optional<std::string>& chain, const std::vector<ExportWatermark>& watermarks,
            const std::vector<ExportInput>& inputs, const ExportAudio& audio, Encoder encoder = Encoder::Libx264) {
    return export_render_args_from("/v/proxy.mp4", master, "/c/clip.part.mp4", encoder, segments, 60, 2500, chain,
                                   watermarks, inputs, audio);
}

TEST(FfmpegRenderArgs, OneSegmentWithNothingElse) {
    const Args args = render(std::nullopt, kOneSegment, std::nullopt, {}, {}, {}, Encoder::H264Videotoolbox);
    // The trim bounds are source times, 10 to 20, although the input is already sought to 10. That
    // works because -copyts keeps the source timestamps; without it they would restart near 0 and
    // the trim would pick the wrong part.
    const std::string graph =
        "[0:v]trim=start=10.000:end=20.000,setpts=PTS-10.000/TB,setpts=PTS-STARTPTS[v0];"
        "[0:a]atrim=start=10.000:end=20.000,asetpts=PTS-STARTPTS[a0];"
        "[v0][a0]concat=n=1:v=1:a=1[vc][xa_c];[vc]null[v];[xa_c]anull[xa_v]";
    EXPECT_EQ(args, (Strings{"-hide_banner", "-hwaccel", "videotoolbox", "-ss", "10.000", "-copyts", "-i",
                             "/v/proxy.mp4", "-filter_complex", graph, "-map", "[v]", "-map", "[xa_v]", "-c:v",
                             "h264_videotoolbox", "-pix_fmt", "yuv420p", "-g", "60", "-b:v", "2500k", "-c:a", "aac",
                             "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-f", "mp4", "-y",
                             "/c/clip.part.mp4"}));
}

TEST(FfmpegRenderArgs, MasterAndExtraInputs) {
    // The 0.25 is subtracted from the master's timestamps in the graph, the 0.0 is added to its
    // seek position, and the last field becomes the fps filter.
    const ExportMaster master{"/m/master.mp4", 0.25, 0.0, std::string("30000/1001")};
    const std::vector<ExportInput> inputs = {{ExportInputKind::Looped, "/lib/broll.mp4", 0},
                                             {ExportInputKind::Still, "/lib/pic.png", 29.97},
                                             {ExportInputKind::Plain, "/lib/beep.wav", 0}};
    const std::vector<ExportSegment> segments = {{1.5, 4.0, std::string("crop=100:100")},
                                                 {6.0, 8.0, std::string("scale=2:2[s];[s][1:v]overlay")}};
    const Args args = render(master, segments, std::string("eq=saturation=1.2"), {}, inputs, {}, Encoder::H264Nvenc);
    // The order of the -i options sets the stream numbers used in the graph: the proxy is 0, the
    // three extra inputs are 1 to 3 and the master comes last as 4. The proxy gets -vn because
    // only its sound is used here.
    EXPECT_EQ(Strings(args.begin(), args.begin() + 25),
              (Strings{"-hide_banner", "-ss", "1.500", "-copyts", "-vn", "-i", "/v/proxy.mp4",
                       "-stream_loop", "-1", "-i", "/lib/broll.mp4",
                       "-loop", "1", "-framerate", "29.970", "-i", "/lib/pic.png",
                       "-i", "/lib/beep.wav",
                       // Read from 1.5 + 0 - 2 seconds, never before 0.
                       "-hwaccel", "auto", "-ss", "0.000", "-i", "/m/master.mp4"}));
    // Both segments cut from the same inputs by source time and are then moved to start at 0. A
    // segment's own filter sits after that shift. The second one brings its own label [s] and ends
    // in an open overlay, so the closing setpts can follow it with a comma.
    EXPECT_EQ(graph_of(args),
              "[4:v]setpts=PTS-0.250000/TB,fps=30000/1001,trim=start=1.500:end=4.000,setpts=PTS-1.500/TB,"
              "crop=100:100,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=1.500:end=4.000,asetpts=PTS-STARTPTS[a0];"
              "[4:v]setpts=PTS-0.250000/TB,fps=30000/1001,trim=start=6.000:end=8.000,setpts=PTS-6.000/TB,"
              "scale=2:2[s];[s][1:v]overlay,setpts=PTS-STARTPTS[v1];"
              "[0:a]atrim=start=6.000:end=8.000,asetpts=PTS-STARTPTS[a1];"
              "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vc][xa_c];[vc]eq=saturation=1.2[v];[xa_c]anull[xa_v]");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-hwaccel"), 1);  // the master's only
}

TEST(FfmpegRenderArgs, MasterSeekKeepsTwoSecondsOfLeadIn) {
    const ExportMaster master{"/m/master.mp4", 0, 3.0, std::nullopt};
    const Args args = render(master, kOneSegment, std::nullopt, {}, {}, {});
    const auto it = std::find(args.begin(), args.end(), "/m/master.mp4");
    // Two places before the path is the value of -ss: segment start 10 plus offset 3 minus 2
    // seconds of lead-in gives 11.
    EXPECT_EQ(*(it - 2), "11.000");
    // Without a frame rate in the master, trim follows setpts directly and no fps filter appears.
    // With no extra inputs the master is stream 1.
    EXPECT_EQ(graph_of(args).substr(0, 40), "[1:v]setpts=PTS-0.000000/TB,trim=start=1");
}

TEST(FfmpegRenderArgs, WatermarksChainBottomFirst) {
    const std::vector<ExportWatermark> marks = {{"/lib/a.png", "scale=64:-1", "10:10"},
                                                {"/lib/b:c.png", "format=rgba", "W-w-10:10"}};
    const std::string graph = graph_of(render(std::nullopt, kOneSegment, std::nullopt, marks, {}, {}));
    // Each mark is laid over the result of the one before, so the first ends up lowest, and the
    // last overlay writes [v]. The colon in the second file name is escaped because a bare colon
    // separates filter options.
    EXPECT_NE(graph.find("[vc]null[vw0];movie=filename='/lib/a.png',scale=64:-1[wm0];[vw0][wm0]overlay=10:10[vw1];"
                         "movie=filename='/lib/b\\:c.png',format=rgba[wm1];[vw1][wm1]overlay=W-w-10:10[v];"),
              std::string::npos)
        << graph;
}

TEST(FfmpegRenderArgs, SpeechChain) {
    struct Case {
        std::vector<std::pair<double, double>> censor;
        std::optional<std::string> voice;
        std::string speech;
    };
    // Muted ranges come first, in the given order, and the voice filter follows them. With
    // neither, anull still links [xa_c] to [xa_v], so the output label exists in every case.
    const std::vector<Case> cases = {
        {{{1, 1.5}, {3.25, 4}}, std::nullopt,
         "volume=0:enable='between(t,1.000,1.500)',volume=0:enable='between(t,3.250,4.000)'"},
        {{{1, 1.5}}, std::string("volume=1.5"), "volume=0:enable='between(t,1.000,1.500)',volume=1.5"},
        {{}, std::string("volume=1.5"), "volume=1.5"},
        {{}, std::nullopt, "anull"},
    };
    for (const auto& c : cases) {
        ExportAudio audio;
        audio.censor = c.censor;
        audio.voice = c.voice;
        const std::string graph = graph_of(render(std::nullopt, kOneSegment, std::nullopt, {}, {}, audio));
        EXPECT_TRUE(graph.ends_with(";[xa_c]" + c.speech + "[xa_v]")) << graph;
    }
}

TEST(FfmpegRenderArgs, PlacementsSplitSharedInputsAndMix) {
    ExportAudio audio;
    audio.effects = {{1, 500, 0.75}};
    // Start and length become trim bounds, so 5 and 5 give 5 to 10. The negative delay of -40 is
    // raised to 0.
    audio.music = {{"volume=0.3", 1, 0, 5, -40}, {"volume=0.2", 1, 5, 5, 5000}};
    audio.broll = {{"volume=0.1", 2, 1.5, 2, 1000}};
    const std::vector<ExportInput> inputs = {{ExportInputKind::Looped, "/lib/song.mp3", 0},
                                             {ExportInputKind::Looped, "/lib/broll.mp4", 0}};
    const Args args = render(std::nullopt, kOneSegment, std::nullopt, {}, inputs, audio);
    const std::string graph = graph_of(args);
    // Input 1 serves one effect and two music pieces, so it is split three ways; input 2 is used
    // once and read directly. The mix has five inputs: speech, one effect, two music pieces and
    // one b-roll sound. Speech stands first because duration=first takes the length from it, and
    // normalize=0 keeps amix from scaling the levels down.
    const std::string expected_tail =
        ";[xa_c]anull[xa_v];[1:a]asplit=3[xa_i1_0][xa_i1_1][xa_i1_2]"
        ";[xa_i1_0]atrim=duration=0.750,asetpts=PTS-STARTPTS,adelay=500:all=1[xa_s0]"
        ";[xa_i1_1]atrim=start=0.000:end=5.000,asetpts=PTS-STARTPTS,volume=0.3,adelay=0:all=1[xa_m0]"
        ";[xa_i1_2]atrim=start=5.000:end=10.000,asetpts=PTS-STARTPTS,volume=0.2,adelay=5000:all=1[xa_m1]"
        ";[2:a]atrim=start=1.500:end=3.500,asetpts=PTS-STARTPTS,volume=0.1,adelay=1000:all=1[xa_b0]"
        ";[xa_v][xa_s0][xa_m0][xa_m1][xa_b0]amix=inputs=5:duration=first:dropout_transition=0:normalize=0[aout]";
    EXPECT_TRUE(graph.ends_with(expected_tail)) << graph;
    const auto map = std::find(args.begin(), args.end(), "[v]");
    // Two places after [v] is the label of the second -map, which must now name the mix instead of
    // the speech alone.
    EXPECT_EQ(*(map + 2), "[aout]");
}

TEST(FfmpegRenderArgs, PixelFormatFollowsTheEncoder) {
    for (Encoder e : {Encoder::H264Nvenc, Encoder::H264Qsv, Encoder::H264Amf, Encoder::H264Videotoolbox,
                      Encoder::Libx264}) {
        const Args args = render(std::nullopt, kOneSegment, std::nullopt, {}, {}, {}, e);
        const auto it = std::find(args.begin(), args.end(), "-pix_fmt");
        // Stops the test here if the flag is missing, since the next line reads the element after
        // it.
        ASSERT_NE(it, args.end());
        EXPECT_EQ(*(it + 1), e == Encoder::H264Qsv ? "nv12" : "yuv420p");
    }
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
