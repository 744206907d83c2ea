/*
 * Checks the life of job rows: how they are read into records, chosen as the active job, moved
 * between states and given artifacts and stage timings. Tests insert a video first and then the
 * jobs that name it, and use raw SQL for column values or damage that the store's own calls would
 * not write. Calls return either a value or an error, and most state checks read the row back to
 * see what was stored.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/job.h"
#include "store/stage_timing.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

using domain::JobScope;

class JobStore : public StoreTest {};

TEST_F(JobStore, ReadsAJobRowIntoItsRecord) {
    add_video("v1");
    add_job("j1", "v1");
    // The error is bare text here, not the JSON form that mark_failed() writes; it must stay
    // readable and comes back as a legacy error.
    exec("UPDATE job SET artifacts = '{\"b\":\"v1/b.json\",\"a\":\"v1/a.json\"}', error_message = 'Old failure.' "
         "WHERE id = 'j1'");
    auto job = job::get(db(), "j1");
    ASSERT_TRUE(job) << job.error().technical_text();
    EXPECT_EQ(job->kind, domain::JobKind::GetClips);
    ASSERT_TRUE(job->pipeline_config);
    EXPECT_EQ(job->pipeline_config->layout.ratio, "9:16");
    EXPECT_EQ(job->status, "queued");
    EXPECT_EQ(job->artifacts.size(), 2u);
    ASSERT_TRUE(job->error_message && job->error_message->as_legacy());
    EXPECT_EQ(*job->error_message->as_legacy(), "Old failure.");
    EXPECT_EQ(job->created_at, "2026-01-01 00:00:00");

    auto missing = job::get(db(), "nope");
    ASSERT_FALSE(missing);
    // A missing job is a database error, so a caller has to look at the inner kind, NoRows, to
    // tell it from other database failures.
    EXPECT_EQ(missing.error().kind(), Error::Kind::Db);
    EXPECT_EQ(missing.error().db_error()->kind, DbError::Kind::NoRows);
}

TEST_F(JobStore, RowsThatDoNotFitTheRecord) {
    add_video("v1");
    add_job("t1", "v1", "transcribe");
    // Valid JSON of the wrong shape: an array has no keys, so the job still reads and its
    // artifacts come back empty.
    exec("UPDATE job SET artifacts = '[1,2]' WHERE id = 't1'");
    auto transcribe = job::get(db(), "t1");
    ASSERT_TRUE(transcribe);
    EXPECT_FALSE(transcribe->pipeline_config);
    EXPECT_TRUE(transcribe->artifacts.empty());

    // The table refuses other kinds; an older file could still hold one.
    exec("PRAGMA ignore_check_constraints = ON");
    exec("INSERT INTO job (id, video_id, kind, pipeline_config) VALUES ('x', 'v1', 'make-trailer', 'not json')");
    // The setting lasts as long as the connection and would otherwise also cover the later inserts
    // of this test.
    exec("PRAGMA ignore_check_constraints = OFF");
    auto unknown = job::get(db(), "x");
    ASSERT_FALSE(unknown);
    // The kind is tested before the configuration.
    EXPECT_EQ(unknown.error().technical_text(), "internal error: unknown job kind: make-trailer");

    add_job("bad", "v1");
    // The JSON is cut off after the key. For this kind of job the configuration must parse, unlike
    // the artifacts above, which fall back to empty.
    exec("UPDATE job SET pipeline_config = '{\"range\":' WHERE id = 'bad'");
    auto broken = job::get(db(), "bad");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), Error::Kind::Json);
    // A listing fails as a whole on such a row.
    EXPECT_FALSE(job::list_for_video(db(), "v1"));
}

TEST_F(JobStore, ActiveJobIsTheNewestRunningPausedOrCompleted) {
    add_video("v1");
    add_video("v2");
    EXPECT_EQ(job::get_active(db(), std::nullopt).value(), std::nullopt);
    // This job and the failed one are the newest of the whole test, so a choice that ignored the
    // status would return one of them in the checks below.
    add_job("q", "v1", "get-clips", "queued", "2026-01-05 00:00:00");
    add_job("f", "v1", "get-clips", "failed", "2026-01-05 00:00:00");
    EXPECT_EQ(job::get_active(db(), std::nullopt).value(), std::nullopt);

    add_job("paused-clips", "v1", "get-clips", "paused", "2026-01-02 00:00:00");
    add_job("done-transcribe", "v2", "transcribe", "completed", "2026-01-03 00:00:00");
    // Without a scope, January 3 beats January 2 across both videos. The Clips scope leaves out
    // the transcription and so falls back to the older, paused job.
    EXPECT_EQ(job::get_active(db(), std::nullopt)->value().id, "done-transcribe");
    EXPECT_EQ(job::get_active(db(), JobScope::Clips)->value().id, "paused-clips");
    EXPECT_EQ(job::get_active(db(), JobScope::Transcribe)->value().id, "done-transcribe");

    // Same second: the larger id wins.
    add_job("zz-rerun", "v1", "rerun-get-clips", "running", "2026-01-04 00:00:00");
    // The smaller id goes in last, so the check would fail if a tie went to the latest insert. It
    // also shows that reruns belong to the Clips scope.
    add_job("aa-rerun", "v1", "rerun-get-clips", "running", "2026-01-04 00:00:00");
    EXPECT_EQ(job::get_active(db(), JobScope::Clips)->value().id, "zz-rerun");
}

TEST_F(JobStore, JobsOfAVideo) {
    add_video("v1");
    add_video("v2");
    EXPECT_FALSE(job::has_clip_job(db(), "v1").value());
    add_job("t", "v1", "transcribe");
    // A transcription does not count as a clip job, so the answer is still no.
    EXPECT_FALSE(job::has_clip_job(db(), "v1").value());
    add_job("old", "v1", "get-clips", "completed", "2026-01-01 00:00:00");
    add_job("new", "v1", "rerun-get-clips", "queued", "2026-01-02 00:00:00");
    // Belongs to the other video and must not appear in either list of v1.
    add_job("other", "v2");
    EXPECT_TRUE(job::has_clip_job(db(), "v1").value());

    auto ids = job::ids_for_video(db(), "v1").value();
    // The ids are compared as a set, so the test does not depend on the order in which they are
    // returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "t"}));

    std::vector<std::string> listed;
    const auto jobs = job::list_for_video(db(), "v1").value();
    for (const auto& job : jobs) listed.push_back(job.id);
    // Unlike the list of ids, this one leaves out the transcription, and it runs from newest to
    // oldest.
    EXPECT_EQ(listed, (std::vector<std::string>{"new", "old"}));
}

TEST_F(JobStore, StateChanges) {
    add_video("v1");
    add_job("j", "v1");
    ASSERT_TRUE(job::mark_running(db(), "j", "transcribe", 0.25));
    // A fixed time in the past lets the later check tell a kept start time from a new one; two
    // real times could fall in the same second and look alike.
    exec("UPDATE job SET started_at = '2026-01-01 10:00:00' WHERE id = 'j'");
    ASSERT_TRUE(job::mark_failed(db(), "j", StoredError::message(UserMessage{i18n::Msg("error.internal"), true})));
    auto failed = job::get(db(), "j").value();
    EXPECT_EQ(failed.status, "failed");
    // Failing keeps the progress and the stage that were reached, so the row still tells where the
    // job stopped.
    EXPECT_EQ(failed.progress, 0.25);
    EXPECT_EQ(failed.current_stage, "transcribe");
    ASSERT_TRUE(failed.error_message && failed.error_message->as_message());
    // A structured message is stored as JSON with its key rather than as finished text.
    EXPECT_EQ(text("SELECT error_message FROM job"), R"({"msg":{"key":"error.internal"},"support":true})");

    // A resume keeps the first start time and clears the error.
    ASSERT_TRUE(job::mark_running(db(), "j", "detect", 0.5));
    auto resumed = job::get(db(), "j").value();
    EXPECT_EQ(resumed.status, "running");
    EXPECT_EQ(resumed.started_at, "2026-01-01 10:00:00");
    EXPECT_FALSE(resumed.error_message);

    ASSERT_TRUE(job::set_progress(db(), "j", "render", 0.9));
    // Completion sets the progress to 1.0 whatever was reported last, here 0.9, and leaves the
    // last stage in place.
    ASSERT_TRUE(job::mark_completed(db(), "j"));
    auto done = job::get(db(), "j").value();
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ(done.progress, 1.0);
    EXPECT_EQ(done.current_stage, "render");
    EXPECT_TRUE(done.completed_at);

    // The job is already completed at this point; cancelling overwrites that state as well.
    ASSERT_TRUE(job::cancel(db(), "j"));
    EXPECT_EQ(job::get(db(), "j")->status, "cancelled");
    // Unknown ids change nothing and are no failure.
    EXPECT_TRUE(job::mark_running(db(), "nope", "x", 0));
    EXPECT_TRUE(job::cancel(db(), "nope"));
}

// Running jobs of both kinds become paused, and the result is the number of rows changed, with 0
// as a normal success. As paused jobs they can still be returned by get_active().
TEST_F(JobStore, InterruptedJobsArePaused) {
    add_video("v1");
    EXPECT_EQ(job::mark_interrupted(db()).value(), 0u);
    add_job("a", "v1", "get-clips", "running");
    add_job("b", "v1", "transcribe", "running");
    add_job("c", "v1", "get-clips", "completed");
    EXPECT_EQ(job::mark_interrupted(db()).value(), 2u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM job WHERE status = 'paused'"), 2);
    EXPECT_EQ(job::get(db(), "c")->status, "completed");
}

TEST_F(JobStore, ArtifactsAreKeptSortedAndReplacedByKey) {
    add_video("v1");
    add_job("j", "v1");
    // Unreadable artifacts count as an empty map when one is added, so the first write replaces
    // the damage instead of failing.
    exec("UPDATE job SET artifacts = 'garbage' WHERE id = 'j'");
    ASSERT_TRUE(job::set_artifact(db(), "j", "transcript", "v1/transcript.json"));
    ASSERT_TRUE(job::set_artifact(db(), "j", "candidates", "v1/jobs/j/old.json"));
    // Writing the same key again replaces its path. Keys are stored in alphabetical order, so
    // "candidates" comes before "transcript" although it was written later.
    ASSERT_TRUE(job::set_artifact(db(), "j", "candidates", "v1/jobs/j/candidates.json"));
    EXPECT_EQ(text("SELECT artifacts FROM job"),
              R"({"candidates":"v1/jobs/j/candidates.json","transcript":"v1/transcript.json"})");
    // Here an unknown job is an error, unlike in the state changes, which accept one and do
    // nothing.
    auto missing = job::set_artifact(db(), "nope", "k", "p");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Error::Kind::Db);
}

TEST_F(JobStore, TranscriptionOfAFileOrALinkGetsAVideoOfItsOwn) {
    domain::MediaSourceInput audio_file{domain::MediaSourceInput::File{
        "/media/talk.m4a", "talk.m4a", 61.5, false, std::nullopt, std::nullopt, std::nullopt, 1234}};
    // One call makes two rows, a video and a queued job, and the job's video_id leads to the new
    // video in the checks below.
    auto job = job::create_transcription(db(), audio_file);
    ASSERT_TRUE(job) << job.error().technical_text();
    EXPECT_EQ(job->kind, domain::JobKind::Transcribe);
    EXPECT_EQ(job->status, "queued");
    EXPECT_FALSE(job->pipeline_config);
    EXPECT_EQ(job->id.size(), 36u);
    // The columns are joined so that one comparison covers them. In SQL a NULL in any of them
    // makes the whole text NULL, so a missing value fails the check too.
    EXPECT_EQ(text("SELECT title || '|' || source_type || '|' || local_path || '|' || media_kind || '|' || "
                   "file_size_bytes FROM video WHERE id = ?1",
                   {job->video_id}),
              "talk.m4a|file|/media/talk.m4a|audio|1234");

    domain::MediaSourceInput link{domain::MediaSourceInput::Url{"https://example.com/v", "A talk", 30, "", ""}};
    auto linked = job::create_transcription(db(), link).value();
    // For a link the address is kept in source_path, whereas a file has its path in local_path.
    EXPECT_EQ(text("SELECT source_type || '|' || source_path || '|' || media_kind FROM video WHERE id = ?1",
                   {linked.video_id}),
              "url|https://example.com/v|audio");
    // The expression gives 1 only if the three columns are all NULL; a single filled one turns it
    // into 0.
    EXPECT_EQ(number("SELECT thumbnail_path IS NULL AND source_id IS NULL AND local_path IS NULL FROM video "
                     "WHERE id = ?1",
                     {linked.video_id}),
              1);
}

TEST_F(JobStore, AFailedTranscriptionCreationLeavesNoRows) {
    // A trigger stands in for any failure of the job insert.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON job BEGIN SELECT RAISE(ABORT, 'refused'); END");
    domain::MediaSourceInput file{domain::MediaSourceInput::File{"/a.mp4", "a.mp4", 1, true, 640u, 360u, 25.0, 1}};
    auto job = job::create_transcription(db(), file);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().kind(), Error::Kind::Db);
    // The two inserts stand or fall together: no video may stay behind without its job.
    EXPECT_EQ(number("SELECT COUNT(*) FROM video"), 0);
    db::Conn conn = db().lock();
    // A transaction left open would take in the statements of whoever uses the connection next.
    EXPECT_FALSE(conn.in_transaction());
}

// A job has one row per stage. Recording a stage again replaces its row, unless a skip would
// overwrite a real timing.
TEST_F(JobStore, StageTimingsKeepRealTimingsOverSkips) {
    add_video("v1");
    add_job("j", "v1");
    auto record = [&](const char* stage, const char* status, std::int64_t ms, const char* start) {
        // The same text serves as start and end, since nothing here compares the two. The
        // assertion below returns from the lambda only, so the test goes on after a failed record.
        auto r = stage_timing::record(db(), "j", stage, status, ms, start, start);
        ASSERT_TRUE(r) << r.error().technical_text();
    };
    record("transcribe", "completed", 900, "2026-01-01 00:00:02.000");
    // This skip must neither replace the 900 ms nor move the stage to the later start, which would
    // put it at the end of the list.
    record("transcribe", "skipped", 0, "2026-01-01 00:05:00.000");
    record("peaks", "skipped", 0, "2026-01-01 00:00:01.000");
    // A skip does replace an earlier skip: the 1 ms takes the place of the 0 ms.
    record("peaks", "skipped", 1, "2026-01-01 00:00:01.000");
    record("detect", "failed", 50, "2026-01-01 00:00:03.000");
    // A completed run replaces the failed one, with its own duration and start.
    record("detect", "completed", 70, "2026-01-01 00:00:04.000");
    record("mystery", "completed", 5, "2026-01-01 00:00:04.000");

    // The caller supplies the labels. This function returns an unknown stage unchanged, so such a
    // stage appears under its own key.
    auto timings = stage_timing::list_for_job(db(), "j", [](std::string_view stage) {
        return stage == "transcribe" ? std::string("Transcribing speech") : std::string(stage);
    });
    ASSERT_TRUE(timings);
    std::vector<std::string> seen;
    for (const auto& t : *timings) {
        seen.push_back(t.stage + ":" + t.label + ":" + t.status + ":" + std::to_string(t.duration_ms));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"peaks:peaks:skipped:1", "transcribe:Transcribing speech:completed:900",
                                              "detect:detect:completed:70", "mystery:mystery:completed:5"}));
    // Seven calls for four stages leave four rows.
    EXPECT_EQ(number("SELECT COUNT(*) FROM stage_timing"), 4);

    // "done" is not an accepted status. The next call has a valid status, so it fails because of
    // its unknown job.
    EXPECT_FALSE(stage_timing::record(db(), "j", "x", "done", 1, "a", "b"));
    EXPECT_FALSE(stage_timing::record(db(), "no-job", "x", "completed", 1, "a", "b"));
}

}  // namespace
}  // namespace vorlane::store::testing
