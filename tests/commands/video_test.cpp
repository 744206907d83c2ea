// The media commands through the router: probes with the real ffprobe on
// generated media and yt-dlp against a loopback server, the details of a
// stored video, and deleting a video with its files (refused while it is
// being worked on).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "commands/video.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using app::test::call;
using ::testing::HasSubstr;

// Fixed ids in valid UUID form, because VideoId::parse refuses other text. The "other" set belongs
// to a second video or adds a second job or clip to the first.
constexpr const char* kVideo = "0b9c3a52-54f4-4c07-9d0e-6b1f8e0a7c11";
constexpr const char* kOther = "6f1d2e3c-8a7b-4c5d-9e0f-1a2b3c4d5e6f";
constexpr const char* kJob = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOtherJob = "22222222-3333-4444-8555-666666666666";
constexpr const char* kClip = "33333333-4444-4555-8666-777777777777";
constexpr const char* kOtherClip = "44444444-5555-4666-8777-888888888888";

// The result is dereferenced unchecked, so this is for well-formed ids only; the test of bad ids
// calls parse itself.
config::ids::VideoId video_id(std::string_view text) { return *config::ids::VideoId::parse(text); }

// The two adjacent literals join into one JSON text, which add_job stores for every kind but
// transcribe.
constexpr std::string_view kMinimalConfig =
    R"({"range":[0,60],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
    R"("captions":{},"layout":{"ratio":"9:16","mode":"fill","quality":"hd"}})";

// Creates missing parent folders and writes one byte, enough for a file to exist without being
// valid media.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Runs the commands on a real database and real files below a temporary data directory. Tests go
// through the router to check what the caller is shown, and call the video functions directly to
// check the error kind.
class VideoCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Both roots are process-wide. They are cleared before being set and again in TearDown, so
        // that no test works in the directory of another.
        config::artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
        config::assets::set_root(data_.data_dir() / "assets");
        fs::create_directories(data_.data_dir());
        config::artifacts::set_root(data_.data_dir() / "artifacts");
        state_.data_dir = data_.data_dir();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        register_video_commands(router_, pool_, state_);
    }
    void TearDown() override {
        config::artifacts::reset_root_for_testing();
        config::assets::reset_root_for_testing();
    }

    const fs::path& dir() const { return state_.data_dir; }

    void exec(std::string_view sql, const db::Params& params = {}) {
        // The connection stays locked while `conn` lives. Ending it with the helper frees the
        // database before the next command or helper asks for it.
        db::Conn conn = state_.db->lock();
        auto r = conn.execute(sql, params);
        ASSERT_TRUE(r) << sql << ": " << r.error().technical_text();
    }
    std::int64_t count(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(r) << sql;
        // No COUNT(*) can give -1, so a failed query also fails the comparison in the test.
        return r ? *r : -1;
    }

    void add_video(std::string_view id) {
        // The id is bound as it stands, without a UUID check, which lets one test store a row with
        // the id "..".
        exec("INSERT INTO video (id, title, source_type, source_path) VALUES (?1, 'a video', 'file', '/v.mp4')", {id});
    }
    // The creation time is given explicitly, so tests of the order do not depend on the clock.
    void add_job(std::string_view id, std::string_view video_id, std::string_view kind = "get-clips",
                 std::string_view created_at = "2026-01-01 00:00:00") {
        // A transcribe job keeps the default Value, as it has no pipeline configuration to store.
        db::Value config;
        if (kind != "transcribe") config = db::Value(kMinimalConfig);
        exec("INSERT INTO job (id, video_id, kind, pipeline_config, status, created_at) "
             "VALUES (?1, ?2, ?3, ?4, 'queued', ?5)",
             {id, video_id, kind, config, created_at});
    }
    void add_clip(std::string_view id, std::string_view video_id, std::string_view job_id, double score) {
        exec("INSERT INTO clip (id, video_id, job_id, title, description, score) VALUES (?1, ?2, ?3, 't', 'd', ?4)",
             {id, video_id, job_id, score});
    }

    // Every file a video leaves on disk, by id.
    std::vector<fs::path> video_files(const std::string& id) const {
        // The id appears in two shapes: as a folder name (artifacts, clips, filmstrips) and as the
        // start of a file name, followed by a dot (proxies, audio, media, masters). A delete has
        // to handle both, including names with two endings such as .part.mp4.
        return {dir() / "artifacts" / id / "transcript.json",
                dir() / "clips" / id / "c.mp4",
                dir() / "cache" / "filmstrips" / id / "0.jpg",
                dir() / "cache" / "proxies" / (id + ".mp4"),
                dir() / "cache" / "proxies" / (id + ".part.mp4"),
                dir() / "cache" / "proxies" / (id + ".trim.mp4"),
                dir() / "cache" / "audio" / (id + ".audio.wav"),
                dir() / "cache" / "audio" / (id + ".peaks.wav"),
                dir() / "cache" / "media" / (id + ".m4a"),
                dir() / "cache" / "masters" / (id + ".mp4")};
    }
    void make_files(const std::string& id) {
        for (const auto& file : video_files(id)) touch(file);
    }

    // A video with a clip job (one clip) and the other video likewise.
    void add_two_videos() {
        // The video goes in before its job and the job before its clip, since each row names the
        // ones before it. The second video is the control that must survive a delete of the first.
        add_video(kVideo);
        add_job(kJob, kVideo);
        add_clip(kClip, kVideo, kJob, 0.5);
        add_video(kOther);
        add_job(kOtherJob, kOther);
        add_clip(kOtherClip, kOther, kOtherJob, 0.5);
        make_files(kVideo);
        make_files(kOther);
    }

    // Comes before state_, so the database is closed before the directory object is destroyed.
    test::ScopedDataDir data_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

// --- probes --------------------------------------------------------------

TEST_F(VideoCommands, ProbeVideoReadsTheFileAndAllowsItForPlayback) {
    const fs::path media = test::make_media({.seconds = 2.0, .width = 320, .height = 240, .fps = 25});

    const auto called = call(router_, "probe_video", {{"path", media.string()}});

    ASSERT_TRUE(called.handled);
    ASSERT_TRUE(called.reply.ok) << called.reply.value.dump();
    const auto& meta = called.reply.value;
    EXPECT_EQ(meta["path"], media.string());
    EXPECT_EQ(meta["file_name"], "media.mp4");
    EXPECT_EQ(meta["width"], 320);
    EXPECT_EQ(meta["height"], 240);
    EXPECT_DOUBLE_EQ(meta["fps"].get<double>(), 25.0);
    // The encoded length need not be exactly 2 seconds; at 25 frames a second one frame is 0.04 s,
    // so 0.1 allows for two.
    EXPECT_NEAR(meta["duration_secs"].get<double>(), 2.0, 0.1);
    EXPECT_GT(meta["file_size_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_THAT(meta["format_name"].get<std::string>(), HasSubstr("mp4"));
    // A successful probe also adds the file to the playback list. The question is asked with the
    // canonical path, since the temporary folder may be reached through a link.
    EXPECT_TRUE(state_.media.allowed(fs::canonical(media)));
}

TEST_F(VideoCommands, AnAudioFileIsMediaWithoutPictureButNoVideo) {
    const fs::path audio = test::make_media({.seconds = 1.0, .video = false, .container = "wav"});

    const auto media = call(router_, "probe_media", {{"path", audio.string()}});
    ASSERT_TRUE(media.reply.ok) << media.reply.value.dump();
    EXPECT_EQ(media.reply.value["has_video"], false);
    // Without a picture these fields are present but null, so they cannot be mistaken for a size
    // or rate of zero.
    EXPECT_TRUE(media.reply.value["width"].is_null());
    EXPECT_TRUE(media.reply.value["height"].is_null());
    EXPECT_TRUE(media.reply.value["fps"].is_null());
    EXPECT_NEAR(media.reply.value["duration_secs"].get<double>(), 1.0, 0.1);

    // The same file that probe_media accepts is refused here: first called directly for the error
    // kind, then through the router for the text shown.
    const auto as_video = video::probe_video(audio.string());
    ASSERT_FALSE(as_video);
    EXPECT_EQ(as_video.error().kind(), Error::Kind::NoVideoStream);
    const auto shown = call(router_, "probe_video", {{"path", audio.string()}});
    ASSERT_FALSE(shown.reply.ok);
    EXPECT_THAT(shown.reply.value["message"].get<std::string>(), HasSubstr("no video track"));
}

TEST_F(VideoCommands, ProbeFailuresAreReportedAndAllowNothing) {
    // The reverse case: probe_media insists on an audio track, so a video with picture alone is
    // refused.
    const fs::path silent = test::make_media({.seconds = 1.0, .audio = false});
    const auto no_audio = video::probe_media(silent.string());
    ASSERT_FALSE(no_audio);
    EXPECT_EQ(no_audio.error().kind(), Error::Kind::NoAudioStream);

    const fs::path missing = dir() / "nope.mp4";
    const auto not_found = video::probe_video(missing.string());
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().kind(), Error::Kind::NotFound);
    EXPECT_EQ(not_found.error().text(), "File not found: " + missing.string());

    const fs::path junk = dir() / "junk.mp4";
    // The file has to exist: the failure then comes from reading its content, and fs::canonical
    // below would throw on a missing path.
    touch(junk);
    const auto called = call(router_, "probe_media", {{"path", junk.string()}});
    ASSERT_FALSE(called.reply.ok);
    EXPECT_TRUE(called.reply.value.is_object());  // the shown form of an error
    EXPECT_FALSE(state_.media.allowed(fs::canonical(junk)));
}

TEST_F(VideoCommands, MalformedCallsAreRejectedWithPlainText) {
    // A call with bad arguments is answered with a plain string, whereas a command that ran and
    // failed answers with an object. The missing key must be named in that string.
    const auto missing = call(router_, "probe_url", nlohmann::json::object());
    ASSERT_FALSE(missing.reply.ok);
    EXPECT_EQ(missing.reply.value,
              "invalid args `url` for command `probe_url`: command probe_url missing required key url");

    // A number in place of a string counts as a bad argument too, so the delete itself is not
    // reached.
    const auto wrong = call(router_, "delete_video", {{"videoId", 7}});
    ASSERT_FALSE(wrong.reply.ok);
    EXPECT_TRUE(wrong.reply.value.is_string());
    EXPECT_THAT(wrong.reply.value.get<std::string>(), HasSubstr("invalid args `videoId` for command `delete_video`"));
}

TEST_F(VideoCommands, ProbeUrlReadsALinkFromALoopbackServer) {
    const fs::path media = test::make_media({.seconds = 2.0, .width = 320, .height = 240});
    test::LoopbackServer server;
    // The folder holding the generated file becomes the server's root, so the link is just the
    // address and the file name.
    server.server().set_mount_point("/", media.parent_path().string());
    server.start();
    const std::string link = server.base_url() + "/" + media.filename().string();

    const auto called = call(router_, "probe_url", {{"url", link}});

    ASSERT_TRUE(called.reply.ok) << called.reply.value.dump();
    EXPECT_EQ(called.reply.value["url"], link);
    EXPECT_EQ(called.reply.value["title"], "media");
    // Generic is the extractor yt-dlp falls back on when no site-specific one claims a link; the
    // title is the file name without its ending.
    EXPECT_EQ(called.reply.value["extractor"], "Generic");
}

TEST_F(VideoCommands, ProbeUrlRefusesLinksThatAreNotWebLinks) {
    // A file address, text that yt-dlp would take for an option, and a bare path. All must be
    // refused as invalid input.
    for (const char* link : {"file:///etc/passwd", "--exec=touch /tmp/x", "/etc/passwd"}) {
        const auto meta = video::probe_url(link);
        ASSERT_FALSE(meta) << link;
        EXPECT_EQ(meta.error().kind(), Error::Kind::InvalidInput) << link;
    }
}

// --- details ---------------------------------------------------------------

TEST_F(VideoCommands, DetailsListClipJobsNewestFirstWithTheirClipsBestFirst) {
    add_video(kVideo);
    // Rows go in against the expected order: the older job before the newer, and below the clip
    // scoring 0.2 before the one scoring 0.9. A query without sorting would therefore be likely to
    // fail.
    add_job(kOtherJob, kVideo, "get-clips", "2026-01-01 00:00:00");
    add_job(kJob, kVideo, "rerun-get-clips", "2026-01-02 00:00:00");
    // This job is the newest of the three, yet it must be missing from the list because transcribe
    // is not a clip job.
    add_job("55555555-6666-4777-8888-999999999999", kVideo, "transcribe", "2026-01-03 00:00:00");
    add_clip(kClip, kVideo, kJob, 0.2);
    add_clip(kOtherClip, kVideo, kJob, 0.9);

    const auto called = call(router_, "get_video_details", {{"videoId", kVideo}});

    ASSERT_TRUE(called.reply.ok) << called.reply.value.dump();
    const auto& details = called.reply.value;
    EXPECT_EQ(details["video"]["id"], kVideo);
    ASSERT_EQ(details["jobs"].size(), 2u);
    EXPECT_EQ(details["jobs"][0]["job"]["id"], kJob);
    ASSERT_EQ(details["jobs"][0]["clips"].size(), 2u);
    EXPECT_EQ(details["jobs"][0]["clips"][0]["id"], kOtherClip);
    EXPECT_EQ(details["jobs"][0]["clips"][1]["id"], kClip);
    EXPECT_EQ(details["jobs"][1]["job"]["id"], kOtherJob);
    // A job without clips is still listed, with an empty array.
    EXPECT_TRUE(details["jobs"][1]["clips"].empty());
}

TEST_F(VideoCommands, DetailsOfATranscribedVideoHaveNoJobsAndOfAnUnknownIdFail) {
    add_video(kVideo);
    add_job(kJob, kVideo, "transcribe");
    const auto details = video::get_video_details(*state_.db, kVideo);
    ASSERT_TRUE(details) << details.error().technical_text();
    // A video that has only been transcribed is a valid answer with no jobs, not an error.
    EXPECT_TRUE(details->jobs.empty());

    const auto unknown = video::get_video_details(*state_.db, kOther);
    ASSERT_FALSE(unknown);
    // An unknown id is reported here as a database error, unlike in delete_video, which answers
    // NotFound.
    EXPECT_EQ(unknown.error().kind(), Error::Kind::Db);
}

// --- delete ----------------------------------------------------------------

TEST_F(VideoCommands, DeleteRemovesTheRowsAndEveryFileOfTheVideoOnly) {
    add_two_videos();
    const fs::path proxies = dir() / "cache" / "proxies";
    touch(proxies / (std::string(kVideo) + "x.mp4"));  // continues the id without a dot
    touch(proxies / "unrelated.mp4");

    const auto called = call(router_, "delete_video", {{"videoId", kVideo}});

    ASSERT_TRUE(called.reply.ok) << called.reply.value.dump();
    EXPECT_TRUE(called.reply.value.is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM video WHERE id = ?1", {kVideo}), 0);
    // The job and clip rows must go with the video, or they would refer to a video that no longer
    // exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM job WHERE video_id = ?1", {kVideo}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM clip WHERE video_id = ?1", {kVideo}), 0);
    for (const auto& file : video_files(kVideo)) EXPECT_FALSE(fs::exists(file)) << file;
    // The folders named after the id must go too, not just the files in them.
    EXPECT_FALSE(fs::exists(dir() / "artifacts" / kVideo));
    EXPECT_FALSE(fs::exists(dir() / "clips" / kVideo));
    EXPECT_TRUE(fs::exists(proxies / (std::string(kVideo) + "x.mp4")));
    EXPECT_TRUE(fs::exists(proxies / "unrelated.mp4"));

    // The control video keeps its clip and all ten of its files.
    EXPECT_EQ(count("SELECT COUNT(*) FROM clip WHERE video_id = ?1", {kOther}), 1);
    for (const auto& file : video_files(kOther)) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(VideoCommands, DeleteRemovesALinkNamedAfterTheVideoButNotWhatItPointsTo) {
    add_video(kVideo);
    // A separate temporary folder, outside the data directory, that the delete must not reach
    // into.
    test::TempDir outside("vorlane-outside");
    touch(outside / "keep.mp4");
    touch(outside / "sub" / "keep.txt");
    const fs::path proxies = dir() / "cache" / "proxies";
    fs::create_directories(proxies);
    // One link stands where a proxy file would be, the other where the clip folder would be.
    // Walking through the second would delete sub/keep.txt, so the link itself has to be removed.
    fs::create_symlink(outside / "keep.mp4", proxies / (std::string(kVideo) + ".mp4"));
    fs::create_directories(dir() / "clips");
    fs::create_directory_symlink(outside / "sub", dir() / "clips" / kVideo);

    ASSERT_TRUE(video::delete_video(dir(), *state_.db, video_id(kVideo)));

    // symlink_status looks at the link and not at its target. A plain exists follows the link and
    // would report a dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(proxies / (std::string(kVideo) + ".mp4"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "clips" / kVideo)));
    EXPECT_TRUE(fs::exists(outside / "keep.mp4"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));
}

TEST_F(VideoCommands, DeleteOfAVideoWithoutFilesSucceeds) {
    add_video(kVideo);
    // None of the cache, clip or artifact files were created, so missing paths must count as
    // nothing to do and not as a failure.
    ASSERT_TRUE(video::delete_video(dir(), *state_.db, video_id(kVideo)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM video"), 0);
}

TEST_F(VideoCommands, DeleteIsRefusedWhileTheVideoIsWorkedOn) {
    add_two_videos();
    // The three forms a holder of the run slot can take for this video: a bare job id, the video
    // id after "editor-analysis:", and a clip id after "export:". Job and clip lead to the video
    // only through their rows, so both must be in the database.
    const std::vector<std::string> busy = {kJob, std::string("editor-analysis:") + kVideo,
                                           std::string("export:") + kClip};
    for (const std::string& holder : busy) {
        // Declared inside the loop so that the slot is released at the end of each pass; otherwise
        // the next claim would fail.
        auto claim = config::cancel::claim(holder);
        ASSERT_TRUE(claim) << holder;

        const auto refused = video::delete_video(dir(), *state_.db, video_id(kVideo));
        ASSERT_FALSE(refused) << holder;
        EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidInput) << holder;
        ASSERT_NE(refused.error().msg(), nullptr);
        EXPECT_EQ(refused.error().msg()->key, "error.busy.videoProcessing");

        const auto shown = call(router_, "delete_video", {{"videoId", kVideo}});
        ASSERT_FALSE(shown.reply.ok);
        EXPECT_EQ(shown.reply.value["message"], "This video is still processing — cancel it first.");

        // The busy check must come before any removal: a refused delete leaves the row and every
        // file in place.
        EXPECT_EQ(count("SELECT COUNT(*) FROM video WHERE id = ?1", {kVideo}), 1) << holder;
        for (const auto& file : video_files(kVideo)) EXPECT_TRUE(fs::exists(file)) << holder << " " << file;
    }
}

TEST_F(VideoCommands, WorkOnAnotherVideoDoesNotBlockTheDelete) {
    add_two_videos();
    // The same three forms with the other video's ids, then an export of a clip that has no row
    // and a holder with no id at all. None of them may count as work on kVideo.
    const std::vector<std::string> elsewhere = {kOtherJob, std::string("editor-analysis:") + kOther,
                                                std::string("export:") + kOtherClip,
                                                "export:55555555-6666-4777-8888-999999999999", "calibrate"};
    for (const std::string& holder : elsewhere) {
        auto claim = config::cancel::claim(holder);
        ASSERT_TRUE(claim) << holder;
        const auto busy = video::is_busy(*state_.db, kVideo);
        // Two separate questions: whether the lookup succeeded, and then whether the video is
        // busy.
        ASSERT_TRUE(busy) << holder;
        EXPECT_FALSE(*busy) << holder;
    }
    // Checks the delete itself while the slot is held, and not only the answer of is_busy.
    auto claim = config::cancel::claim(kOtherJob);
    ASSERT_TRUE(video::delete_video(dir(), *state_.db, video_id(kVideo)));
}

TEST_F(VideoCommands, DeleteOfAnUnknownIdTouchesNoFile) {
    // Files without a row. The id is valid, so it passes parsing, and the missing row must stop
    // the delete before it touches the disk.
    make_files(kVideo);

    const auto missing = video::delete_video(dir(), *state_.db, video_id(kVideo));

    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Error::Kind::NotFound);
    EXPECT_EQ(missing.error().text(), std::string("Video not found: ") + kVideo);
    for (const auto& file : video_files(kVideo)) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(VideoCommands, IdsThatAreNotUuidsNeverNameAFolder) {
    // A row whose id could name other folders stays, and so does everything on disk.
    add_video("..");
    touch(dir() / "artifacts" / "keep.json");
    // This is the id "." followed by ".mp4", the name that a match on id and dot would find for
    // that id.
    touch(dir() / "cache" / "proxies" / "..mp4");
    // As a folder name, an empty id or "." would mean the whole artifacts folder, and
    // "../artifacts" leads back to it.
    for (const char* id : {"..", "", ".", "../artifacts", "/", "not-a-uuid"}) {
        // The command reads the id as a VideoId; that refusal is the video's not-found error.
        const auto refused = config::ids::VideoId::parse(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().kind(), Error::Kind::NotFound) << id;
        // The argument is a proper string, so the refusal comes as an error object and not as the
        // plain text of a malformed call.
        const auto called = call(router_, "delete_video", {{"videoId", id}});
        ASSERT_FALSE(called.reply.ok) << id;
        EXPECT_TRUE(called.reply.value.is_object()) << id;  // an error, shown
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM video WHERE id = '..'"), 1);
    EXPECT_TRUE(fs::exists(dir() / "artifacts" / "keep.json"));
    EXPECT_TRUE(fs::exists(dir() / "cache" / "proxies" / "..mp4"));
}

}  // namespace
}  // namespace vorlane::commands
