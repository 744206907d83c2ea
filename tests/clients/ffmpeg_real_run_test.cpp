// Every argument list run once by the system's ffmpeg on generated media.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/parse.h"
#include "clients/ffmpeg/render_args.h"
#include "clients/ffmpeg/run.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "tool_root.h"

namespace vorlane::clients::ffmpeg {
namespace {

namespace fs = std::filesystem;
using clients::ffmpeg::run_ffmpeg_with;
using clients::ffprobe::run_ffprobe;

// Runs the argument lists with the real tools and judges the results by probing files, counting
// bytes or reading the log. Each test gets its own output folder and a three-second source, from
// which many of the expected lengths and sizes follow.
class FfmpegRealRun : public ::testing::Test {
protected:
    // Runs a file-writing list and expects success with progress up to 1.
    void run_ok(const Args& args, double total) {
        // Starts below any real fraction, so a run that never reports progress fails the check on
        // last.
        double last = -1;
        const auto result = run_ffmpeg_with(args, [&](double f) { last = f; }, total);
        // In a helper, ASSERT ends the helper and not the test that called it.
        ASSERT_TRUE(result) << result.error().technical_text();
        if (total > 0) {
            EXPECT_GT(last, 0.5);
        }
    }

    // A failed probe is recorded and a default value returned, so the caller's checks go on
    // instead of reading an empty result.
    domain::VideoMeta probe_video(const fs::path& path) {
        const auto report = run_ffprobe(path);
        EXPECT_TRUE(report) << report.error().technical_text();
        const auto meta = ffprobe::parse_output(report.value_or(""), path);
        EXPECT_TRUE(meta);
        return meta.value_or(domain::VideoMeta{});
    }

    domain::MediaMeta probe_media(const fs::path& path) {
        const auto report = run_ffprobe(path);
        EXPECT_TRUE(report) << report.error().technical_text();
        const auto meta = ffprobe::parse_media(report.value_or(""), path);
        EXPECT_TRUE(meta);
        return meta.value_or(domain::MediaMeta{});
    }

    // Runs a list whose data comes on standard output.
    test::CommandResult run_stream(const Args& args) {
        std::vector<std::string> argv{"ffmpeg"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_command(argv);
    }

    // Members are built in this order, so the tool folder is set up before make_media runs, and
    // torn down after the others.
    test::ToolRoot root_;  // an empty bin folder: the system's ffmpeg and ffprobe
    test::TempDir out_;
    const fs::path video_ = test::make_media({.seconds = 3.0});
};

TEST_F(FfmpegRealRun, RemuxTranscodeAndTrims) {
    run_ok(remux_args(video_, out_ / "remux.mp4", std::nullopt), 3.0);
    EXPECT_NEAR(probe_video(out_ / "remux.mp4").duration_secs, 3.0, 0.1);
    run_ok(remux_args(video_, out_ / "remux_range.mp4", SecondsRange{1.0, 1.0}), 1.0);
    // A stream copy can start at key frames only, so the file may run longer than the second asked
    // for; the bound is loose for that reason.
    EXPECT_LT(probe_video(out_ / "remux_range.mp4").duration_secs, 2.5);

    const TranscodeOpts opts{"160", 10u, 120, 20, 300, false, false};
    // Starts at 0.5 s and runs for 2.0 s, so the proxy lasts 2 s, not 1.5.
    run_ok(transcode_args(video_, out_ / "proxy.mp4", Encoder::Libx264, opts, SecondsRange{0.5, 2.0}), 2.0);
    const auto proxy = probe_video(out_ / "proxy.mp4");
    EXPECT_EQ(proxy.width, 160u);
    EXPECT_EQ(proxy.height, 120u);
    EXPECT_DOUBLE_EQ(proxy.fps, 10.0);
    EXPECT_NEAR(proxy.duration_secs, 2.0, 0.1);

    // A trim encodes the picture anew and can start at any frame, so its length is held to 0.1 s.
    run_ok(video_trim_args(video_, out_ / "trim.mp4", Encoder::Libx264, 400, 1.0, 1.5), 1.5);
    EXPECT_NEAR(probe_video(out_ / "trim.mp4").duration_secs, 1.5, 0.1);

    run_ok(audio_trim_args(video_, out_ / "trim.m4a", 0.5, 1.0), 1.0);
    const auto sound = probe_media(out_ / "trim.m4a");
    EXPECT_FALSE(sound.has_video);
    EXPECT_NEAR(sound.duration_secs, 1.0, 0.1);
}

TEST_F(FfmpegRealRun, HdrSourceIsToneMapped) {
    const fs::path hdr = test::make_media({.seconds = 1.0, .hdr = true});
    const auto before = clients::ffprobe::probe_source(hdr);
    ASSERT_TRUE(before);
    // Makes sure that the source is HDR; otherwise the last check of this test would pass without
    // any tone mapping.
    EXPECT_EQ(before->color_transfer, "smpte2084");
    const TranscodeOpts opts{"-2", std::nullopt, 120, 20, 300, false, true};
    run_ok(transcode_args(hdr, out_ / "sdr.mp4", Encoder::Libx264, opts, std::nullopt), 1.0);
    const auto after = clients::ffprobe::probe_source(out_ / "sdr.mp4");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->width, 160u);  // -2 kept the aspect ratio
    EXPECT_NE(after->color_transfer, "smpte2084");
}

TEST_F(FfmpegRealRun, SpeechFiles) {
    // 3 s of 16-bit mono take 96000 bytes at 16 kHz and 288000 at 48 kHz.
    run_ok(extract_audio_args(video_, out_ / "v.audio.wav", out_ / "v.peaks.wav"), 3.0);
    // Samples plus a header of a few hundred bytes.
    EXPECT_NEAR(static_cast<double>(fs::file_size(out_ / "v.audio.wav")), 16000 * 2 * 3.0, 1000);
    EXPECT_NEAR(static_cast<double>(fs::file_size(out_ / "v.peaks.wav")), 48000 * 2 * 3.0, 1000);
}

TEST_F(FfmpegRealRun, RawStreams) {
    const auto rgb = run_stream(frames_stream_args(video_, 32, 2.0f));
    ASSERT_EQ(rgb.exit_code, 0) << rgb.err;
    // 3 s at 2 frames a second give 6 frames of 32 * 32 * 3 = 3072 bytes, 18432 in all. Raw video
    // has no header, so the size has to match exactly.
    EXPECT_EQ(rgb.out.size(), 6u * 32 * 32 * 3);
    const auto rgb_range = run_stream(frames_stream_range_args(video_, 32, 4.0f, 1.0, 1.0));
    ASSERT_EQ(rgb_range.exit_code, 0) << rgb_range.err;
    EXPECT_EQ(rgb_range.out.size(), 4u * 32 * 32 * 3);
    const auto gray = run_stream(gray_frames_stream_args(video_, 16, 2.0f));
    ASSERT_EQ(gray.exit_code, 0) << gray.err;
    // Gray takes one byte a pixel: 6 * 256 = 1536.
    EXPECT_EQ(gray.out.size(), 6u * 16 * 16);
    const auto gray_range = run_stream(gray_frames_stream_range_args(video_, 16, 2.0f, 0.0, 1.0));
    ASSERT_EQ(gray_range.exit_code, 0) << gray_range.err;
    EXPECT_EQ(gray_range.out.size(), 2u * 16 * 16);
    const auto pcm = run_stream(audio_pcm_stream_range_args(video_, 1.0, 1.0));
    ASSERT_EQ(pcm.exit_code, 0) << pcm.err;
    // 1 s at 16 kHz with two bytes a sample is 32000 bytes; 64 bytes leave room for 32 samples.
    EXPECT_NEAR(static_cast<double>(pcm.out.size()), 32000, 64);
}

TEST_F(FfmpegRealRun, SceneCutsAndThumbnails) {
    // Red for one second, then blue: one cut at 1 s.
    const fs::path cut = out_ / "cut.mp4";
    const auto made = test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "color=red:s=160x120:r=10:d=1", "-f", "lavfi", "-i",
                                         "color=blue:s=160x120:r=10:d=1", "-filter_complex",
                                         "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v", "libx264", cut.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Read once whole and once from 500 ms to 1800 ms: the cut is expected at 1000 and then at
    // 1000 - 500 = 500.
    for (const std::optional<MsRange>& range : {std::optional<MsRange>{}, std::optional<MsRange>{{500, 1800}}}) {
        const auto run = run_stream(scene_detect_args(cut, 60, range, 0.3f));
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::int64_t> cuts;
        std::size_t start = 0;
        // Splits standard error, where showinfo writes, into lines. Without a last line feed nl is
        // npos: substr then stops at the end of the text, and start is set to the size to end the
        // loop.
        while (start < run.err.size()) {
            const std::size_t nl = run.err.find('\n', start);
            const auto line = std::string_view(run.err).substr(start, nl - start);
            if (auto t = parse_scene_time(line)) cuts.push_back(*t);
            start = nl == std::string::npos ? run.err.size() : nl + 1;
        }
        // Times count from the start of the range read.
        EXPECT_EQ(cuts, std::vector<std::int64_t>{1000 - (range ? range->start_ms : 0)});
    }

    const auto seek = run_stream(filmstrip_seek_args(video_, 40, out_ / "thumb.jpg", 1.0));
    ASSERT_EQ(seek.exit_code, 0) << seek.err;
    EXPECT_TRUE(fs::exists(out_ / "thumb.jpg"));
    // 2 s at a gap of 0.5 s give four pictures, and ffmpeg numbers them from 1, so strip_0004.jpg
    // is the last one expected.
    const auto window = run_stream(filmstrip_window_args(video_, 40, out_ / "strip_%04d.jpg", 0.0, 2.0, 0.5));
    ASSERT_EQ(window.exit_code, 0) << window.err;
    EXPECT_TRUE(fs::exists(out_ / "strip_0001.jpg"));
    EXPECT_TRUE(fs::exists(out_ / "strip_0004.jpg"));

    const auto smoke = run_stream(smoke_test_args(Encoder::Libx264));
    EXPECT_EQ(smoke.exit_code, 0) << smoke.err;
}

// A caption file and a fonts folder whose path holds a colon, an apostrophe
// and a backslash reach the ass filter unchanged.
TEST_F(FfmpegRealRun, CaptionsBurnFromAnAwkwardFolder) {
    // The C++ literal holds one backslash. Each of the three characters has a meaning in ffmpeg's
    // filter syntax, so an escaping mistake makes the filter miss the file.
    const fs::path dir = out_ / "it's a:b\\c";
    fs::create_directories(dir / "fonts");
    std::ofstream(dir / "c.ass") << "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Sans,20\n\n"
                                    "[Events]\nFormat: Layer, Start, End, Style, Text\n"
                                    "Dialogue: 0,0:00:00.00,0:00:02.00,Default,Hello\n";
    const Args args = {"-hide_banner", "-i",   video_.string(),   "-t",   "1",  "-vf",
                       ass_burn_filter(dir / "c.ass", dir / "fonts"), "-an", "-f", "null", "-"};
    // No progress callback and no total: ffmpeg's success alone tells that the filter took both
    // paths.
    const auto run = run_ffmpeg_with(args, {}, 0);
    EXPECT_TRUE(run) << run.error().technical_text();
}

// Renders two cuts of a master into one clip with a picture overlay, two logos, a censor sound, an
// effect and two music parts, to show that ffmpeg accepts the assembled arguments.
TEST_F(FfmpegRealRun, ClipRender) {
    const fs::path master = test::make_media({.seconds = 3.0, .width = 640, .height = 480});
    const fs::path song = test::make_media({.seconds = 1.0, .video = false, .container = "wav"});
    const fs::path logo_dir = out_ / "logo's:dir";
    fs::create_directories(logo_dir);
    const fs::path logo = logo_dir / "logo.png";
    const fs::path still = out_ / "still.png";
    for (const auto& png : {logo, still}) {
        const auto made = test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                             "color=white:s=32x32", "-frames:v", "1", png.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    const std::vector<ExportInput> inputs = {{ExportInputKind::Looped, song, 0},
                                             {ExportInputKind::Still, still, 25},
                                             {ExportInputKind::Plain, song, 0}};
    // Inputs: 0 source, 1 looped song, 2 still picture, 3 censor sound, 4 master.
    // A still repeats without end: the chain that reads it bounds it.
    const std::vector<ExportSegment> segments = {
        {0.5, 1.5, std::string("crop=in_w/2:in_h,scale=180:320,setsar=1")},
        {2.0, 2.8, std::string("scale=180:320,setsar=1[bg];[2:v]trim=duration=0.8,scale=90:90[pic];[bg][pic]overlay=10:10")}};
    ExportAudio audio;
    audio.censor = {{0.2, 0.4}};
    // The input numbers follow the list above: the effect reads input 3, and both music parts read
    // input 1, the looped song.
    audio.effects = {{3, 200, 0.2}};
    audio.music = {{"volume=0.3", 1, 0.0, 1.5, 0}, {"volume=0.2", 1, 0.5, 0.3, -100}};
    audio.voice = "volume=1.2";
    const ExportMaster full{master, 0.0, 0.0, std::string("25")};
    const auto args =
        export_render_args_from(video_, full, out_ / "clip.part.mp4", Encoder::Libx264, segments, 60, 800,
                                std::string("format=yuv420p"), {{logo, "scale=20:20", "10:10"}, {logo, "null", "W-w:0"}},
                                inputs, audio);
    // With -copyts ffmpeg counts out_time from the first position it
    // reported, so the progress of a short render says little: not checked.
    const auto result = run_ffmpeg_with(args, {}, 1.8);
    ASSERT_TRUE(result) << result.error().technical_text();
    const auto clip = probe_media(out_ / "clip.part.mp4");
    EXPECT_TRUE(clip.has_video);
    // Both segments end at 180 by 320, whatever the size of the master, here 640 by 480.
    EXPECT_EQ(clip.width, 180u);
    EXPECT_EQ(clip.height, 320u);
    // The segments last 1.5 - 0.5 = 1.0 s and 2.8 - 2.0 = 0.8 s, 1.8 s together.
    EXPECT_NEAR(clip.duration_secs, 1.8, 0.15);
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
