// A transcription through the loopback bridge as the page drives it:
// create_transcription for a spoken file, the transcript the transcription
// stage leaves, then render_transcript in each format and save_transcript;
// and the whole chain with the job's stages run on generated tiny models.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "config/artifacts.h"
#include "domain/transcript.h"
#include "pipeline/diarize/speaker.h"
#include "pipeline/transcribe/transcriber.h"
#include "pipeline/transcript_export/summary.h"
#include "store/transcript.h"
#include "support/recording_sink.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class TranscriptChain : public BridgeFixture {
protected:
    // The models a transcription job runs on (speech, speakers), generated,
    // under their production names in the asset tree.
    void install_transcription_models() {
        const fs::path models = config::assets::model(pipeline::transcribe::kModelFile).parent_path();
        fs::create_directories(models);
        fs::copy_file(vorlane::test::generated_fixture("whisper_tiny.py", "script.bin", {"script"}),
                      models / pipeline::transcribe::kModelFile);
        fs::copy_file(vorlane::test::generated_fixture("speaker_models.py", "campplus_16.onnx", {"campplus", "16"}),
                      models / pipeline::diarize::kEmbeddingModel);
        fs::copy_file(vorlane::test::generated_fixture("speaker_models.py", "gender_2.onnx", {"gender", "2"}),
                      models / pipeline::diarize::kGenderModel);
    }
};

TEST_F(TranscriptChain, CreateThenRenderEveryFormatThroughTheBridge) {
    const fs::path speech = vorlane::test::make_media({.seconds = 2.0, .video = false, .speech = "hello world",
                                                       .container = "wav"});
    const json job = create_transcription_of(speech, "hello.wav", 2.0);
    ASSERT_EQ(job["kind"], "transcribe");
    const std::string video_id = job["video_id"];

    // What the transcription stage leaves: the file and the index row.
    const domain::transcript::Transcript transcript{
        .language = "en",
        .segments = {{.text = "Hello world.",
                      .start_ms = 100,
                      .end_ms = 1400,
                      .words = {{"Hello", 100, 600, 0.75f}, {"world.", 600, 1400, 0.5f}}}}};
    ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(video_id), config::artifacts::ArtifactKind::Transcript,
                                              domain::transcript::TranscriptFile{.transcript = transcript}));
    ASSERT_TRUE(store::transcript::record(*state_.db, video_id, pipeline::transcript_export::summary(transcript), 0));

    const json options = {{"speakers", true}, {"timestamps", true}, {"align_to_source", true}};
    auto render = [&](const char* format) {
        return invoke("render_transcript", {{"videoId", video_id}, {"format", format}, {"options", options}});
    };
    EXPECT_EQ(render("txt"), "[0:00] Hello world.\n");
    EXPECT_EQ(render("srt"), "1\n00:00:00,100 --> 00:00:01,400\nHello world.\n\n");
    EXPECT_EQ(render("vtt"), "WEBVTT\n\n00:00:00.100 --> 00:00:01.400\nHello world.\n\n");
    const json exported = json::parse(render("json").get<std::string>());
    EXPECT_EQ(exported["title"], "hello.wav");
    EXPECT_EQ(exported["segments"][0]["words"][1]["confidence"], 0.5);

    const json details = invoke("get_transcript_details", {{"videoId", video_id}});
    EXPECT_EQ(details["media_path"], speech.string());
    EXPECT_EQ(details["origin"], "transcribe");

    vorlane::test::TempDir out;
    const std::string dest = (out / "hello.vtt").string();
    EXPECT_EQ(invoke("save_transcript",
                     {{"videoId", video_id}, {"format", "vtt"}, {"options", options}, {"destPath", dest}}),
              dest);
    std::ifstream saved(dest);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_THAT(text.str(), StartsWith("WEBVTT\n\n"));

    EXPECT_EQ(invoke("delete_transcription", {{"videoId", video_id}}), nullptr);
    EXPECT_FALSE(fs::exists(state_.data_dir / "artifacts" / video_id));
}

// The page's subtitle export keeps a no-break space before a French "?" and
// the transcript's own tabs and double spaces; only line breaks are folded.
TEST_F(TranscriptChain, SubtitlesKeepTheTranscriptsWhiteSpaceThroughTheBridge) {
    const fs::path speech = vorlane::test::make_media({.seconds = 2.0, .video = false, .speech = "bonjour",
                                                       .container = "wav"});
    const json job = create_transcription_of(speech, "salut.wav", 2.0);
    const std::string video_id = job["video_id"];
    const domain::transcript::Transcript transcript{
        .language = "fr",
        .segments = {{.text = "Vraiment\u00A0?", .start_ms = 100, .end_ms = 900,
                      .words = {{"Vraiment\u00A0?", 100, 900, 0.9f}}},
                     {.text = " Oui,\tbien  s\u00FBr\n!", .start_ms = 3000, .end_ms = 4000, .words = {}}}};
    ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(video_id), config::artifacts::ArtifactKind::Transcript,
                                              domain::transcript::TranscriptFile{.transcript = transcript}));
    ASSERT_TRUE(store::transcript::record(*state_.db, video_id, pipeline::transcript_export::summary(transcript), 0));

    const json options = {{"speakers", false}, {"timestamps", true}, {"align_to_source", true}};
    EXPECT_EQ(invoke("render_transcript", {{"videoId", video_id}, {"format", "srt"}, {"options", options}}),
              "1\n00:00:00,100 --> 00:00:01,100\nVraiment\u00A0?\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nOui,\tbien  s\u00FBr !\n\n");
    EXPECT_EQ(invoke("delete_transcription", {{"videoId", video_id}}), nullptr);
}

// create_transcription → start_pipeline → every stage on the real engines
// (the whisper "script" model decodes a fixed text whatever it hears, the
// speaker models are random) → render_transcript in each format.
TEST_F(TranscriptChain, TheJobsStagesTranscribeASpokenFileThroughTheBridge) {
    vorlane::test::ScopedEnv one_thread("VORLANE_CPU_MAX_PERCENT", "10");
    install_transcription_models();

    // Three seconds of speech: the length the script model's text is timed for.
    const fs::path speech = vorlane::test::make_media(
        {.seconds = 3.0, .video = false, .speech = "hello there how are you I am fine", .container = "wav"});
    const json job = create_transcription_of(speech, "talk.wav", 3.0);
    const std::string job_id = job["id"];
    const std::string video_id = job["video_id"];
    invoke("start_pipeline", {{"jobId", job_id}});

    const json status = settle_job(job_id);
    ASSERT_EQ(status["status"], "completed") << status.dump();

    std::vector<std::string> stages;
    for (const json& stage : invoke("get_pipeline_stages", {{"jobId", job_id}})) stages.push_back(stage["id"]);
    EXPECT_THAT(stages, ::testing::Contains("transcribe"));
    EXPECT_THAT(stages, ::testing::Contains("diarize"));

    const json options = {{"speakers", false}, {"timestamps", true}, {"align_to_source", true}};
    auto render = [&](const char* format) {
        return invoke("render_transcript", {{"videoId", video_id}, {"format", format}, {"options", options}})
            .get<std::string>();
    };
    EXPECT_EQ(render("txt"), "[0:00] Hello there.\n[0:00] How are you?\n[0:01] I'm fine.\n");
    EXPECT_THAT(render("srt"), StartsWith("1\n00:00:00,000 --> "));
    EXPECT_THAT(render("srt"), HasSubstr("I'm fine."));
    EXPECT_THAT(render("vtt"), StartsWith("WEBVTT\n\n00:00:00.000 --> "));
    const json exported = json::parse(render("json"));
    EXPECT_EQ(exported["title"], "talk.wav");
    ASSERT_EQ(exported["segments"].size(), 3u);
    EXPECT_EQ(exported["segments"][2]["text"], "I'm fine.");

    const json details = invoke("get_transcript_details", {{"videoId", video_id}});
    EXPECT_EQ(details["media_path"], speech.string());
}

// A longer talk: the transcription stage reports its own progress as the
// engine moves through the audio, so the job's bar moves during the stage.
TEST_F(TranscriptChain, TheTranscriptionStageReportsProgressThroughALongTalk) {
    auto events = std::make_shared<vorlane::test::RecordingSink>();
    state_.handle.events = events;
    install_transcription_models();
    // The script model's text ends 2.9 s into each window: the engine moves
    // through forty seconds in about fourteen windows.
    const fs::path speech = vorlane::test::make_media(
        {.seconds = 40.0, .video = false, .speech = "hello there how are you I am fine", .container = "wav"});
    const json job = create_transcription_of(speech, "talk.wav", 40.0);
    const std::string job_id = job["id"];
    invoke("start_pipeline", {{"jobId", job_id}});
    const json status = settle_job(job_id);
    ASSERT_EQ(status["status"], "completed") << status.dump();

    // The share of the stage's own work in each of its "running" events.
    std::vector<double> shares;
    for (const auto& e : events->named("pipeline://progress")) {
        const json p = e.json();
        if (p["job_id"] != job_id || p["stage"] != "transcribe" || p["status"] != "running") continue;
        shares.push_back(p["progress"].get<double>() * p["total_stages"].get<double>() -
                         p["stage_index"].get<double>());
    }
    std::vector<double> between;
    for (double share : shares)
        if (share > 0.01 && share < 0.99) between.push_back(share);
    EXPECT_GE(between.size(), 5u) << ::testing::PrintToString(shares);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << ::testing::PrintToString(shares);
}

}  // namespace
}  // namespace vorlane::app::test
