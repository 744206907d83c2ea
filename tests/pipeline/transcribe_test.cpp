// Transcription on the real whisper.cpp with generated models, and the
// transcription stage. The "script" model decodes a fixed transcript whatever
// it hears (see tests/fixtures/whisper_tiny.py); it is run on three seconds
// of espeak-ng speech, the length the script is written for.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "config/should_stop.h"
#include "pipeline/transcribe/stage.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::pipeline::transcribe {
namespace {

using domain::transcript::Segment;
using domain::transcript::Transcript;
using domain::transcript::WordTimestamp;

// Tests the transcriber and the stage around it separately, then together. The engine tests run
// generated models on cached speech files and check timing, stopping and errors; the stage tests
// mostly use a stub, so they can fix the transcript and look at the files written. The final test
// joins the two through the asset tree. The fixtures share process-wide state, namely the active
// run and the artifact and asset roots, and reset it around each test. This id names the video
// whose artifacts the stage tests read and write.
constexpr const char* kVideo = "4b0f3c8e-2a8d-4f7e-9c3b-1d2e3f405162";

// `seconds` of espeak-ng speech as the speech stages get it: 16 kHz mono
// 16-bit PCM, optionally at another rate or with two channels.
fs::path speech_wav(double seconds, int rate = 16000, int channels = 1) {
    const fs::path src = test::make_media({.seconds = seconds, .video = false,
                                           .speech = "hello there how are you I am fine", .container = "wav"});
    // Length, rate and channels are part of the name, so calls with different settings never share
    // a cached file.
    const fs::path out = test::cache_dir() / ("speech-" + std::to_string(seconds) + "-" + std::to_string(rate) + "-" +
                                              std::to_string(channels) + ".wav");
    if (!fs::exists(out)) {
        // Written under a name with the process id and then renamed, so another test process sees
        // either no file or a complete one. The name still ends in .wav because ffmpeg picks the
        // format from it.
        const fs::path tmp = out.string() + "." + std::to_string(::getpid()) + ".tmp.wav";
        auto run = test::run_command({"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-ar", std::to_string(rate),
                                      "-ac", std::to_string(channels), "-c:a", "pcm_s16le", tmp.string()});
        // ASSERT cannot be used in a function that returns a value, so a failure is thrown, and
        // gtest reports the exception as a failed test.
        if (run.exit_code != 0) throw std::runtime_error(run.err);
        fs::rename(tmp, out);
    }
    return out;
}

// The argument selects the model variant; the test of bad models passes `broken` to the same
// generator.
fs::path script_model() { return test::generated_fixture("whisper_tiny.py", "script.bin", {"script"}); }

class Transcribe : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Ends a run that a failed test may have left active, then begins and ends one of its own. The
    // assertion fails if a run still cannot be started, so the trouble shows here and not in the
    // next test.
    static void reset() {
        if (auto id = config::cancel::active()) config::cancel::end(*id);
        ASSERT_TRUE(config::cancel::try_begin("transcribe-test-reset"));
        config::cancel::end("transcribe-test-reset");
    }

    // One engine thread keeps the tests light on a shared machine.
    test::ScopedEnv one_thread_{"VORLANE_CPU_MAX_PERCENT", "10"};
    std::mutex mutex_;
    std::vector<double> fractions_;
    // The lock allows for reports from a thread other than the test's. The tests read the list
    // only after the transcription has returned, so they take no lock.
    events::pipeline::ProgressFn progress_ = [this](double f) {
        std::lock_guard lock(mutex_);
        fractions_.push_back(f);
    };
};

TEST_F(Transcribe, TheScriptModelGivesTimedWordsInsideTheAudio) {
    // The stage is not involved here, so the two sentences of the first segment stay together;
    // splitting them is checked in the stage tests.
    WhisperTranscriber whisper(script_model());
    const auto transcript = whisper.transcribe(speech_wav(3.0), progress_);
    ASSERT_TRUE(transcript) << transcript.error().technical_text();

    EXPECT_EQ(transcript->language, "english");
    ASSERT_EQ(transcript->segments.size(), 2u);
    const Segment& first = transcript->segments[0];
    const Segment& second = transcript->segments[1];
    EXPECT_EQ(first.text, "Hello there. How are you?");
    EXPECT_EQ(first.start_ms, 0);
    EXPECT_EQ(first.end_ms, 1400);
    EXPECT_EQ(second.text, "I'm fine.");
    EXPECT_EQ(second.start_ms, 1400);
    EXPECT_EQ(second.end_ms, 2900);

    // Word times are made monotone within each segment; the alignment of
    // this model's random cross attention may let a segment's last word run
    // past the start of the next segment.
    std::vector<std::string> words;
    for (const Segment& s : transcript->segments) {
        // Starts again at each segment, so order is demanded within a segment but not between the
        // last word of one and the first of the next.
        std::int64_t previous_end = s.start_ms;
        for (const WordTimestamp& w : s.words) {
            words.push_back(w.word);
            EXPECT_GE(w.start_ms, previous_end) << w.word;
            // Even a badly aligned word must last at least 10 ms.
            EXPECT_GE(w.end_ms, w.start_ms + 10) << w.word;
            EXPECT_GE(w.start_ms, 0);
            // The bound is the length of the audio, 3000 ms, not the end of the segment.
            EXPECT_LE(w.end_ms, 3000) << w.word;
            EXPECT_GT(w.probability, 0.9f) << w.word;
            previous_end = w.end_ms;
        }
    }
    // Punctuation stays attached to its word, and the words of both segments together give the
    // whole text in order.
    EXPECT_EQ(words, (std::vector<std::string>{"Hello", "there.", "How", "are", "you?", "I'm", "fine."}));

    ASSERT_FALSE(fractions_.empty());
    for (double f : fractions_) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    EXPECT_EQ(fractions_.back(), 1.0);
}

TEST_F(Transcribe, AStopRequestAbortsTheEngine) {
    ASSERT_TRUE(config::cancel::try_begin("transcribe-job"));
    // Makes this id the current run. A stop request names an id, so the run must be both begun and
    // current for the transcription to notice it.
    const config::current_run::Scope run("transcribe-job");
    WhisperTranscriber whisper(script_model());
    // The request is made from inside the progress callback, so the engine is already at work when
    // it arrives and the test does not depend on timing.
    const auto transcript = whisper.transcribe(speech_wav(3.0), [](double) { config::cancel::request("transcribe-job"); });
    // Ended before the assertions, because a failed ASSERT returns at once and would skip it.
    config::cancel::end("transcribe-job");
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().kind(), Error::Kind::Transcribe);
    // `rfind` with position 0 tests only the beginning of the text, so the engine's own reason
    // after the prefix may vary.
    EXPECT_EQ(transcript.error().text().rfind("transcription failed: ", 0), 0u) << transcript.error().text();
}

TEST_F(Transcribe, BadModelsAndInputsFailCleanly) {
    test::TempDir dir{"vorlane-transcribe"};
    const fs::path wav = speech_wav(3.0);
    struct Case {
        fs::path model;
        fs::path wav;
        std::string prefix;
    };
    // This file exists and can be opened but does not load as a model, unlike `missing`, which is
    // never created.
    const fs::path broken = test::generated_fixture("whisper_tiny.py", "broken.bin", {"broken"});
    const fs::path missing = dir / "models" / kModelFile;
    std::ofstream(dir / "not-a-wav.wav") << "plain text, not a sound file";
    // Each row has one fault, except those that pair the missing model with a bad input: there the
    // message must be about the sound file, which shows the order of the checks. The byte 0xFF
    // never occurs in valid UTF-8, so the last path is refused as text.
    for (const Case& c : std::vector<Case>{
             {broken, wav, "failed to load model: " + broken.string() + ": "},
             {missing, wav, "failed to load model: " + missing.string() + ": No such file or directory (os error 2)"},
             {dir.path(), wav, "failed to load model: " + dir.path().string() + ": is a folder"},
             // Input is checked before the model is touched.
             {missing, speech_wav(1.0, 48000), "speech audio must be 16000 Hz, not 48000 Hz: "},
             {missing, dir / "not-a-wav.wav", "failed to open WAV: not a RIFF/WAVE file"},
             {missing, dir / "gone.wav", "failed to open WAV: " + (dir / "gone.wav").string()},
             {dir / "bad\xFF.bin", wav, "model path contains invalid UTF-8"},
         }) {
        WhisperTranscriber whisper(c.model);
        const auto out = whisper.transcribe(c.wav, progress_);
        ASSERT_FALSE(out) << c.prefix;
        EXPECT_EQ(out.error().kind(), Error::Kind::Transcribe);
        EXPECT_EQ(out.error().text().rfind(c.prefix, 0), 0u) << out.error().text();
    }
    // None of the failures may report progress, not even a first 0.
    EXPECT_TRUE(fractions_.empty());
}

// A transcriber that answers what the test gives it.
struct StubTranscriber : Transcriber {
    // Returned by each call until the test assigns another, so one stub can succeed first and fail
    // later.
    Result<Transcript> answer;
    // Lets a test show that the stage gave up before it reached the transcriber.
    int calls = 0;
    Result<Transcript> transcribe(const fs::path&, const events::pipeline::ProgressFn& progress) override {
        ++calls;
        // An empty callback is skipped, since calling an empty function object would throw.
        if (progress) progress(1.0);
        return answer;
    }
};

class TranscribeStage : public Transcribe {
protected:
    // The base resets the active run first, then both roots are pointed into this fixture's own
    // folder. TearDown undoes this in reverse order.
    void SetUp() override {
        Transcribe::SetUp();
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_ / "artifacts");
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_ / "assets");
    }
    void TearDown() override {
        config::artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
        Transcribe::TearDown();
    }
    // A missing file reads as an empty string, so comparing with the expected JSON also catches a
    // transcript that was never written.
    std::string read(config::artifacts::ArtifactKind kind) {
        std::ifstream in(config::artifacts::path(*config::ids::VideoId::parse(kVideo), kind));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Creates the folder itself because a test may call it before the stage has written anything.
    // The file name must be the one that has_diarization looks up; the checks that expect true
    // would fail otherwise.
    void put_diarization() {
        fs::create_directories(dir_ / "artifacts" / kVideo);
        std::ofstream(dir_ / "artifacts" / kVideo / "diarize.json") << "{}";
    }
    bool has_diarization() { return config::artifacts::exists(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Diarize); }

    test::TempDir dir_{"vorlane-transcribe-stage"};
};

// Gives each word 100 ms from `start` on, whatever `end` says: three words in a segment from 0 to
// 900 cover only 0 to 300.
Segment worded(std::string text, std::vector<std::string> words, std::int64_t start, std::int64_t end) {
    Segment s{std::move(text), start, end, {}};
    std::int64_t t = start;
    for (auto& w : words) {
        s.words.push_back({std::move(w), t, t + 100, 0.5f});
        t += 100;
    }
    return s;
}

TEST_F(TranscribeStage, WritesTheSplitTranscriptAndDropsTheDiarization) {
    put_diarization();
    StubTranscriber stub;
    // One segment with two sentences, which the stage has to split in two.
    stub.answer = Transcript{"english", {worded("Hi there. Bye.", {"Hi", "there.", "Bye."}, 0, 900)}};
    // The stub ignores the sound, but the stage checks that the file exists, so a real one is
    // passed.
    const auto out = pipeline::transcribe::run_with(stub, kVideo, speech_wav(1.0), progress_);
    ASSERT_TRUE(out) << out.error().technical_text();
    ASSERT_EQ(out->segments.size(), 2u);
    EXPECT_EQ(out->segments[1].text, "Bye.");
    // The first part ends with its last word at 200. The second starts with its first word at 200
    // and keeps the old segment end of 900, not the 300 of its word. The text is compared whole,
    // so the order of keys and the version count too.
    EXPECT_EQ(read(config::artifacts::ArtifactKind::Transcript),
              R"({"version":1,"language":"english","segments":[)"
              R"({"text":"Hi there.","start_ms":0,"end_ms":200,"words":[{"word":"Hi","start_ms":0,"end_ms":100,"probability":0.5},{"word":"there.","start_ms":100,"end_ms":200,"probability":0.5}]},)"
              R"({"text":"Bye.","start_ms":200,"end_ms":900,"words":[{"word":"Bye.","start_ms":200,"end_ms":300,"probability":0.5}]}]})");
    // The diarization belonged to the earlier transcript, so a newly written transcript removes
    // it.
    EXPECT_FALSE(has_diarization());

    // A second run overwrites the transcript and removes the new diarization.
    put_diarization();
    // A transcript without segments is a valid result and is still written.
    stub.answer = Transcript{"unknown", {}};
    ASSERT_TRUE(pipeline::transcribe::run_with(stub, kVideo, speech_wav(1.0), progress_));
    EXPECT_EQ(read(config::artifacts::ArtifactKind::Transcript), R"({"version":1,"language":"unknown","segments":[]})");
    EXPECT_FALSE(has_diarization());
}

TEST_F(TranscribeStage, FailuresLeaveEarlierFilesAlone) {
    StubTranscriber stub;
    stub.answer = Transcript{"english", {}};
    ASSERT_TRUE(pipeline::transcribe::run_with(stub, kVideo, speech_wav(1.0), progress_));
    // Placed after the successful run, which would have removed it.
    put_diarization();
    const std::string before = read(config::artifacts::ArtifactKind::Transcript);

    stub.answer = unexpected(Error::transcribe("transcription failed: boom"));
    auto failed = pipeline::transcribe::run_with(stub, kVideo, speech_wav(1.0), progress_);
    ASSERT_FALSE(failed);
    // The stage passes the transcriber's error on unchanged.
    EXPECT_EQ(failed.error(), Error::transcribe("transcription failed: boom"));
    EXPECT_EQ(read(config::artifacts::ArtifactKind::Transcript), before);
    EXPECT_TRUE(has_diarization());

    // Taken after the two runs above, so the later comparison covers only the missing file and the
    // bad id.
    const int calls = stub.calls;
    const fs::path gone = dir_ / "gone.audio.wav";
    auto missing = pipeline::transcribe::run_with(stub, kVideo, gone, progress_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::transcribe("speech audio not found: " + gone.string()));
    // An id with path parts is refused as NotFound, so it never becomes a folder name under the
    // artifact root.
    auto bad_id = pipeline::transcribe::run_with(stub, "../x", speech_wav(1.0), progress_);
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().kind(), Error::Kind::NotFound);
    EXPECT_EQ(stub.calls, calls) << "neither reached the transcriber";
    EXPECT_TRUE(has_diarization());
}

TEST_F(TranscribeStage, RunsWhisperOnTheModelOfTheAssetTree) {
    test::RecordingApp app;
    // The last two numbers are the position of the stage and the number of stages; the expected
    // fraction at the end is worked out from them.
    const events::pipeline::StageProgress progress("job-1", "transcribe", "Transcribing", 3, 5);

    // Without the model: a clear error naming the file.
    auto none = pipeline::transcribe::run(app.handle(), kVideo, speech_wav(3.0), progress);
    ASSERT_FALSE(none);
    // Only the path is looked for, so the rest of the message may change.
    EXPECT_NE(none.error().text().find(config::assets::model(kModelFile).string()), std::string::npos)
        << none.error().text();

    fs::create_directories(dir_ / "assets" / "models");
    // Putting the model where the asset tree expects it is the only change between the failing
    // call and the next one.
    fs::copy_file(script_model(), config::assets::model(kModelFile));
    auto out = pipeline::transcribe::run(app.handle(), kVideo, speech_wav(3.0), progress);
    ASSERT_TRUE(out) << out.error().technical_text();
    std::vector<std::string> texts;
    for (const auto& s : out->segments) texts.push_back(s.text);
    // The model gives two segments, and the stage splits `Hello there. How are you?` into its
    // sentences, which makes three.
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello there.", "How are you?", "I'm fine."}));
    const auto stored = config::artifacts::read_json<Transcript>(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Transcript);
    // Two layers are checked: the outer one for an error while reading, the inner one for an
    // artifact that is not there.
    ASSERT_TRUE(stored && *stored);
    // What is returned and what was stored must be equal after a round trip through JSON.
    EXPECT_EQ(**stored, *out);
    const auto events = app.sink->named("pipeline://progress");
    ASSERT_FALSE(events.empty());
    // The stage's own fraction of 1.0 is added to its position 3 and divided by 5 stages, so the
    // job stands at 0.8 when this stage ends.
    EXPECT_DOUBLE_EQ(events.back().json()["progress"].get<double>(), (1.0 + 3) / 5);
}

}  // namespace
}  // namespace vorlane::pipeline::transcribe
