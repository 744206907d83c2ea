// The render stage over a real database and a generated 20 s 1280x720
// source with two clips: files and rows after a run, a rerun that renders
// nothing, a song whose file is gone, a failing worker and the resume.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "clients/tool_root.h"
#include "commands/job.h"
#include "commands/master.h"
#include "commands/music.h"
#include "commands/render.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/transcript.h"
#include "i18n/msg.h"
#include "store/asset.h"
#include "store/clip.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands::render {
namespace {

constexpr std::string_view kConfig =
    R"({"range":[0,20],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
    R"("captions":{"enabled":false},"layout":{"ratio":"none","mode":"Static","quality":"hd"},)"
    R"("editing_style":{"enabled":false}})";

domain::Clip clip_of(std::string id, std::int64_t start, std::int64_t end, float score) {
    domain::Clip c;
    c.id = std::move(id);
    c.title = c.id;
    c.score = score;
    c.segments = {{start, end}};
    return c;
}

class RenderStage : public ::testing::Test {
protected:
    void SetUp() override {
        app::test::reset_process_globals();
        config::artifacts::set_root(data_.path() / "artifacts");
        auto opened = db::Db::open(data_.path() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        db_ = std::make_unique<db::Db>(std::move(*opened));
        domain::CreateJobInput input{
            .source = {domain::VideoSourceFile{.path = source_.string(), .file_name = "talk", .duration_secs = 20}},
            .pipeline_config = *json::read_text<domain::PipelineConfig>(kConfig)};
        auto job = job::create_job(*db_, input);
        ASSERT_TRUE(job) << job.error().technical_text();
        job_ = *job;
        config_ = *job_.pipeline_config;
        // The song's row stays, its file is gone.
        const fs::path song = data_.path() / "song.mp3";
        auto asset = store::asset::create(*db_, {.kind = domain::AssetKind::Song, .name = "song", .path = song.string()});
        ASSERT_TRUE(asset) << asset.error().technical_text();
        domain::Clip a = clip_of("aaaaaaaa-0000-4000-8000-000000000001", 2000, 3000, 0.9F);
        a.edit.music_asset_id = asset->id;
        const domain::Clip b = clip_of("aaaaaaaa-0000-4000-8000-000000000002", 8000, 9000, 0.5F);
        const std::vector<domain::Clip> clips{a, b};
        ASSERT_TRUE(store::clip::replace_for_job(*db_, job_.video_id, job_.id, clips));
        const auto stored = store::clip::list_for_job(*db_, job_.id);  // highest score first
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 2u);
        first_ = (*stored)[0].id;
        second_ = (*stored)[1].id;
    }
    void TearDown() override { app::test::reset_process_globals(); }

    Result<std::uint32_t> run_stage() {
        const events::pipeline::StageProgress progress(job_.id, "render", "Rendering", 0, 1);
        return run(rec_.handle(), *db_, data_.path(), job_.video_id, job_.id, progress, source_, config_, std::nullopt);
    }
    fs::path out(std::string_view clip) { return clips_dir(data_.path(), job_.video_id) / (std::string(clip) + ".mp4"); }

    fs::path source_ = test::make_media({.seconds = 20, .width = 1280, .height = 720});
    test::TempDir data_;
    std::unique_ptr<db::Db> db_;
    domain::Job job_;
    domain::PipelineConfig config_;
    std::string first_;
    std::string second_;
    test::RecordingApp rec_;
    test::ScopedEnv workers_{"VORLANE_RENDER_WORKERS", "2"};
};

TEST_F(RenderStage, RendersEveryClipOnceAndRecordsIt) {
    test::ToolRoot root;
    const auto rendered = run_stage();
    ASSERT_TRUE(rendered) << rendered.error().technical_text();
    EXPECT_EQ(*rendered, 2u);
    const auto clips = store::clip::list_for_job(*db_, job_.id);
    ASSERT_TRUE(clips);
    for (const auto& clip : *clips) {
        SCOPED_TRACE(clip.id);
        EXPECT_EQ(clip.output_path, out(clip.id).string());
        EXPECT_EQ(clip.status, "rendered");
        EXPECT_EQ(clip.quality, domain::Quality::Hd);
        EXPECT_TRUE(store::clip::get_plan(*db_, clip.id).value_or(std::nullopt).has_value());
        const auto probe = clients::ffprobe::parse_proxy_inputs(
            clients::ffprobe::run_ffprobe(out(clip.id).string()).value_or(""));
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->width, 1280u);
        EXPECT_EQ(probe->height, 720u);
        EXPECT_NEAR(probe->duration_secs, 1.0, 0.15);
        EXPECT_FALSE(probe->audio_codec.empty());  // the clip without its gone song still has sound
        EXPECT_FALSE(fs::exists(clips_dir(data_.path(), job_.video_id) / ("." + clip.id)));
    }
    // A rerun renders nothing and leaves the files.
    const auto mtime = fs::last_write_time(out(clips->front().id));
    const auto again = run_stage();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(fs::last_write_time(out(clips->front().id)), mtime);
}

TEST_F(RenderStage, FailedWorkerKeepsTheOtherFileAndResumeRendersTheRest) {
    const std::string failing = second_;
    {
        test::ToolRoot root;
        // The render of that clip: the descriptor it writes through leads
        // to a temporary name of the clip's file, which starts the same for
        // every attempt.
        const std::string output = config::artifacts::temporary_prefix(out(failing));
        root.install("ffmpeg", "case \"$(ls -l /proc/$$/fd)\" in *" + output +
                                   "*) echo 'Error opening output file' >&2; exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"");
        const auto failed = run_stage();
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().technical_text().find("Error opening output file"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(out(first_)));
    EXPECT_FALSE(fs::exists(out(failing)));
    // Nothing of the failed attempt stays beside the clips.
    for (const auto& entry : fs::directory_iterator(clips_dir(data_.path(), job_.video_id)))
        EXPECT_EQ(entry.path().filename(), first_ + ".mp4");

    test::ToolRoot root;
    const auto resumed = run_stage();
    ASSERT_TRUE(resumed) << resumed.error().technical_text();
    EXPECT_EQ(*resumed, 1u);
    EXPECT_TRUE(fs::exists(out(failing)));
}

// An ffmpeg of an earlier attempt that outlived it (the application was
// killed) goes on writing at its own offsets into the files it had open: the
// fixed part name an attempt once used, and a temporary file of an earlier
// attempt. The render never writes into either, so the published clips
// decode without an error.
TEST_F(RenderStage, SurvivorOfAnEarlierAttemptNeverReachesThePublishedClip) {
    test::ToolRoot root;
    const fs::path dir = clips_dir(data_.path(), job_.video_id);
    fs::create_directories(dir);
    const fs::path fixed = dir / (first_ + ".part.mp4");
    const fs::path earlier = dir / config::artifacts::temporary_name(dir / (first_ + ".mp4"));
    const char* const survive =
        "import os, sys, time\n"
        "fds = [os.open(p, os.O_WRONLY | os.O_CREAT, 0o644) for p in sys.argv[1:]]\n"
        "offset = 0\n"
        "while True:\n"
        "    for fd in fds: os.pwrite(fd, os.urandom(4096), offset)\n"
        "    offset = (offset + 4096) % (256 * 1024)\n"
        "    time.sleep(0.002)\n";
    const pid_t survivor = ::fork();
    ASSERT_GE(survivor, 0);
    if (survivor == 0) {
        ::execl("/usr/bin/python3", "python3", "-c", survive, fixed.c_str(), earlier.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    (void)test::eventually([&] { return fs::exists(earlier); });
    const auto rendered = run_stage();
    ::kill(survivor, SIGKILL);
    ::waitpid(survivor, nullptr, 0);
    ASSERT_TRUE(rendered) << rendered.error().technical_text();
    EXPECT_EQ(*rendered, 2u);
    for (const std::string& clip : {first_, second_}) {
        const auto decoded = test::run_command({"ffmpeg", "-v", "error", "-i", out(clip).string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.exit_code, 0);
        EXPECT_EQ(decoded.err, "") << clip;
    }
    // The earlier attempt's file is gone from the folder; nothing of this
    // run's attempts stays beside the clips.
    EXPECT_FALSE(fs::exists(earlier));
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == first_ + ".mp4" || name == second_ + ".mp4" || entry.path() == fixed) << name;
    }
}

// Captions in a family that has no file here are drawn in a system font:
// the render says so once, whatever the number of clips; a family among the
// user's fonts says nothing.
TEST_F(RenderStage, ACaptionFontThatIsNotThereIsToldOnceForTheWholeRender) {
    test::ToolRoot root;
    fs::create_directories(data_.path() / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", data_.path() / "fonts" / "DejaVuSans-Bold.ttf");
    const std::string title = i18n::Msg("notify.captions.fontMissing.title").render(i18n::Locale::En);
    struct Case {
        std::string font;
        std::size_t told;
    };
    for (const Case& c : {Case{"Anton", 1}, Case{"DejaVu Sans", 0}}) {
        SCOPED_TRACE(c.font);
        fs::remove_all(clips_dir(data_.path(), job_.video_id));
        const std::size_t before = rec_.notifier->shown().size();
        config_.captions.enabled = true;
        config_.captions.style.base.font = c.font;
        const auto rendered = run_stage();
        ASSERT_TRUE(rendered) << rendered.error().technical_text();
        ASSERT_EQ(*rendered, 2u);
        const auto shown = rec_.notifier->shown();
        std::vector<test::RecordedNotification> told(shown.begin() + static_cast<std::ptrdiff_t>(before), shown.end());
        ASSERT_EQ(told.size(), c.told);
        for (const auto& n : told) {
            EXPECT_EQ(n.title, title);
            EXPECT_EQ(n.body, i18n::Msg("notify.captions.fontMissing.job")
                                  .with("font", c.font)
                                  .with("folder", config::assets::fonts_dir().string())
                                  .render(i18n::Locale::En));
            EXPECT_THAT(n.body, ::testing::HasSubstr("make the clips again"));
            EXPECT_THAT(n.body, ::testing::HasSubstr(config::assets::fonts_dir().string()));
        }
    }
}

TEST_F(RenderStage, MissingProxyFailsTheStage) {
    source_ = data_.path() / "gone.mp4";
    const auto r = run_stage();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().technical_text().find("proxy video not found"), std::string::npos);
}

TEST_F(RenderStage, MasterIsTheUsersOwnFileWhenItIsSharper) {
    test::ToolRoot root;
    const fs::path proxy = test::make_media({.seconds = 20, .width = 640, .height = 360});
    const auto found = master::resolve(*db_, job_.video_id, proxy, data_.path() / "masters", 0, 20, nullptr);
    ASSERT_TRUE(found) << found.error().technical_text();
    ASSERT_TRUE(found->master);
    EXPECT_EQ(found->master->path, source_.string());
    EXPECT_EQ(found->master->width, 1280u);
    EXPECT_FALSE(found->downloaded);
    // The preview itself is no master.
    const auto same = master::resolve(*db_, job_.video_id, source_, data_.path() / "masters", 0, 20, nullptr);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->master);
}

TEST_F(RenderStage, MusicGainWithoutSongOrEnvelopeFallsBack) {
    test::ToolRoot root;
    const auto clip = store::clip::get(*db_, first_);
    ASSERT_TRUE(clip);
    const std::vector<domain::TimeRange> ranges{{0, 1000}};
    EXPECT_DOUBLE_EQ(music::music_gain(*db_, config::ids::VideoId::parse(job_.video_id).value(), *clip->edit.music_asset_id, ranges), -25);
    EXPECT_DOUBLE_EQ(music::music_gain(*db_, config::ids::VideoId::parse(job_.video_id).value(), "no-such-asset", ranges), -25);
}

// A black 6 s, 25 fps source whose sound is silent but for three 440 Hz
// words at 0.5-0.9 s, 2.5-2.9 s and 4.5-4.9 s, as the transcript says.
fs::path spoken_words_source() {
    const fs::path path = test::cache_dir() / "render_caption_timing.mp4";
    if (fs::exists(path)) return path;
    fs::create_directories(path.parent_path());
    const fs::path part = path.string() + "." + std::to_string(::getpid()) + ".part.mp4";
    const auto made = test::run_command(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=320x180:r=25:d=6", "-f", "lavfi", "-i",
         "aevalsrc='0.8*sin(2*PI*440*t)*(between(t,0.5,0.9)+between(t,2.5,2.9)+between(t,4.5,4.9))':s=48000:d=6",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", "6",
         part.string()});
    if (made.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
    fs::rename(part, path);
    return path;
}

// The frames of a rendered clip on which a caption shows (white pixels on the
// black picture), as the indices where one starts showing.
std::vector<std::int64_t> caption_appearances(const fs::path& clip, std::uint32_t w, std::uint32_t h) {
    const auto frames = test::run_command({"ffmpeg", "-v", "error", "-i", clip.string(), "-map", "0:v", "-f",
                                           "rawvideo", "-pix_fmt", "gray", "-"});
    const std::size_t size = std::size_t{w} * h;
    std::vector<std::int64_t> out;
    bool shown = false;
    for (std::size_t at = 0, n = 0; at + size <= frames.out.size(); at += size, ++n) {
        const auto bright = std::count_if(frames.out.begin() + static_cast<std::ptrdiff_t>(at),
                                          frames.out.begin() + static_cast<std::ptrdiff_t>(at + size),
                                          [](char c) { return static_cast<unsigned char>(c) > 128; });
        const bool now = bright > 20;
        if (now && !shown) out.push_back(static_cast<std::int64_t>(n));
        shown = now;
    }
    return out;
}

// The frames (at 25 fps) in which each spoken word of a rendered clip starts,
// found in its sound: a sample louder than a third of full scale after
// 100 ms of quiet.
std::vector<std::int64_t> word_onset_frames(const fs::path& clip) {
    const auto sound = test::run_command({"ffmpeg", "-v", "error", "-i", clip.string(), "-map", "0:a", "-ac", "1",
                                          "-ar", "48000", "-f", "s16le", "-"});
    std::vector<std::int64_t> out;
    std::size_t quiet = 4800;
    for (std::size_t i = 0; i + 1 < sound.out.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(sound.out[i]) |
                                                      (static_cast<std::uint8_t>(sound.out[i + 1]) << 8));
        if (std::abs(static_cast<int>(sample)) > 32767 / 3) {
            if (quiet >= 4800) out.push_back(static_cast<std::int64_t>(i / 2) * 25 / 48000);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

// A clip of three kept parts whose inner cuts lie between frames, rendered
// with captions: each word's page shows from the frame in which the word is
// heard, also after the cuts.
TEST(RenderCaptions, EachPageShowsFromTheFrameOfItsFirstWord) {
    app::test::reset_process_globals();
    test::ToolRoot root;
    test::TempDir data;
    config::artifacts::set_root(data.path() / "artifacts");
    auto opened = db::Db::open(data.path() / "vorlane.db");
    ASSERT_TRUE(opened) << opened.error().technical_text();
    db::Db db = std::move(*opened);
    const fs::path source = spoken_words_source();
    constexpr std::string_view kWithCaptions =
        R"({"range":[0,6],"detection":{"genre":"talk","clip_length":[1,60],"prompt":""},)"
        R"("captions":{"enabled":true},"layout":{"ratio":"none","mode":"Static","quality":"hd"},)"
        R"("editing_style":{"enabled":false}})";
    domain::CreateJobInput input{
        .source = {domain::VideoSourceFile{.path = source.string(), .file_name = "talk", .duration_secs = 6}},
        .pipeline_config = *json::read_text<domain::PipelineConfig>(kWithCaptions)};
    auto job = job::create_job(db, input);
    ASSERT_TRUE(job) << job.error().technical_text();
    const domain::transcript::Transcript transcript{
        .language = "en",
        .segments = {{"one", 400, 1000, {{"one", 500, 900, 1}}},
                     {"two", 2400, 3000, {{"two", 2500, 2900, 1}}},
                     {"three", 4400, 5000, {{"three", 4500, 4900, 1}}}}};
    ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(job->video_id),
                                              config::artifacts::ArtifactKind::Transcript, transcript));
    domain::Clip clip = clip_of("clip", 0, 0, 0.9F);
    clip.segments = {{0, 1530}, {2010, 3530}, {4010, 5500}};  // 38.25, 50.25, 88.25 and 100.25 frames
    ASSERT_TRUE(store::clip::replace_for_job(db, job->video_id, job->id, std::vector{clip}));

    test::RecordingApp rec;
    const events::pipeline::StageProgress progress(job->id, "render", "Rendering", 0, 1);
    const auto rendered =
        run(rec.handle(), db, data.path(), job->video_id, job->id, progress, source, *job->pipeline_config, std::nullopt);
    ASSERT_TRUE(rendered) << rendered.error().technical_text();
    EXPECT_EQ(*rendered, 1u);
    const auto stored = store::clip::list_for_job(db, job->id);
    ASSERT_TRUE(stored && stored->size() == 1u);
    const fs::path out = clips_dir(data.path(), job->video_id) / (stored->front().id + ".mp4");
    const std::vector<std::int64_t> heard = word_onset_frames(out);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(caption_appearances(out, 320, 180), heard);
    app::test::reset_process_globals();
}

TEST(RenderWorkers, CountFollowsEncoderMasterAndEnvironment) {
    test::ToolRoot root;  // the encoder is detected with the system's ffmpeg
    test::ScopedEnv unset{"VORLANE_RENDER_WORKERS", std::nullopt};
    // The machine's encoder decides the default; a master caps it at 2.
    EXPECT_LE(worker_count(10, true), 2u);
    EXPECT_EQ(worker_count(1, false), 1u);
    test::ScopedEnv eight{"VORLANE_RENDER_WORKERS", "8"};
    EXPECT_EQ(worker_count(1, false), 1u);
    EXPECT_EQ(worker_count(20, true), 8u);
}

TEST(SongLevel, MeasuredOnceAndFailuresMeasuredAgain) {
    test::ToolRoot root;
    forget_song_levels_for_testing();
    const fs::path tone = test::make_media({.seconds = 2.0, .video = false});
    const auto level = song_mean_db(tone);
    ASSERT_TRUE(level);
    EXPECT_LT(*level, 0);
    const fs::path silent = test::make_media({.seconds = 1.0, .audio = false});
    EXPECT_EQ(song_mean_db(silent), std::nullopt);
    // A file that could not be measured is measured again once it can be.
    test::TempDir dir;
    const fs::path later = dir.path() / "later.m4a";
    EXPECT_EQ(song_mean_db(later), std::nullopt);
    fs::copy_file(tone, later);
    EXPECT_EQ(song_mean_db(later), level);
    forget_song_levels_for_testing();
}

}  // namespace
}  // namespace vorlane::commands::render
