// Source preparation on generated media: local proxies by stream copy or
// transcode, downloads from a loopback server, the search by stem and the
// usability checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "clients/ffprobe/run.h"
#include "config/assets.h"
#include "pipeline/source_prep/source_prep.h"
#include "support/testkit.h"

namespace vorlane::pipeline::source_prep {
namespace {

using vorlane::test::names_in;

using ::testing::HasSubstr;
using clients::ffmpeg::Encoder;
using clients::ffprobe::ProxyProbe;
using clients::ffprobe::probe_source;
using vorlane::encoder::EncoderSelection;

// Runs the preparation functions on real media and judges them by the files they leave, the kind
// of error they return and the progress they report. A test makes a source, passes it with a stem
// and a folder, then probes the result or compares packet digests to tell a copy from a transcode.
// The base fixture holds the temporary tree, the asset root and the list of fractions; the
// download fixture adds a loopback server. Passing this selection keeps the choice of encoder out
// of the machine's hands.
const EncoderSelection kSoftware{Encoder::Libx264, false, true};

// A failed probe is recorded as a test failure and an empty ProxyProbe is returned, so the caller
// goes on to its own checks and never dereferences an error result.
ProxyProbe probe(const fs::path& path) {
    auto result = probe_source(path.string());
    if (!result) ADD_FAILURE() << path << ": " << result.error().technical_text();
    return result ? *result : ProxyProbe{};
}

// Width and height as the picture is shown.
std::pair<std::uint32_t, std::uint32_t> shown_size(const ProxyProbe& p) {
    // A quarter turn swaps the stored sides: 640x360 with rotation 90 is shown as 360x640. A
    // rotation of 180 falls through and keeps them.
    if (p.rotation == 90 || p.rotation == 270) return {p.height, p.width};
    return {p.width, p.height};
}

// A digest of the video packets: equal only when the stream was copied.
std::string video_packets_md5(const fs::path& path) {
    // `-map 0:v` leaves the sound out and `-c copy` hashes the packets without decoding them, so a
    // new encode gives another digest even where the picture looks the same.
    const auto run = test::run_command(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:v", "-c", "copy", "-f", "md5", "-"});
    // Two failed runs could both return empty text and compare equal; this check makes such a
    // comparison fail the test.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// Replaces the content of an existing file. The parent folder must already exist, because an
// ofstream does not create it.
void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

class SourcePrep : public ::testing::Test {
protected:
    // The asset root is cleared before it is set and again in TearDown, so no test starts with the
    // root of an earlier one.
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(tmp_.path() / "assets");
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }

    // Builds the path only. The folder does not exist until the code under test creates it, which
    // lets a test check that a refused call created nothing.
    fs::path proxies() const { return tmp_.path() / "cache" / "proxies"; }

    test::TempDir tmp_{"vorlane-source-prep"};
    std::vector<double> fractions_;
    // Appends without a lock, so reports must not arrive from two threads at once. The callback
    // holds `this` and must not outlive the fixture.
    ProgressFn progress_ = [this](double f) { fractions_.push_back(f); };
};

TEST_F(SourcePrep, AnH264AacSourceOf720LinesIsStreamCopied) {
    const fs::path source = test::make_media({.seconds = 2.0, .width = 1280, .height = 720});
    // Goes through the entry point that takes no encoder selection; the other local tests pass one
    // explicitly.
    const auto proxy = prepare_local_proxy(progress_, "v1", source, proxies(), std::nullopt);

    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    EXPECT_EQ(*proxy, proxies() / "v1.mp4");
    // Equal digests show that the video was copied: the size and codec alone would look the same
    // after a transcode.
    EXPECT_EQ(video_packets_md5(*proxy), video_packets_md5(source));
    // The full listing also proves that no working file stays beside the proxy.
    EXPECT_EQ(names_in(proxies()), std::vector<std::string>{"v1.mp4"});
    ASSERT_FALSE(fractions_.empty());
    for (double f : fractions_) EXPECT_TRUE(f >= 0 && f <= 1) << f;
}

TEST_F(SourcePrep, AFullHdSourceIsTranscodedTo720Lines) {
    // Both limits are exceeded here: 1080 lines shrink to 720, which gives 1920 * 720 / 1080 =
    // 1280 columns, and 50 fps drops to 30.
    const fs::path source = test::make_media({.seconds = 1.0, .width = 1920, .height = 1080, .fps = 50});
    const auto proxy = prepare_local_proxy_with(progress_, "v2", source, proxies(), std::nullopt, kSoftware);

    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    const ProxyProbe out = probe(*proxy);
    EXPECT_EQ(out.video_codec, "h264");
    EXPECT_EQ(out.audio_codec, "aac");
    EXPECT_EQ(out.width, 1280u);
    EXPECT_EQ(out.height, 720u);
    EXPECT_NEAR(out.fps, 30.0, 0.01);
    EXPECT_FALSE(fractions_.empty());
}

TEST_F(SourcePrep, RotatedSourcesKeepTheirShownShape) {
    // Transcoded (stored 1920x1080, shown upright 1080x1920) and copied
    // (stored 640x360, shown 360x640): both proxies are shown portrait.
    const fs::path big = test::make_media({.seconds = 1.0, .width = 1920, .height = 1080, .rotation = 90});
    const fs::path small = test::make_media({.seconds = 1.0, .width = 640, .height = 360, .rotation = 90});

    const auto transcoded = prepare_local_proxy_with(progress_, "big", big, proxies(), std::nullopt, kSoftware);
    const auto copied = prepare_local_proxy_with(progress_, "small", small, proxies(), std::nullopt, kSoftware);

    ASSERT_TRUE(transcoded) << transcoded.error().technical_text();
    ASSERT_TRUE(copied) << copied.error().technical_text();
    // Scaling 1080x1920 to 720 lines gives 1080 * 720 / 1920 = 405 columns, and the width is
    // brought down to the even number 404.
    EXPECT_EQ(shown_size(probe(*transcoded)), (std::pair<std::uint32_t, std::uint32_t>{404, 720}));
    // With only 360 stored lines this source qualifies for a copy, so its size is unchanged and
    // only the rotation makes it portrait.
    EXPECT_EQ(shown_size(probe(*copied)), (std::pair<std::uint32_t, std::uint32_t>{360, 640}));
}

TEST_F(SourcePrep, ARangeKeepsOnlyThatStretch) {
    const fs::path source = test::make_media({.seconds = 3.0, .width = 640, .height = 360});
    // The second value of the range acts as a length, not as an end: {1.0, 1.0} takes one second
    // starting at second one.
    const auto proxy = prepare_local_proxy_with(progress_, "v3", source, proxies(), SecondsRange{1.0, 1.0}, kSoftware);
    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    // The tolerance leaves room for a cut that falls on frame and audio packet boundaries.
    EXPECT_NEAR(probe(*proxy).duration_secs, 1.0, 0.15);
}

TEST_F(SourcePrep, AFailedHardwareTranscodeIsRepeatedOnceWithLibx264) {
    // An HEVC source needs a transcode; NVENC has no GPU here and fails.
    const fs::path source = test::make_media({.seconds = 1.0, .width = 640, .height = 360, .hdr = true});
    ::testing::internal::CaptureStderr();
    const auto proxy = prepare_local_proxy_with(progress_, "v4", source, proxies(), std::nullopt,
                                                EncoderSelection{Encoder::H264Nvenc, true, false});
    // Ends the capture before the first assertion, so a failing test does not leave stderr
    // redirected and the log can be printed with the failure.
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(proxy) << proxy.error().technical_text() << "\n" << log;
    EXPECT_EQ(probe(*proxy).video_codec, "h264");
    // The last flag of the selection is false here and true in kSoftware. With false, an HDR
    // source is still transcoded, but without tone mapping and with this warning.
    EXPECT_THAT(log, HasSubstr("source_prep: HDR source (smpte2084) but zscale/tonemap unavailable; "
                               "proxy colors may be off\n"));
    // The message is matched in two pieces because ffmpeg's own text stands between them and can
    // vary.
    EXPECT_THAT(log, HasSubstr("source_prep: h264_nvenc transcode failed (ffmpeg error: "));
    EXPECT_THAT(log, HasSubstr("); retrying with software\n"));
}

TEST_F(SourcePrep, AnHdrSourceIsToneMappedWhenFfmpegCan) {
    const fs::path source = test::make_media({.seconds = 1.0, .width = 640, .height = 360, .hdr = true});
    const auto proxy = prepare_local_proxy_with(progress_, "v5", source, proxies(), std::nullopt, kSoftware);
    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    const ProxyProbe out = probe(*proxy);
    EXPECT_EQ(out.video_codec, "h264");
    // The source is tagged smpte2084, so bt709 on the proxy shows that the tone-mapping path was
    // taken and not the one that only warns.
    EXPECT_EQ(out.color_transfer, "bt709");
}

TEST_F(SourcePrep, AStreamCopyTheMp4CannotHoldFallsBackToATranscode) {
    // H.264/AAC in Matroska with a text subtitle stream, which MP4 refuses.
    const fs::path media = test::make_media({.seconds = 1.0, .width = 640, .height = 360});
    const fs::path srt = tmp_ / "subs.srt";
    // One cue from 0 to 500 ms is enough to give the source a real subtitle stream.
    touch(srt, "1\n00:00:00,000 --> 00:00:00,500\nhello\n");
    const fs::path source = tmp_ / "with-subs.mkv";
    // Both inputs are mapped whole. The later `-c:s srt` overrides `-c copy` for the subtitles
    // alone, so video and sound stay the H.264 and AAC that make the source eligible for a copy.
    ASSERT_EQ(test::run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", media.string(), "-i", srt.string(), "-map",
                                 "0", "-map", "1", "-c", "copy", "-c:s", "srt", source.string()})
                  .exit_code,
              0);

    ::testing::internal::CaptureStderr();
    const auto proxy = prepare_local_proxy_with(progress_, "v6", source, proxies(), std::nullopt, kSoftware);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    // This line proves that a copy was tried first. The codec check below would also pass if the
    // source had gone straight to a transcode.
    EXPECT_THAT(log, HasSubstr("source_prep: stream copy failed (ffmpeg error: "));
    EXPECT_EQ(probe(*proxy).video_codec, "h264");
}

TEST_F(SourcePrep, ARelativeSourceNamedLikeAnOptionIsReadAsAFile) {
    const fs::path media = test::make_media({.seconds = 1.0, .width = 320, .height = 240});
    const fs::path work = tmp_ / "work";
    fs::create_directories(work);
    fs::copy_file(media, work / "-report.mp4");
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is changed only around the call and
    // restored before any assertion, since a failed ASSERT returns at once and would leave later
    // tests in the temporary folder.
    fs::current_path(work);
    const auto proxy = prepare_local_proxy_with(progress_, "v7", "-report.mp4", proxies(), std::nullopt, kSoftware);
    fs::current_path(before);

    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    // A matching digest shows that the file itself was opened and copied, not merely that some
    // output appeared.
    EXPECT_EQ(video_packets_md5(*proxy), video_packets_md5(media));
    for (const auto& entry : fs::directory_iterator(work))  // "-report" would have written a log here
        EXPECT_FALSE(entry.path().filename().string().starts_with("ffmpeg-")) << entry.path();
}

TEST_F(SourcePrep, AMissingSourceFailsBeforeAnythingIsWritten) {
    const auto proxy = prepare_local_proxy_with(progress_, "v8", tmp_ / "nothing.mp4", proxies(), std::nullopt, kSoftware);
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().kind(), Error::Kind::NotFound);
    // Looks at the listing and not at the folder, so an empty proxies folder would also pass.
    EXPECT_TRUE(names_in(proxies()).empty());
}

TEST_F(SourcePrep, ResolveByStemFindsOnlyTheStemItself) {
    const fs::path dir = tmp_ / "dl";
    fs::create_directories(dir);
    // These entries all begin with `v1` but must not match: the stem of `v1.f137.mp4` is
    // `v1.f137`, that of `v1.mp4.part` is `v1.mp4`, `v10` is another stem, and `v1.d` has the
    // right stem but is a folder.
    touch(dir / "v1.f137.mp4");
    touch(dir / "v1.mp4.part");
    touch(dir / "v10.webm");
    fs::create_directories(dir / "v1.d");

    const auto missing = resolve_by_stem(dir, "v1", "mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Error::Kind::YtDlp);
    EXPECT_EQ(missing.error().text(), "Download finished but the downloaded file is missing.");

    touch(dir / "v1.webm");
    // Without a file of the wanted extension, another extension under the same stem is accepted.
    // `value_or("")` turns an error into an empty path, which then fails the comparison.
    EXPECT_EQ(resolve_by_stem(dir, "v1", "mp4").value_or(""), dir / "v1.webm");
    touch(dir / "v1.mp4");
    // Now both files exist, and the wanted extension wins over `v1.webm`.
    EXPECT_EQ(resolve_by_stem(dir, "v1", "mp4").value_or(""), dir / "v1.mp4");

    const auto no_dir = resolve_by_stem(tmp_ / "absent", "v1", "mp4");
    ASSERT_FALSE(no_dir);
    // A folder that cannot be read is an Io error, kept apart from the YtDlp error for a folder
    // that lacks the file.
    EXPECT_EQ(no_dir.error().kind(), Error::Kind::Io);
}

// What yt-dlp leaves of an unfinished download under our stems is partial;
// a finished download, a format file kept for its merge, another stem's
// file or a name of someone else's is not, and the folder sweep removes
// exactly the partial files of stems that are ids.
TEST_F(SourcePrep, OnlyPartialFilesOfOurDownloadsAreSwept) {
    // The sweep without a stem accepts only stems shaped like these ids, so the table's
    // `v1.mp4.part` and `notes.part` must survive it.
    const std::string id = "0b9a3c1e-6f2d-4e8a-9c47-5d1f2e3a4b6c";
    const std::string other = "7c4e9b2a-1d3f-4a5b-8c6d-9e0f1a2b3c4d";
    struct Case {
        std::string name;
        bool partial;
    };
    // A partial name is the id, a dot and an ending such as `.part`, `.part-Frag12`, `.ytdl` or
    // `.temp.mp4`. The near misses break one condition each: `-Fragment` has no number after
    // `Frag`, `.temp` has no extension after it, and `x` or `-copy` follows the id without a dot.
    const Case cases[] = {
        {id + ".mp4.part", true},
        {id + ".full.mp4.part", true},
        {id + ".f137.mp4.part", true},
        {id + ".f140.m4a.part", true},
        {id + ".f137.mp4.part-Frag12", true},
        {id + ".f137.mp4.part-Frag12.part", true},
        {id + ".f137.mp4.ytdl", true},
        {id + ".mp4.ytdl", true},
        {id + ".temp.mp4", true},
        {id + ".full.temp.mp4", true},
        {id + ".mp4", false},
        {id + ".full.mp4", false},
        {id + ".webm", false},
        {id + ".f137.mp4", false},
        {id + ".mp4.part-Fragment", false},
        {id + ".temp", false},
        {id + "x.mp4.part", false},
        {id + "-copy.mp4.part", false},
        {"notes.part", false},
        {"v1.mp4.part", false},
        {".part", false},
    };
    const fs::path dir = tmp_ / "proxies";
    fs::create_directories(dir);
    std::set<std::string> kept;
    int partial = 0;
    for (const Case& c : cases) {
        // Each row is used twice: the name is tested directly, then a file of that name is created
        // for the sweeps below, so both must agree with the table.
        EXPECT_EQ(is_partial_download(c.name, id), c.partial) << c.name;
        touch(dir / c.name);
        if (c.partial) ++partial;
        else kept.insert(c.name);
    }
    // Another download's partial file, and a folder that looks like one.
    touch(dir / (other + ".mp4.part"));
    // Its name ends like a partial file, but the sweeps must leave folders alone, so it joins the
    // kept names.
    fs::create_directories(dir / (id + ".d.part"));
    kept.insert(id + ".d.part");
    EXPECT_FALSE(is_partial_download(other + ".mp4.part", id));

    // The sweep for one id removes the ten partial files of the table and must not count the file
    // of `other`.
    EXPECT_EQ(remove_partial_downloads(dir, id), static_cast<std::size_t>(partial));
    EXPECT_TRUE(fs::exists(dir / (other + ".mp4.part")));
    // Only the partial file of `other` is left to find, hence a count of one.
    EXPECT_EQ(remove_partial_downloads(dir), 1u);  // every stem that is an id
    const auto names = vorlane::test::names_in(dir);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kept);
}

TEST_F(SourcePrep, UsabilityAsksForTheRightStreamsAndADuration) {
    const fs::path both = test::make_media({.seconds = 1.0});
    const fs::path silent = test::make_media({.seconds = 1.0, .audio = false});
    const fs::path sound = test::make_media({.seconds = 1.0, .video = false, .container = "wav"});
    const fs::path junk = tmp_ / "junk.mp4";
    // The name ends in .mp4 but the content is plain text, so a check of the extension alone would
    // wrongly accept it.
    touch(junk, "not media");

    EXPECT_TRUE(proxy_is_usable(both));
    EXPECT_TRUE(media_is_usable(both));
    // A proxy needs a picture but no sound, while media for transcription needs sound but no
    // picture. The silent and the sound-only files therefore get opposite answers.
    EXPECT_TRUE(proxy_is_usable(silent));
    EXPECT_FALSE(media_is_usable(silent));
    EXPECT_FALSE(proxy_is_usable(sound));
    EXPECT_TRUE(media_is_usable(sound));
    EXPECT_FALSE(proxy_is_usable(junk));
    EXPECT_FALSE(media_is_usable(junk));
    // An absent file is simply not usable; the check returns false and no error.
    EXPECT_FALSE(proxy_is_usable(tmp_ / "absent.mp4"));
}

// Downloads from a loopback server offering generated media.
class SourcePrepDownload : public SourcePrep {
protected:
    void SetUp() override {
        SourcePrep::SetUp();
        media_ = test::make_media({.seconds = 3.0, .width = 640, .height = 360});
        // The folder of the generated file is served as the root, so the link is the base address
        // plus the bare file name.
        server_.server().set_mount_point("/", media_.parent_path().string());
        server_.start();
        link_ = server_.base_url() + "/" + media_.filename().string();
    }

    fs::path media_;
    test::LoopbackServer server_;
    std::string link_;
};

TEST_F(SourcePrepDownload, ADownloadedProxyLandsUnderTheStemInAFolderWithPercentSigns) {
    // `%(id)s` is a field in yt-dlp's output templates and the lone `%` is special there too. A
    // folder put into the template unescaped would be expanded, and the file would not land in
    // `dir`.
    const fs::path dir = tmp_ / "data 100% %(id)s" / "proxies";
    const auto proxy = download_proxy(progress_, "v1", link_, dir, std::nullopt);

    ASSERT_TRUE(proxy) << proxy.error().technical_text();
    EXPECT_EQ(*proxy, dir / "v1.mp4");
    // The download qualifies as a proxy as it is, so its packets must arrive unchanged.
    EXPECT_EQ(video_packets_md5(*proxy), video_packets_md5(media_));
    ASSERT_FALSE(fractions_.empty());
    EXPECT_DOUBLE_EQ(fractions_.back(), 1.0);
}

TEST_F(SourcePrepDownload, ARangedDownloadIsCutAndOnlyTheCutRemains) {
    const auto master = download_master("v2", link_, proxies(), SecondsRange{1.0, 1.5}, 30, progress_);

    ASSERT_TRUE(master) << master.error().technical_text();
    EXPECT_EQ(*master, proxies() / "v2.mp4");
    EXPECT_NEAR(probe(*master).duration_secs, 1.5, 0.2);
    // The whole download is kept under `v2.full.mp4` while the cut is made, and it must be gone
    // once the cut stands.
    EXPECT_EQ(names_in(proxies()), std::vector<std::string>{"v2.mp4"});
}

// The cut cannot be put in place (a folder stands at its name): the whole
// download stays for the next attempt, and nothing else is left.
TEST_F(SourcePrepDownload, ARangedDownloadKeepsTheDownloadUntilItsCutIsInPlace) {
    // The inner folder makes the obstacle non-empty, so neither a rename over it nor a plain
    // remove can clear the name.
    fs::create_directories(proxies() / "v5.mp4" / "in the way");
    const auto master = download_master("v5", link_, proxies(), SecondsRange{1.0, 1.5}, 30, progress_);
    ASSERT_FALSE(master);
    // `v5.mp4` in this list is the obstructing folder, not a cut.
    EXPECT_EQ(names_in(proxies()), (std::vector<std::string>{"v5.full.mp4", "v5.mp4"}));
    EXPECT_EQ(video_packets_md5(proxies() / "v5.full.mp4"), video_packets_md5(media_));

    fs::remove_all(proxies() / "v5.mp4");
    const auto again = download_master("v5", link_, proxies(), SecondsRange{1.0, 1.5}, 30, progress_);
    ASSERT_TRUE(again) << again.error().technical_text();
    // With the name free, the same call puts the cut in place, and only then does the whole
    // download go.
    EXPECT_EQ(names_in(proxies()), std::vector<std::string>{"v5.mp4"});
}

TEST_F(SourcePrepDownload, TheSoundOfALinkReplacesLeftoversOfAnEarlierAttempt) {
    const fs::path media_dir = tmp_ / "cache" / "media";
    fs::create_directories(media_dir);
    // Two leftovers of the same stem, one partial and one finished with another extension, and one
    // file of the different stem `v3-x` that must survive.
    touch(media_dir / "v3.m4a.part");
    touch(media_dir / "v3.webm");
    touch(media_dir / "v3-x.m4a");

    const auto audio = download_audio(progress_, "v3", link_, media_dir);

    ASSERT_TRUE(audio) << audio.error().technical_text();
    EXPECT_EQ(*audio, media_dir / "v3.m4a");
    EXPECT_TRUE(media_is_usable(*audio));
    // `v3-x.m4a` comes first because `-` sorts before the dot.
    EXPECT_EQ(names_in(media_dir), (std::vector<std::string>{"v3-x.m4a", "v3.m4a"}));
}

TEST_F(SourcePrepDownload, OnlyWebLinksAreDownloaded) {
    // The first two point at a file that exists, so they are refused for their form and not
    // because nothing was found. The third would read as an option on a command line.
    for (const std::string& link : {std::string("file://") + media_.string(), media_.string(), std::string("-x")}) {
        const auto proxy = download_proxy(progress_, "v4", link, proxies(), std::nullopt);
        ASSERT_FALSE(proxy) << link;
        EXPECT_EQ(proxy.error().kind(), Error::Kind::InvalidInput) << link;
        const auto audio = download_audio(progress_, "v4", link, proxies());
        ASSERT_FALSE(audio) << link;
        EXPECT_EQ(audio.error().kind(), Error::Kind::InvalidInput) << link;
    }
    // The link is checked before the target folder is created.
    EXPECT_FALSE(fs::exists(proxies()));
}

}  // namespace
}  // namespace vorlane::pipeline::source_prep
