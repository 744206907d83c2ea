// A clip job through the loopback bridge as the page drives it, every stage
// on its real engine: a generated talk (two espeak-ng voices over a picture
// with two moving coloured faces), the tiny generated models for speakers,
// faces and the active speaker, a transcript with real words written before
// the start (so transcription is skipped), and a loopback fake of the hosted
// language model. The clips come out as vertical H.264 + AAC files of their
// plans' length with burned-in captions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridge_fixture.h"
#include "config/artifacts.h"
#include "domain/transcript.h"
#include "support/clip_job.h"
#include "support/fake_responses.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorlane::test::run_command;

constexpr int kLines = 8;
constexpr int kLineMs = 5000;

const char* const kText[kLines] = {
    "Welcome back to the show, today we talk about small habits.",
    "Thanks for having me, I have been thinking about this for years.",
    "So where does a good habit start for most people?",
    "It starts with something so small that you cannot say no.",
    "That sounds easy, but why do people still give up?",
    "Because they try to change everything in the first week.",
    "What would you tell someone who wants to begin tomorrow?",
    "Pick one thing, do it every day, and keep a simple record.",
};

// Forty seconds of talk at 640x360: two voices taking turns in five-second
// lines over a dark picture with a light cyan and a light yellow square
// drifting left and right. Made once per machine and cached.
fs::path talk_video() {
    const fs::path out = vorlane::test::cache_dir() / "whole-job-talk.mp4";
    if (fs::exists(out)) return out;
    vorlane::test::TempDir work;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0x202020:s=640x360:r=25:d=40,"
                                     "drawbox=x='96+24*sin(t/2)':y=110:w=120:h=120:color=0x80FFFF:t=fill,"
                                     "drawbox=x='424+24*cos(t/3)':y=110:w=120:h=120:color=0xFFFF80:t=fill"};
    std::string filter;
    for (int i = 0; i < kLines; ++i) {
        const fs::path wav = work.path() / ("line" + std::to_string(i) + ".wav");
        auto spoken = run_command({"espeak-ng", "-v", i % 2 == 0 ? "en-us+m3" : "en-us+f3", "-s", "165", "-w",
                                   wav.string(), kText[i]});
        if (spoken.exit_code != 0) throw std::runtime_error("espeak-ng: " + spoken.err);
        args.insert(args.end(), {"-i", wav.string()});
        filter += "[" + std::to_string(i + 1) + ":a]aresample=16000,apad=whole_dur=5,atrim=0:5[a" +
                  std::to_string(i) + "];";
    }
    for (int i = 0; i < kLines; ++i) filter += "[a" + std::to_string(i) + "]";
    filter += "concat=n=" + std::to_string(kLines) + ":v=0:a=1[a]";
    const fs::path tmp = out.string() + "." + std::to_string(::getpid()) + ".tmp.mp4";
    args.insert(args.end(), {"-filter_complex", filter, "-map", "0:v", "-map", "[a]", "-c:v", "libx264", "-preset",
                             "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-shortest",
                             tmp.string()});
    auto made = run_command(args);
    if (made.exit_code != 0) throw std::runtime_error("ffmpeg: " + made.err);
    fs::rename(tmp, out);
    return out;
}

// The transcript the speech model would give: each line a segment, its
// words spread evenly over the line's first four seconds.
domain::transcript::Transcript transcript() {
    domain::transcript::Transcript t{.language = "en", .segments = {}};
    for (int i = 0; i < kLines; ++i) {
        domain::transcript::Segment s{.text = kText[i], .start_ms = i * kLineMs, .end_ms = i * kLineMs + 4000, .words = {}};
        std::vector<std::string> words;
        std::istringstream in(kText[i]);
        for (std::string w; in >> w;) words.push_back(w);
        const std::int64_t step = 4000 / static_cast<std::int64_t>(words.size());
        for (std::size_t k = 0; k < words.size(); ++k) {
            const std::int64_t start = s.start_ms + static_cast<std::int64_t>(k) * step;
            s.words.push_back({words[k], start, start + step - 20, 0.9f});
        }
        t.segments.push_back(std::move(s));
    }
    return t;
}

struct StreamFacts {
    std::string video_codec, audio_codec;
    int width = 0, height = 0;
    double video_duration = 0;
};

StreamFacts probe(const fs::path& file) {
    auto run = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,duration",
                            "-of", "json", file.string()});
    StreamFacts facts;
    if (run.exit_code != 0) {
        ADD_FAILURE() << "ffprobe " << run.exit_code << ": " << run.err;
        return facts;
    }
    const json found = json::parse(run.out);
    for (const json& s : found["streams"]) {
        if (s["codec_type"] == "video") {
            facts.video_codec = s["codec_name"];
            facts.width = s["width"];
            facts.height = s["height"];
            facts.video_duration = std::stod(s["duration"].get<std::string>());
        } else if (s["codec_type"] == "audio") {
            facts.audio_codec = s["codec_name"];
        }
    }
    return facts;
}

// Pixels of one frame at `seconds` that are near white in all three colours.
int white_pixels(const fs::path& file, double seconds) {
    auto run = run_command({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v",
                            "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    int count = 0;
    for (std::size_t i = 0; i + 2 < run.out.size(); i += 3) {
        const auto px = [&](std::size_t k) { return static_cast<unsigned char>(run.out[i + k]); };
        if (px(0) > 235 && px(1) > 235 && px(2) > 235) ++count;
    }
    return count;
}

class WholeJob : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        // Detection: one moment over lines 1 to 4 (20 s). Judging: 0.8.
        model_.answer_with = [](const vorlane::test::FakeModel::Seen& s) -> std::string {
            if (s.system.rfind("You are an expert short-form", 0) == 0) return R"({"score":0.8})";
            return R"({"clips":[{"start_seg":1,"end_seg":4,"title":"Small habits","reason":"a clear idea"}]})";
        };
    }

    void install_models() { vorlane::test::install_analysis_models(config::assets::model("x").parent_path()); }

    vorlane::test::FakeModel model_;
    vorlane::test::ScopedEnv base_{"VORLANE_OPENAI_BASE_URL", model_.base()};
    vorlane::test::ScopedEnv key_{"VORLANE_OPENAI_API_KEY", "sk-test-key"};
    vorlane::test::ScopedEnv threads_{"VORLANE_CPU_MAX_PERCENT", "25"};
};

TEST_F(WholeJob, ATalkBecomesRenderedVerticalClipsThroughTheBridge) {
    install_models();
    fs::create_directories(state_.data_dir / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", state_.data_dir / "fonts" / "DejaVuSans-Bold.ttf");
    const fs::path talk = talk_video();
    const json config = {
        {"range", {0, 40}},
        {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
        // Captions in a font on disk here, put among the user's fonts.
        {"captions", {{"style", {{"base", {{"font", "DejaVu Sans"}, {"weight", 700}, {"color", "#ffffff"},
                                           {"fillOpacity", 1.0}, {"outline", {{"width", 0.06}, {"color", "#000000"}}}}},
                                 {"active", {{"color", "#ffd60a"}}}}}}},
        {"layout", {{"ratio", "9:16"}, {"mode", "Split"}, {"quality", "hd"}}},
        {"editing_style", {{"enabled", false}}},
        {"model", {{"provider", "openai"}, {"model", "openai-luna"}}},
    };
    const json job = create_job_of(talk, 40.0, 640, 360, 25.0, config);
    ASSERT_TRUE(job.contains("id")) << job.dump();
    const std::string job_id = job["id"];
    const auto video = *config::ids::VideoId::parse(job["video_id"].get<std::string>());
    ASSERT_TRUE(config::artifacts::write_json(video, config::artifacts::ArtifactKind::Transcript,
                                              domain::transcript::TranscriptFile{.transcript = transcript()}));

    invoke("start_pipeline", {{"jobId", job_id}});
    const json status = settle_job(job_id, std::chrono::minutes(8), {}, std::chrono::milliseconds(250));
    ASSERT_EQ(status["status"], "completed") << status.dump();

    std::vector<std::string> stages;
    for (const json& s : invoke("get_pipeline_stages", {{"jobId", job_id}})) stages.push_back(s["id"]);
    EXPECT_THAT(stages, ::testing::IsSupersetOf({"diarize", "detect", "score", "faces", "active_speaker", "render"}));

    const json details = invoke("get_video_details", {{"videoId", job["video_id"]}});
    ASSERT_EQ(details["jobs"].size(), 1u) << details.dump();
    const json& clips = details["jobs"][0]["clips"];
    ASSERT_FALSE(clips.empty()) << details.dump();
    for (const json& clip : clips) {
        SCOPED_TRACE(clip.dump());
        EXPECT_EQ(clip["status"], "rendered");
        const fs::path file = clip["output_path"].get<std::string>();
        ASSERT_TRUE(fs::exists(file));
        const StreamFacts facts = probe(file);
        EXPECT_EQ(facts.video_codec, "h264");
        EXPECT_EQ(facts.audio_codec, "aac");
        EXPECT_EQ(facts.width, 1080);
        EXPECT_EQ(facts.height, 1920);
        // The plan the render stored: its segments' total is the clip's length.
        const json plan = invoke("get_clip_plan", {{"clipId", clip["id"]}});
        ASSERT_TRUE(plan.is_object()) << plan.dump();
        double planned = 0;
        for (const json& s : plan["segments"])
            planned += (s["src_end_ms"].get<double>() - s["src_start_ms"].get<double>()) / 1000.0;
        ASSERT_GT(planned, 10.0);
        EXPECT_NEAR(facts.video_duration, planned, 1.0 / 25 + 1e-3);
        // Inside a caption page the text is on screen: white the coloured
        // faces and the dark background never give.
        ASSERT_TRUE(plan.contains("caption") && plan["caption"]["pages"].size() > 1) << plan.dump();
        const json& page = plan["caption"]["pages"][1];
        const double inside = (page["start_ms"].get<double>() + page["end_ms"].get<double>()) / 2000.0;
        EXPECT_GT(white_pixels(file, inside), 300) << inside;
    }
}

}  // namespace
}  // namespace vorlane::app::test
