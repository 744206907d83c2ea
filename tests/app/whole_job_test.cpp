// A clip job through the loopback bridge as the page drives it, every stage
// on its real engine: a generated talk (two espeak-ng voices over a picture
// with two moving coloured faces), the tiny generated models for speakers,
// faces and the active speaker, a transcript with real words written before
// the start (so transcription is skipped), and a loopback fake of the hosted
// language model. The clips come out as vertical H.264 + AAC files of their
// plans' length with burned-in captions. A second job, on a talk of tones
// at exact word times, with edits, checks where the clips' edges fall.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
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

// A talk with exact word times: ten lines of ten words ("l<line>w<word>"),
// each word a tone from 27 ms after a frame time to 13 ms after a later one
// (at 25 frames a second, 40 ms apart), so that no word begins or ends on a
// frame time and the nearest frame time of either edge lies inside the
// word. Words are 306 ms long with 54 ms between them and 640 ms between
// lines; line 9 pauses 2.6 s before its fourth word.
constexpr std::int64_t kFrameMs = 40;

std::vector<std::vector<domain::transcript::WordTimestamp>> word_lines() {
    std::vector<std::vector<domain::transcript::WordTimestamp>> lines;
    std::int64_t frame = 0;
    for (int line = 0; line < 10; ++line) {
        std::vector<domain::transcript::WordTimestamp> words;
        for (int k = 0; k < 10; ++k) {
            if (line == 9 && k == 3) frame += 65;
            words.push_back({"l" + std::to_string(line) + "w" + std::to_string(k), kFrameMs * frame + 27,
                             kFrameMs * (frame + 8) + 13, 0.9f});
            frame += 9;
        }
        lines.push_back(std::move(words));
        frame += 16;
    }
    return lines;
}

domain::transcript::Transcript word_transcript() {
    domain::transcript::Transcript t{.language = "en", .segments = {}};
    for (auto& words : word_lines()) {
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : " ") + w.word;
        t.segments.push_back({.text = text, .start_ms = words.front().start_ms, .end_ms = words.back().end_ms,
                              .words = std::move(words)});
    }
    return t;
}

// The talk as a video: 46 s of a plain picture at 25 frames a second, the
// words as tones at their exact times and silence between them.
fs::path word_talk_video() {
    const fs::path out = vorlane::test::cache_dir() / "whole-job-word-times.mp4";
    if (fs::exists(out)) return out;
    vorlane::test::TempDir work;
    constexpr int kRate = 16000;
    std::vector<std::int16_t> samples(46 * kRate, 0);
    for (const auto& words : word_lines())
        for (const auto& w : words)
            for (std::int64_t i = w.start_ms * kRate / 1000; i < w.end_ms * kRate / 1000; ++i) {
                const double t = static_cast<double>(i) / kRate;
                samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * t));
            }
    const fs::path raw = work.path() / "words.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    const fs::path tmp = out.string() + "." + std::to_string(::getpid()) + ".tmp.mp4";
    auto made = run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x203040:s=320x180:r=25:d=46",
                             "-f", "s16le", "-ar", "16000", "-ac", "1", "-i", raw.string(), "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-shortest",
                             tmp.string()});
    if (made.exit_code != 0) throw std::runtime_error("ffmpeg: " + made.err);
    fs::rename(tmp, out);
    return out;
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

    // A clip job of the 25-frames-a-second talk with its transcript written
    // before the start (so transcription is skipped), run to its end as the
    // page runs it; the job's row. A failure is reported as a test failure.
    json completed_job(const fs::path& talk, double seconds, int width, int height, const json& config,
                       domain::transcript::Transcript words) {
        const json job = create_job_of(talk, seconds, width, height, 25.0, config);
        if (!job.contains("id")) {
            ADD_FAILURE() << job.dump();
            return job;
        }
        const auto video = *config::ids::VideoId::parse(job["video_id"].get<std::string>());
        EXPECT_TRUE(config::artifacts::write_json(video, config::artifacts::ArtifactKind::Transcript,
                                                  domain::transcript::TranscriptFile{.transcript = std::move(words)}));
        invoke("start_pipeline", {{"jobId", job["id"]}});
        const json status = settle_job(job["id"].get<std::string>(), {}, std::chrono::milliseconds(250));
        EXPECT_EQ(status["status"], "completed") << status.dump();
        return job;
    }

    // The speaker models, and with `vision` the face and active-speaker
    // models too.
    void install_models(bool vision = true) {
        vorlane::test::install_analysis_models(config::assets::model("x").parent_path(), vision);
    }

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
    const json job = completed_job(talk, 40.0, 640, 360, config, transcript());
    ASSERT_FALSE(HasFailure());
    const std::string job_id = job["id"];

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

// Where clips begin and end: their outer edges lie on frame times, outside
// every word, whether the edit trims a line at a word, the plain cut stands
// in for an unusable edit, or an edit is capped at the longest length.
TEST_F(WholeJob, EveryClipEdgeLiesOutsideTheWords) {
    install_models(false);
    const auto lines = word_lines();
    // Detection: lines 0-2, 3-6 and 7-9. The edits: the first moment from
    // its second word to the third word before its end; the second an
    // unreadable answer (the plain cut, its 16 s cut to 12 s); the third
    // from its second word on, 14.1 s, capped at 12 s, where the cap falls
    // inside the word after the long pause and the last whole word before
    // it leaves 9.1 s, less than the 10 s shortest clip.
    model_.answer_with = [](const vorlane::test::FakeModel::Seen& s) -> std::string {
        if (s.system.rfind("You are an expert short-form", 0) == 0) return R"({"score":0.8})";
        if (s.system.rfind("Analyze the transcript segments of ONE", 0) == 0) {
            switch (vorlane::test::first_segment(s.user)) {
                case 0:
                    return R"({"segments":[{"start_seg":0,"end_seg":2,"start_word":"l0w1","end_word":"l2w7"}]})";
                case 7:
                    return R"({"segments":[{"start_seg":7,"end_seg":9,"start_word":"l7w1"}]})";
                default:
                    return "not an edit";
            }
        }
        return R"({"clips":[{"start_seg":0,"end_seg":2,"title":"A","reason":"r"},)"
               R"({"start_seg":3,"end_seg":6,"title":"B","reason":"r"},)"
               R"({"start_seg":7,"end_seg":9,"title":"C","reason":"r"}]})";
    };
    const fs::path talk = word_talk_video();
    const json config = {
        {"range", {0, 46}},
        {"detection", {{"genre", "talk"}, {"clip_length", {10, 12}}, {"prompt", ""}}},
        {"captions", {{"enabled", false}}},
        {"layout", {{"ratio", "9:16"}, {"mode", "Static"}, {"quality", "hd"}}},
        {"editing_style", {{"enabled", true}}},
        {"model", {{"provider", "openai"}, {"model", "openai-luna"}}},
    };
    const json job = completed_job(talk, 46.0, 320, 180, config, word_transcript());
    ASSERT_FALSE(HasFailure());

    const json details = invoke("get_video_details", {{"videoId", job["video_id"]}});
    ASSERT_EQ(details["jobs"].size(), 1u) << details.dump();
    const json& clips = details["jobs"][0]["clips"];
    ASSERT_EQ(clips.size(), 3u) << details.dump();
    int edges = 0;
    std::vector<std::string> inside;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> bounds;
    for (const json& clip : clips) {
        const json plan = invoke("get_clip_plan", {{"clipId", clip["id"]}});
        ASSERT_TRUE(plan.is_object() && !plan["segments"].empty()) << plan.dump();
        const json& segments = plan["segments"];
        std::vector<std::pair<std::string, std::int64_t>> cuts;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::int64_t start = segments[i]["src_start_ms"], end = segments[i]["src_end_ms"];
            if (i == 0 || segments[i - 1]["src_end_ms"] != start) cuts.emplace_back("start", start);
            if (i + 1 == segments.size() || segments[i + 1]["src_start_ms"] != end) cuts.emplace_back("end", end);
        }
        bounds[clip["title"]] = {segments.front()["src_start_ms"], segments.back()["src_end_ms"]};
        for (const auto& [which, at] : cuts) {
            ++edges;
            EXPECT_EQ(at % kFrameMs, 0) << clip["title"] << " " << which << " " << at << " is not on a frame time";
            for (const auto& words : lines)
                for (const auto& w : words)
                    if (w.start_ms < at && at < w.end_ms)
                        inside.push_back(clip["title"].get<std::string>() + " " + which + " " + std::to_string(at) +
                                         " inside \"" + w.word + "\" [" + std::to_string(w.start_ms) + ", " +
                                         std::to_string(w.end_ms) + "]");
        }
    }
    std::cout << "[edges] " << inside.size() << " of " << edges << " clip edges inside a word\n";
    for (const std::string& fault : inside) ADD_FAILURE() << fault;

    // The edits were kept: each starts at the frame before its first word,
    // the trimmed one ends at the frame after its last word.
    const auto frame_before = [](std::int64_t t) { return t - t % kFrameMs; };
    const auto frame_after = [](std::int64_t t) { return t + (kFrameMs - t % kFrameMs) % kFrameMs; };
    EXPECT_EQ(bounds["A"], std::make_pair(frame_before(lines[0][1].start_ms), frame_after(lines[2][7].end_ms)));
    EXPECT_EQ(bounds["B"].first, frame_before(lines[3][0].start_ms));
    EXPECT_LE(bounds["B"].second - bounds["B"].first, 12'000 + kFrameMs);
    EXPECT_EQ(bounds["C"].first, frame_before(lines[7][1].start_ms)) << "the capped edit fell back to the plain cut";
    EXPECT_GE(bounds["C"].second - bounds["C"].first, 10'000);
}

}  // namespace
}  // namespace vorlane::app::test
