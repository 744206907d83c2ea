// Audio extraction: both speech files from one run over a generated proxy.

#include <gtest/gtest.h>

#include <fstream>

#include "clients/ffprobe/run.h"
#include "config/assets.h"
#include "pipeline/extract_audio/extract_audio.h"
#include "support/testkit.h"

namespace vorlane::pipeline::extract_audio {
namespace {

// Sample rate, channels and codec of the first audio stream.
std::string audio_format(const fs::path& path) {
    // With p=0 the section name is left out, and ffprobe prints the fields in its own order, not
    // the requested one: codec, rate, channels, as in "pcm_s16le,16000,1".
    const auto run = test::run_command({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=sample_rate,channels,codec_name", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// Points the process-wide asset root into a temporary directory for each test and resets it
// afterwards. Progress reports are gathered in fractions_ through a callback bound to the fixture.
class ExtractAudio : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(tmp_.path() / "assets");
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }

    test::TempDir tmp_{"vorlane-extract-audio"};
    std::vector<double> fractions_;
    events::pipeline::ProgressFn progress_ = [this](double f) { fractions_.push_back(f); };
};

TEST_F(ExtractAudio, WritesBothFilesNamedAfterTheIdReplacingEarlierOnes) {
    const fs::path proxy = test::make_media({.seconds = 2.0, .width = 320, .height = 240});
    const fs::path dir = tmp_ / "cache" / "audio";
    fs::create_directories(dir);
    // Both targets exist already with text that is no WAV. If either were kept, ffprobe would fail
    // on it below.
    std::ofstream(dir / "vid.audio.wav") << "stale";
    std::ofstream(dir / "vid.peaks.wav") << "stale";

    const auto files = extract_audio(progress_, "vid", proxy, dir);

    ASSERT_TRUE(files) << files.error().technical_text();
    EXPECT_EQ(files->speech, dir / "vid.audio.wav");
    EXPECT_EQ(files->peaks, dir / "vid.peaks.wav");
    EXPECT_EQ(audio_format(files->speech), "pcm_s16le,16000,1\n");
    EXPECT_EQ(audio_format(files->peaks), "pcm_s16le,48000,1\n");
    ASSERT_FALSE(fractions_.empty());
    for (double f : fractions_) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    // The last report must come near the end, but exactly 1 is not demanded.
    EXPECT_GT(fractions_.back(), 0.9);
}

TEST_F(ExtractAudio, AMissingProxyFailsBeforeAnythingRuns) {
    // Neither this file nor its directory exists. The error kind is Transcribe, not Ffmpeg, which
    // shows that the path is checked before ffmpeg is started.
    const fs::path proxy = tmp_ / "proxies" / "gone.mp4";
    const auto files = extract_audio(progress_, "vid", proxy, tmp_ / "audio");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), Error::Kind::Transcribe);
    EXPECT_EQ(files.error().text(), "proxy not found for audio extraction: " + proxy.string());
}

TEST_F(ExtractAudio, AProxyWithoutSoundFailsInFfmpegWithoutProgress) {
    // The file exists and so gets past the path check; the failure comes from ffmpeg, which finds
    // no audio stream to extract.
    const fs::path proxy = test::make_media({.seconds = 1.0, .audio = false});
    const auto files = extract_audio(progress_, "vid", proxy, tmp_ / "audio");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), Error::Kind::Ffmpeg);
    EXPECT_FALSE(files.error().text().empty());
    // A caller showing progress must not see any movement from a run that could not start its
    // work.
    EXPECT_TRUE(fractions_.empty());
    // Neither WAV nor a file of the failed attempt is left.
    EXPECT_TRUE(fs::is_empty(tmp_ / "audio"));
}

}  // namespace
}  // namespace vorlane::pipeline::extract_audio
