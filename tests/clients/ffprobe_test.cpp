// Reading ffprobe's report, and probing generated media with the real tool.

#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/user_path.h"
#include "json/record.h"
#include "tool_root.h"

namespace vorlane::clients::ffprobe {
namespace {

using clients::ffprobe::probe_source;
using clients::ffprobe::run_ffprobe;

// Checks how ffprobe's JSON report becomes probe results, and how ffprobe itself is run. The
// parsing tests build small reports from the stream texts here with report() and hand them to
// parse_proxy_inputs, parse_media or parse_output, which differ in the streams they demand. The
// running tests use generated media with the real tool, or install a shell script in its place to
// force a failure, a stall or a cancel. Tests that involve a cancel must begin the run before
// requesting it and give the run back afterwards, because that state outlives a single test.
const std::string kVideoStream =
    R"({"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"r_frame_rate":"30000/1001",)"
    R"("color_transfer":"bt709","duration":"9.5","sample_aspect_ratio":"1:1"})";
// The durations differ on purpose between streams and container: 9.5 for video, 9.8 for audio and
// 10 for the format. An expected value therefore shows which of them was read.
const std::string kAudioStream = R"({"codec_type":"audio","codec_name":"aac","duration":"9.8"})";
// A cover picture is reported as a video stream and is told apart only by attached_pic. Its size
// and its rate of 90000 make it easy to notice when it was taken for the film.
const std::string kCover =
    R"({"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"r_frame_rate":"90000/1",)"
    R"("disposition":{"attached_pic":1}})";
// A bare member without outer braces, ready to be joined after the stream list. Duration, size and
// start time are strings, the form in which the parsers accept them.
const std::string kFormat = R"("format":{"duration":"10.000000","size":"123456","format_name":"mov,mp4","start_time":"0.023"})";

// Joins the streams with commas in the given order, so a test can decide which stream comes first.
// An empty format leaves that member out of the report altogether.
std::string report(const std::vector<std::string>& streams, const std::string& format = kFormat) {
    std::string out = R"({"streams":[)";
    for (std::size_t i = 0; i < streams.size(); ++i) out += (i ? "," : "") + streams[i];
    out += "]";
    if (!format.empty()) out += "," + format;
    return out + "}";
}

TEST(FfprobeParse, Rational) {
    EXPECT_NEAR(*parse_rational("30000/1001"), 29.97002997, 1e-8);
    EXPECT_EQ(parse_rational("25/1"), 25.0);
    // A number without a slash counts as a whole rate, so "25" equals "25/1".
    EXPECT_EQ(parse_rational("25"), 25.0);
    // A denominator of zero or below gives no value instead of an infinite or negative rate.
    EXPECT_EQ(parse_rational("0/0"), std::nullopt);
    EXPECT_EQ(parse_rational("25/0"), std::nullopt);
    EXPECT_EQ(parse_rational("25/-1"), std::nullopt);
    // The whole text has to be a number or one fraction; a second slash or a leading blank makes
    // it unreadable.
    EXPECT_EQ(parse_rational("1/2/3"), std::nullopt);
    EXPECT_EQ(parse_rational(" 25"), std::nullopt);
    EXPECT_EQ(parse_rational(""), std::nullopt);
    EXPECT_EQ(parse_rational("N/A"), std::nullopt);
}

TEST(FfprobeParse, ProxyInputs) {
    // The audio stream comes first here, so the video fields are right only if streams are chosen
    // by their type and not by position.
    const auto probe = parse_proxy_inputs(report({kAudioStream, kVideoStream}));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "aac");
    EXPECT_EQ(probe->color_transfer, "bt709");
    EXPECT_NEAR(probe->fps, 29.97, 0.01);
    EXPECT_EQ(probe->duration_secs, 10.0);
    EXPECT_EQ(probe->sample_aspect_ratio, 1.0);
    EXPECT_EQ(probe->start_time_secs, 0.023);
    EXPECT_EQ(probe->width, 1920u);
    EXPECT_EQ(probe->height, 1080u);
    EXPECT_EQ(probe->rotation, 0);

    // Without audio the codec is empty; "format" without "duration" falls
    // back to the stream's; numbers written as JSON numbers count as absent.
    const auto silent = parse_proxy_inputs(report({kVideoStream}, R"("format":{"duration":10,"start_time":"N/A"})"));
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->audio_codec, "");
    EXPECT_EQ(silent->duration_secs, 9.5);
    EXPECT_EQ(silent->start_time_secs, 0.0);
    // Each member has an unusable form: a negative width, a fractional height and a rate that is a
    // number instead of a string. The probe still succeeds, and every field keeps its default.
    const auto bare = parse_proxy_inputs(R"({"streams":[{"codec_type":"video","width":-4,"height":2.5,"r_frame_rate":25}]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, ProxyProbe{});

    EXPECT_TRUE(parse_proxy_inputs(report({kAudioStream})).error().is(Error::Kind::NoVideoStream));
    EXPECT_TRUE(parse_proxy_inputs("{\"streams\":").error().is(Error::Kind::Json));
    // Valid JSON that is not an object holds no streams, so it is reported as missing video, while
    // the cut-off text above is a JSON error.
    EXPECT_TRUE(parse_proxy_inputs("[]").error().is(Error::Kind::NoVideoStream));
}

TEST(FfprobeParse, RotationAndAspect) {
    struct Case {
        std::string extra;  // members added to the video stream
        std::int32_t rotation;
    };
    // Angles end up as 0, 90, 180 or 270. For example -90 plus a full turn is 270, 90.4 rounds to
    // 90, and 449.5 less a full turn is 89.5, which rounds to 90. An angle that is no quarter
    // turn, or far too large, gives 0. Side data may hold a number or a string, an unreadable
    // entry is passed over for the next, and side data wins over the rotate tag, which counts only
    // as a string.
    const std::vector<Case> rotations = {
        {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", 270},
        {R"("side_data_list":[{"rotation":90.4}])", 90},
        {R"("side_data_list":[{"rotation":-180}])", 180},
        {R"("side_data_list":[{"rotation":45}])", 0},
        {R"("side_data_list":[{"rotation":"270"}])", 270},
        {R"("side_data_list":[{"rotation":"x"},{"rotation":180}])", 180},
        {R"("side_data_list":[{"rotation":449.5}])", 90},
        {R"("tags":{"rotate":"270"})", 270},
        {R"("tags":{"rotate":"270"},"side_data_list":[{"rotation":90}])", 90},
        {R"("tags":{"rotate":270})", 0},
        {R"("side_data_list":[{"rotation":1e300}])", 0},
    };
    for (const auto& c : rotations) {
        SCOPED_TRACE(c.extra);
        const auto probe = parse_proxy_inputs(report({R"({"codec_type":"video",)" + c.extra + "}"}));
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->rotation, c.rotation);
    }
    // Anything but two positive numbers around one colon falls back to square pixels. A lone "16"
    // is refused here, unlike a lone number in parse_rational.
    const std::vector<std::pair<std::string, double>> ratios = {
        {"0:1", 1}, {"N/A", 1}, {"16", 1}, {"4:3", 4.0 / 3.0}, {"1:0", 1}, {"-4:3", 1}, {"8:9:1", 1}};
    for (const auto& [text, ratio] : ratios) {
        SCOPED_TRACE(text);
        const auto probe =
            parse_proxy_inputs(report({R"({"codec_type":"video","sample_aspect_ratio":")" + text + "\"}"}));
        ASSERT_TRUE(probe);
        EXPECT_DOUBLE_EQ(probe->sample_aspect_ratio, ratio);
    }
}

TEST(FfprobeParse, MediaAndVideoMeta) {
    // A music file whose only picture is its cover.
    const auto music = parse_media(report({kCover, kAudioStream}), "/lib/songs/track.mp3");
    ASSERT_TRUE(music);
    // The picture fields are written as null, not left out or set to 0, since the cover does not
    // count as video.
    EXPECT_EQ(json::write(*music),
              R"({"path":"/lib/songs/track.mp3","file_name":"track.mp3","duration_secs":10.0,"has_video":false,)"
              R"("width":null,"height":null,"fps":null,"file_size_bytes":123456,"format_name":"mov,mp4"})");
    // parse_output does not skip covers: given the same report, it takes the cover as the video
    // stream and returns its size and rate.
    const auto cover_as_video = parse_output(report({kCover, kAudioStream}), "/lib/songs/track.mp3");
    ASSERT_TRUE(cover_as_video);
    EXPECT_EQ(cover_as_video->width, 600u);
    EXPECT_EQ(cover_as_video->fps, 90000.0);

    // The cover stands before the real video, yet the film's width is expected, so parse_media
    // passes over covers. The format has no duration, which makes the audio stream's 9.8 win over
    // the video's 9.5.
    const auto film = parse_media(report({kCover, kVideoStream, kAudioStream}, R"("format":{"size":"+77"})"), "/v/a.mp4");
    ASSERT_TRUE(film);
    EXPECT_TRUE(film->has_video);
    EXPECT_EQ(film->width, 1920u);
    EXPECT_EQ(film->duration_secs, 9.8);  // the audio stream's
    EXPECT_EQ(film->file_size_bytes, 77u);
    EXPECT_EQ(film->format_name, "");

    const auto video = parse_output(report({kVideoStream}), "/v/a.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(json::write(*video),
              R"({"path":"/v/a.mp4","file_name":"a.mp4","duration_secs":10.0,"width":1920,"height":1080,)"
              R"("fps":29.97002997002997,"file_size_bytes":123456,"format_name":"mov,mp4"})");
    // An undefined rate, a width given as a string and a missing duration each become 0 instead of
    // failing the parse.
    const auto odd = parse_output(R"({"streams":[{"codec_type":"video","r_frame_rate":"0/0","width":"1"}]})", "x");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->fps, 0.0);
    EXPECT_EQ(odd->width, 0u);
    EXPECT_EQ(odd->duration_secs, 0.0);

    // The two parsers demand opposite things: parse_media needs an audio stream and refuses a
    // silent film, while parse_output needs a video stream and refuses pure sound.
    EXPECT_TRUE(parse_media(report({kVideoStream}), "x").error().is(Error::Kind::NoAudioStream));
    EXPECT_TRUE(parse_media(R"({"format":{}})", "x").error().is(Error::Kind::NoAudioStream));
    EXPECT_TRUE(parse_output(report({kAudioStream}), "x").error().is(Error::Kind::NoVideoStream));
    EXPECT_TRUE(parse_output("not json", "x").error().is(Error::Kind::Json));

    // Only digits with an optional leading plus are read as a size. A sign alone, trailing letters
    // or a negative number give 0, and so does the last case, because it is larger than the
    // 18446744073709551615 that 64 bits can hold.
    for (const auto& [size, bytes] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"+123", 123}, {"-1", 0}, {"12a", 0}, {"", 0}, {"+", 0}, {"99999999999999999999", 0}}) {
        const auto meta = parse_media(report({kAudioStream}, R"("format":{"size":")" + size + "\"}"), "x");
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->file_size_bytes, bytes) << size;
    }
}

TEST(FfprobeParse, FileNames) {
    EXPECT_EQ(file_name_of("/a/b/c.mp4"), "c.mp4");
    // A trailing slash or a trailing "." does not hide the folder's name.
    EXPECT_EQ(file_name_of("/a/b/"), "b");
    EXPECT_EQ(file_name_of("/a/b/."), "b");
    EXPECT_EQ(file_name_of("c.mp4"), "c.mp4");
    EXPECT_EQ(file_name_of("/"), "");
    // A path ending in ".." or consisting only of the root has no name of its own, so the result
    // is empty.
    EXPECT_EQ(file_name_of("/a/.."), "");
    EXPECT_EQ(file_name_of(""), "");
    // A byte that is not UTF-8 is replaced by U+FFFD, whose UTF-8 form is EF BF BD, which keeps
    // the name valid as text.
    EXPECT_EQ(file_name_of("/a/b\xff.mp4"), "b\xEF\xBF\xBD.mp4");
}

// A tag that is not UTF-8 does not fail the probe.
TEST(FfprobeParse, ForeignBytesInTags) {
    // The foreign byte sits in an ordinary literal between two raw ones, because a raw literal
    // would keep the escape as plain characters.
    const auto probe = parse_proxy_inputs(
        report({R"({"codec_type":"video","width":2,"tags":{"title":"caf)" "\xe9" R"("}})"}));
    ASSERT_TRUE(probe) << probe.error().technical_text();
    EXPECT_EQ(probe->width, 2u);
}

// Each test gets a fresh ToolRoot. A test that installs nothing in it runs the real ffprobe, and
// an installed script takes its place for that test.
class FfprobeRun : public ::testing::Test {
protected:
    test::ToolRoot root_;
};

TEST_F(FfprobeRun, GeneratedMedia) {
    const auto plain = probe_source(test::make_media({.seconds = 2.0, .width = 320, .height = 240, .fps = 25}));
    ASSERT_TRUE(plain) << plain.error().technical_text();
    EXPECT_EQ(plain->video_codec, "h264");
    EXPECT_EQ(plain->audio_codec, "aac");
    EXPECT_EQ(plain->width, 320u);
    EXPECT_EQ(plain->height, 240u);
    EXPECT_DOUBLE_EQ(plain->fps, 25.0);
    // The tolerance allows for encoded frames that do not end exactly at the requested length.
    EXPECT_NEAR(plain->duration_secs, 2.0, 0.1);
    EXPECT_EQ(plain->rotation, 0);
    EXPECT_EQ(plain->sample_aspect_ratio, 1.0);

    // The rotate tag is stored as a display matrix, which ffprobe reports in
    // the stream's side data.
    const auto rotated = probe_source(test::make_media({.seconds = 1.0, .rotation = 90}));
    ASSERT_TRUE(rotated) << rotated.error().technical_text();
    EXPECT_EQ(rotated->rotation, 90);
    const auto upside_down = probe_source(test::make_media({.seconds = 1.0, .rotation = 180}));
    ASSERT_TRUE(upside_down);
    EXPECT_EQ(upside_down->rotation, 180);

    const auto hdr = probe_source(test::make_media({.seconds = 1.0, .hdr = true}));
    ASSERT_TRUE(hdr) << hdr.error().technical_text();
    EXPECT_EQ(hdr->video_codec, "hevc");
    EXPECT_EQ(hdr->color_transfer, "smpte2084");

    // One report is read twice: the proxy parser refuses it for lack of video, and parse_media
    // accepts the same text as a sound file.
    const auto wav = test::make_media({.seconds = 1.5, .video = false, .container = "wav"});
    const auto report = run_ffprobe(wav);
    ASSERT_TRUE(report);
    EXPECT_TRUE(parse_proxy_inputs(*report).error().is(Error::Kind::NoVideoStream));
    const auto meta = parse_media(*report, wav);
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->has_video);
    EXPECT_EQ(meta->file_name, "media.wav");
    EXPECT_EQ(meta->format_name, "wav");
    EXPECT_NEAR(meta->duration_secs, 1.5, 0.05);
    EXPECT_EQ(meta->file_size_bytes, std::filesystem::file_size(wav));

    const auto mute = run_ffprobe(test::make_media({.seconds = 1.0, .audio = false}));
    ASSERT_TRUE(mute);
    EXPECT_TRUE(parse_media(*mute, "x").error().is(Error::Kind::NoAudioStream));
}

TEST_F(FfprobeRun, Failures) {
    const auto missing = run_ffprobe("/nonexistent/clip.mp4");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(Error::Kind::NotFound));
    EXPECT_EQ(missing.error().text(), "File not found: /nonexistent/clip.mp4");

    test::TempDir dir;
    // The file exists and is a regular one, so it passes the opening and the error has to come
    // from ffprobe itself.
    const auto junk = dir / "junk.mp4";
    std::ofstream(junk) << "not a media file";
    const auto failed = run_ffprobe(junk);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Error::Kind::Ffprobe));
    EXPECT_TRUE(failed.error().text().starts_with("ffprobe failed: ")) << failed.error().text();

    // A name that would read as an option reaches ffprobe as a path.
    const auto previous = std::filesystem::current_path();
    // The name starts with a dash only when it is given relative to the current folder, so the
    // test has to move there first.
    std::filesystem::current_path(dir.path());
    std::filesystem::copy_file(test::make_media({.seconds = 1.0}), dir / "-version");
    const auto dashed = probe_source("-version");
    // Goes back before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would run in a temporary folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(dashed) << dashed.error().technical_text();
    EXPECT_EQ(dashed->width, 320u);

    root_.install("ffprobe", "echo 'broken install' >&2; exit 1");
    const auto broken = run_ffprobe(junk);
    ASSERT_FALSE(broken);
    // The tool's standard error is carried over unchanged, including its final line break.
    EXPECT_EQ(broken.error().text(), "ffprobe failed: broken install\n");
}

// ffprobe reads the file that was opened and checked, through a descriptor it
// inherits: what is not a regular file (a pipe, a folder, a device) is
// refused before ffprobe starts, and a file renamed away after the opening
// is still the one probed.
TEST_F(FfprobeRun, ReadsTheOpenedFileNeverThePathAgain) {
    test::TempDir dir;
    const auto fifo = dir / "stream.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the pipe, so an opening that waits for a writer would hang the test here,
    // and /dev/zero would never reach an end.
    for (const std::filesystem::path& refused : {fifo, dir.path(), std::filesystem::path("/dev/zero")}) {
        const auto result = run_ffprobe(refused.string());
        ASSERT_FALSE(result) << refused;
        EXPECT_TRUE(result.error().is(Error::Kind::InvalidInput)) << result.error().technical_text();
    }

    const auto media = dir / "clip.mp4";
    std::filesystem::copy_file(test::make_media({.seconds = 1.0, .width = 320, .height = 240}), media);
    const auto opened = config::user_path::open_read(media);
    ASSERT_TRUE(opened);
    std::filesystem::rename(media, dir / "moved.mp4");
    std::ofstream(media) << "not a media file";
    // The path passed along now names the junk file, while the descriptor still belongs to the
    // renamed clip. A width of 320 can therefore come only from the descriptor.
    const auto report = run_ffprobe_on(opened->fd.get(), media.string());
    ASSERT_TRUE(report) << report.error().technical_text();
    const auto probe = parse_proxy_inputs(*report);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 320u);
}

// A probe that neither uses CPU time nor reads anything (a file on a hung
// mount) is ended after the stall limit with a clear error, which the user
// reads as a file that stopped responding, not as a damaged one.
TEST_F(FfprobeRun, AProbeThatMakesNoProgressIsEnded) {
    // With exec the shell becomes the sleeping process, so no separate child is left behind when
    // the probe is ended.
    root_.install("ffprobe", "exec sleep 1000");
    test::TempDir dir;
    std::ofstream(dir / "a.mp4") << "x";
    const auto opened = config::user_path::open_read(dir / "a.mp4");
    ASSERT_TRUE(opened);
    const auto result = run_ffprobe_on(opened->fd.get(), (dir / "a.mp4").string(), std::chrono::milliseconds(300));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(Error::Kind::Ffprobe));
    EXPECT_THAT(result.error().text(), testing::HasSubstr("made no progress")) << result.error().text();
    EXPECT_EQ(result.error().for_user().msg.key, "error.ffprobe.stalled");
}

// A probe that the cancel of its own run ends fails as stopped: the user
// reads that the processing was stopped, not that the file is damaged.
TEST_F(FfprobeRun, AProbeEndedByItsRunsCancelIsStoppedNotDamaged) {
    test::TempDir dir;
    const auto started = dir / "started";
    // The script creates the file before it sleeps, which tells the canceller that the probe is
    // really running.
    root_.install("ffprobe", ": > '" + started.string() + "'; exec sleep 1000");
    std::ofstream(dir / "a.mp4") << "x";
    const auto opened = config::user_path::open_read(dir / "a.mp4");
    ASSERT_TRUE(opened);
    const std::string key = "ffprobe-cancel-test";
    const config::current_run::Scope run(key);  // this thread runs for it
    // The run has to be under way before the canceller thread exists, so that its request names a
    // run that has begun.
    ASSERT_TRUE(config::cancel::try_begin(key));
    std::thread canceller([&] {
        if (test::eventually([&] { return std::filesystem::exists(started); })) config::cancel::request(key);
    });
    const auto result = run_ffprobe_on(opened->fd.get(), (dir / "a.mp4").string());
    // Joins before any assertion about the result: a failing ASSERT would otherwise destroy a
    // thread that is still joinable, which ends the whole program. It also makes sure the request
    // is over before the run is given back.
    canceller.join();
    config::cancel::end(key);
    { auto clear = config::cancel::claim("reset-after-cancel-test"); }  // clears the cancel flag
    ASSERT_FALSE(result);
    // The error text is the fixed interruption text and not an "ffprobe failed" message, and the
    // key shown to the user follows as stopped.
    EXPECT_EQ(result.error().text(), kInterrupted);
    EXPECT_EQ(result.error().for_user().msg.key, "error.common.stopped");
}

TEST(FfprobeRunMissingTool, CannotStart) {
    test::ToolRoot root;
    // With nothing installed in the tool root and a PATH that leads nowhere, there is no ffprobe
    // to start. The media file does exist, so the failure comes from starting the tool and not
    // from opening the file.
    test::ScopedEnv path("PATH", "/nonexistent");
    test::TempDir dir;
    std::ofstream(dir / "a.mp4") << "x";
    const auto result = run_ffprobe(dir / "a.mp4");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(Error::Kind::Ffprobe));
    EXPECT_TRUE(result.error().text().starts_with("failed to run ffprobe: ")) << result.error().text();
    // The system's error, not the program's path.
    EXPECT_EQ(result.error().text(), "failed to run ffprobe: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorlane::clients::ffprobe
