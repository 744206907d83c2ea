/*
 * Tests videos, their clips and the drafts saved for clips, mostly by writing through the store
 * and checking the rows, or by damaging rows and checking how they read. Clips are replaced as one
 * set per job, and that either happens fully or leaves the old set in place. Drafts hang on clips
 * and clips on jobs and videos, so removing a parent takes its children along. Unreadable data is
 * treated differently by kind: segments, edits and plans read as empty, while a draft gives an
 * error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/clip.h"
#include "json/node.h"
#include "store/clip_draft.h"
#include "store/video.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

class VideoStore : public StoreTest {};
class ClipStore : public StoreTest {
protected:
    // Two jobs on the same video let a test change the clips of j1 while j2 shows whether anything
    // spilled over. The base call has to come first because it opens the database.
    void SetUp() override {
        StoreTest::SetUp();
        add_video("v1");
        add_job("j1", "v1");
        add_job("j2", "v1");
    }

    // Builds a clip without an id, since replace_for_job assigns the ids itself.
    static domain::Clip scored(std::string title, float score, std::vector<domain::TimeRange> segments = {}) {
        domain::Clip clip;
        clip.title = std::move(title);
        clip.description = "why";
        clip.score = score;
        clip.segments = std::move(segments);
        return clip;
    }

    // Titles in listing order, for checks that cannot name clips by their generated ids.
    std::vector<std::string> titles(std::string_view job_id) {
        std::vector<std::string> out;
        const auto clips = clip::list_for_job(db(), job_id);
        EXPECT_TRUE(clips);
        if (clips) {
            for (const auto& c : *clips) out.push_back(c.title);
        }
        return out;
    }
};

TEST_F(VideoStore, ColumnListWithPrefix) {
    // The cut at 22 characters falls inside the third column name. That is enough to show that the
    // first column gets the prefix as well as those after a comma.
    EXPECT_EQ(video::video_columns_as("v").substr(0, 22), "v.id, v.title, v.sourc");
    EXPECT_TRUE(video::video_columns_as("v").ends_with(", v.updated_at, v.media_kind"));
}

TEST_F(VideoStore, ListsVideosWithClipJobsNewestFirst) {
    EXPECT_TRUE(video::list(db(), 20, 0).value().empty());
    EXPECT_EQ(video::count(db()).value(), 0u);

    // The newest video of all, but with only a transcription job, so it must be missing from both
    // the list and the count.
    add_video("only-transcribed", "t", "2026-01-09 00:00:00");
    add_job("t", "only-transcribed", "transcribe");
    add_video("old", "Old", "2026-01-01 00:00:00");
    add_job("o1", "old", "get-clips", "completed");
    add_video("new", "New", "2026-01-02 00:00:00");
    add_job("n1", "new", "get-clips", "completed", "2026-01-02 00:00:00");
    add_job("n2", "new", "rerun-get-clips", "running", "2026-01-03 00:00:00");
    add_job("n3", "new", "transcribe", "queued", "2026-01-04 00:00:00");
    add_clip("c1", "new", "n1");
    add_clip("c2", "new", "n2");
    add_clip("c3", "new", "n2");

    const auto page = video::list(db(), 20, 0).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].video.id, "new");
    // Clips are counted over all jobs of the video: one from n1 and two from n2.
    EXPECT_EQ(page[0].clip_count, 3u);
    EXPECT_EQ(page[0].status, "running");  // the newest clip job, not the transcription
    EXPECT_EQ(page[1].video.id, "old");
    EXPECT_EQ(page[1].clip_count, 0u);
    EXPECT_EQ(video::count(db()).value(), 2u);
    EXPECT_EQ(video::list(db(), 1, 1).value().at(0).video.id, "old");
    // An offset past the end gives an empty page, not an error.
    EXPECT_TRUE(video::list(db(), 20, 2).value().empty());
}

TEST_F(VideoStore, ReadsOneVideoAndItsSource) {
    add_video("v1", "Talk");
    // The file size is above 4294967295, so it only survives if it is kept in more than 32 bits.
    exec("UPDATE video SET width = 1920, height = 1080, fps = 29.97, file_size_bytes = 5000000000 WHERE id = 'v1'");
    auto video = video::get(db(), "v1");
    ASSERT_TRUE(video) << video.error().technical_text();
    EXPECT_EQ(video->title, "Talk");
    EXPECT_EQ(video->width, 1920u);
    EXPECT_EQ(video->file_size_bytes, 5000000000);
    EXPECT_FALSE(video->duration_secs);
    // add_video does not set the kind, so this is what an unspecified one reads as.
    EXPECT_EQ(video->media_kind, "video");

    auto source = video::get_source(db(), "v1").value();
    EXPECT_EQ(source, (video::VideoSource{"file", "/v.mp4", std::nullopt, 0.0}));
    ASSERT_TRUE(video::set_local_path(db(), "v1", "/proxy.mp4"));
    EXPECT_EQ(video::get_source(db(), "v1")->local_path, "/proxy.mp4");

    // A missing video comes back as a database error, whereas a missing clip is reported as not
    // found.
    EXPECT_EQ(video::get(db(), "nope").error().kind(), Error::Kind::Db);
    EXPECT_EQ(video::get_source(db(), "nope").error().kind(), Error::Kind::Db);

    // A width beyond 32 bits does not fit the record.
    exec("UPDATE video SET width = 4294967296 WHERE id = 'v1'");
    // 4294967296 is one more than an unsigned 32-bit number can hold. The read has to fail, as
    // cutting it down would give a width of 0.
    EXPECT_EQ(video::get(db(), "v1").error().kind(), Error::Kind::Db);
}

TEST_F(VideoStore, RemovingAVideoTakesEverythingWithIt) {
    // The value tells whether a video was removed; an unknown id gives false, not an error.
    EXPECT_FALSE(video::remove(db(), "nope").value());
    add_video("v1");
    add_job("j1", "v1");
    add_clip("c1", "v1", "j1");
    exec("INSERT INTO clip_draft (clip_id, draft) VALUES ('c1', '{}')");
    EXPECT_TRUE(video::remove(db(), "v1").value());
    // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
    EXPECT_EQ(number("SELECT (SELECT COUNT(*) FROM job) + (SELECT COUNT(*) FROM clip) + "
                     "(SELECT COUNT(*) FROM clip_draft)"),
              0);
}

TEST_F(ClipStore, ReplacesTheClipsOfOneJobAndRanksThem) {
    // A clip of the other job with the highest score: it would come first if the listing did not
    // keep to one job.
    add_clip("other", "v1", "j2", 0.99);
    const std::vector<domain::Clip> clips = {scored("A", 0.9f), scored("B", 0.5f), scored("C", 0.9f)};
    ASSERT_TRUE(clip::replace_for_job(db(), "v1", "j1", clips));
    auto listed = clip::list_for_job(db(), "j1").value();
    ASSERT_EQ(listed.size(), 3u);
    // Equal scores by ascending id.
    EXPECT_EQ(listed[2].title, "B");
    // The ids are generated, so whether A or C comes first is not known in advance. The test
    // compares the ids and only names B, whose lower score puts it last.
    EXPECT_LT(listed[0].id, listed[1].id);
    EXPECT_EQ(listed[0].status, "detected");
    EXPECT_FALSE(listed[0].quality);
    EXPECT_EQ(clip::count_for_job(db(), "j1").value(), 3u);
    EXPECT_TRUE(clip::has_any_for_job(db(), "j1").value());

    // A second detection mints new ids; the drafts of the old clips go too.
    ASSERT_TRUE(clip::replace_for_job(db(), "v1", "j1", clips));
    // The ids in listed are from the first run, so this clip must be gone even though the new set
    // has the same titles.
    EXPECT_FALSE(clip::get(db(), listed[0].id));
    // An empty set is a valid replacement and simply clears the job.
    ASSERT_TRUE(clip::replace_for_job(db(), "v1", "j1", {}));
    EXPECT_FALSE(clip::has_any_for_job(db(), "j1").value());
    // The clip of j2 is still there after three replacements in j1; "t" is the title add_clip
    // gives.
    EXPECT_EQ(titles("j2"), (std::vector<std::string>{"t"}));
}

TEST_F(ClipStore, AFailedReplacementKeepsThePreviousClips) {
    ASSERT_TRUE(clip::replace_for_job(db(), "v1", "j1", std::vector{scored("First", 0.7f)}));
    auto listed = clip::list_for_job(db(), "j1").value();
    // A draft disappears with its clip, so finding it later proves that the original row was kept
    // and not just written again under the same title.
    exec("INSERT INTO clip_draft (clip_id, draft) VALUES (?1, '{\"v\":1}')", {listed[0].id});

    // A clip of a video that does not exist fails the insert after the delete.
    const auto orphan = clip::replace_for_job(db(), "no-video", "j1", std::vector{scored("Second", 0.8f)});
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind(), Error::Kind::Db);
    EXPECT_EQ(titles("j1"), (std::vector<std::string>{"First"}));
    EXPECT_TRUE(clip_draft::get(db(), listed[0].id).value());

    // The unusable score is on the second clip, so the first one, already acceptable, must not
    // remain either.
    const auto nan = clip::replace_for_job(db(), "v1", "j1",
                                           std::vector{scored("ok", 0.1f), scored("bad", std::nanf(""))});
    ASSERT_FALSE(nan);
    EXPECT_EQ(titles("j1"), (std::vector<std::string>{"First"}));
}

TEST_F(ClipStore, ReadsAClipRow) {
    ASSERT_TRUE(clip::replace_for_job(
        db(), "v1", "j1", std::vector{scored("A", 0.5f, {{1000, 4000}, {9000, 12000}})}));
    const std::string id = text("SELECT id FROM clip WHERE job_id = 'j1'");
    auto c = clip::get(db(), id).value();
    // The start comes from the first segment and the end from the last, so the gap between 4000
    // and 9000 does not show in these two values.
    EXPECT_EQ(domain::clip_start_ms(c), 1000);
    EXPECT_EQ(domain::clip_end_ms(c), 12000);
    // Pins the exact stored text, including key order and the defaults written for an untouched
    // edit. A change of format shows up here before it meets existing rows.
    EXPECT_EQ(text("SELECT segments || edit FROM clip WHERE id = ?1", {id}),
              R"([{"start_ms":1000,"end_ms":4000},{"start_ms":9000,"end_ms":12000}])"
              R"({"music_asset_id":null,"color_effect":"","sfx":false,"broll":[],"emphasis_ms":[]})");

    // Unreadable JSON columns read as empty; missing texts do not read at all.
    exec("UPDATE clip SET segments = 'x', edit = '[', quality = 'full_hd' WHERE id = ?1", {id});
    c = clip::get(db(), id).value();
    EXPECT_TRUE(c.segments.empty());
    EXPECT_EQ(c.edit, domain::EditDecisions{});
    EXPECT_EQ(c.quality, domain::Quality::FullHd);
    exec("UPDATE clip SET title = NULL WHERE id = ?1", {id});
    EXPECT_EQ(clip::get(db(), id).error().kind(), Error::Kind::Db);

    auto missing = clip::get(db(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().technical_text(), "not found: Clip not found: nope");
}

TEST_F(ClipStore, RenderOutcomeAndPlan) {
    add_clip("c", "v1", "j1");
    // Storing the output path also moves the clip to "rendered"; there is no separate call for
    // that.
    ASSERT_TRUE(clip::set_output_path(db(), "c", "/out/c.mp4"));
    EXPECT_EQ(clip::get(db(), "c")->status, "rendered");
    ASSERT_TRUE(clip::set_quality(db(), "c", domain::Quality::FullHd));
    EXPECT_EQ(text("SELECT quality FROM clip WHERE id = 'c'"), "full_hd");
    ASSERT_TRUE(clip::set_status_exported(db(), "c"));
    EXPECT_EQ(clip::get(db(), "c")->status, "exported");
    // An update that finds no clip counts as success, so this result does not prove that the clip
    // exists.
    EXPECT_TRUE(clip::set_status_exported(db(), "nope"));

    EXPECT_EQ(clip::get_plan(db(), "c").value(), std::nullopt);
    // A clip without a plan and a clip that does not exist give the same answer.
    EXPECT_EQ(clip::get_plan(db(), "nope").value(), std::nullopt);
    domain::plan::RenderPlan plan;
    plan.ratio = "9:16";
    plan.segments.push_back({1000, 2000, {}});
    ASSERT_TRUE(clip::set_plan(db(), "c", plan));
    EXPECT_EQ(clip::get_plan(db(), "c").value(), plan);
    // The ratio is a number where text is expected. Such a plan reads as absent, so the caller
    // sees no error.
    exec("UPDATE clip SET plan = '{\"ratio\":5}' WHERE id = 'c'");
    EXPECT_EQ(clip::get_plan(db(), "c").value(), std::nullopt);
}

// Checks the limits on both sides: a draft is refused when saved if it could not be read again
// later, and a refusal leaves the previous draft untouched.
TEST_F(ClipStore, ADraftThatWouldNotReadBackIsRefusedAndTheSavedOneStays) {
    add_clip("c", "v1", "j1");
    const nlohmann::json good = {{"version", 1}, {"state", {{"a", 1}}}};
    ASSERT_TRUE(clip_draft::save(db(), "c", good));
    // Wraps the number 1 in the given number of arrays, so 2 levels give [[1]].
    const auto nested = [](int levels) {
        nlohmann::json v = 1;
        for (int i = 0; i < levels; ++i) v = nlohmann::json::array({v});
        return v;
    };
    // The first entry sits exactly on the depth limit. The last has as many characters as the byte
    // limit, and the two quotes around a JSON string take it past that.
    const struct {
        const char* what;
        nlohmann::json draft;
    } refused[] = {
        {"as deep as the reader refuses", nested(json::max_depth)},
        {"far deeper", nested(3 * json::max_depth)},
        {"longer than a call can be", std::string(clip_draft::kMaxDraftBytes, 'x')},
    };
    for (const auto& r : refused) {
        const auto saved = clip_draft::save(db(), "c", r.draft);
        ASSERT_FALSE(saved) << r.what;
        EXPECT_EQ(saved.error().msg()->key, "error.draft.unstorable") << r.what;
        EXPECT_FALSE(saved.error().to_shown().support) << r.what;
        // Compares with the saved draft after each refusal, so a partial write is tied to the case
        // that caused it.
        EXPECT_EQ(clip_draft::get(db(), "c").value()->draft, good) << r.what;
    }
    // The deepest draft the reader takes is kept and reads back as it was.
    const nlohmann::json deepest = nested(json::max_depth - 1);
    // One level less than the first refused case, which fixes the limit exactly between the two.
    ASSERT_TRUE(clip_draft::save(db(), "c", deepest));
    EXPECT_EQ(clip_draft::get(db(), "c").value()->draft, deepest);
}

TEST_F(ClipStore, Drafts) {
    add_clip("c", "v1", "j1");
    // The clip id is checked before the draft: the first case lacks both and gets the message
    // about the clip.
    struct Refused {
        std::string clip_id;
        nlohmann::json draft;
        std::string key;
    } refused[] = {
        {"   ", nullptr, "error.draft.clipRequired"},
        {"", nlohmann::json::object(), "error.draft.clipRequired"},
        {"c", nullptr, "error.draft.required"},
    };
    for (const auto& r : refused) {
        auto saved = clip_draft::save(db(), r.clip_id, r.draft);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), Error::Kind::InvalidInput);
        EXPECT_EQ(saved.error().msg()->key, r.key);
    }

    EXPECT_EQ(clip_draft::get(db(), "c").value(), std::nullopt);
    // A braced list whose items are all pairs starting with a string becomes a JSON object, while
    // {1, 2} becomes an array.
    auto first = clip_draft::save(db(), "c", {{"version", 2}, {"cuts", {1, 2}}});
    ASSERT_TRUE(first) << first.error().technical_text();
    // Puts both times in the past, so that the second save shows which of them it touches.
    exec("UPDATE clip_draft SET created_at = '2026-01-01 00:00:00', updated_at = '2026-01-01 00:00:00'");
    auto second = clip_draft::save(db(), "c", nlohmann::json::object()).value();
    EXPECT_EQ(second.created_at, "2026-01-01 00:00:00");
    EXPECT_NE(second.updated_at, "2026-01-01 00:00:00");
    // An empty object is a valid draft, unlike null, and it replaces the old content completely;
    // nothing of "version" or "cuts" is merged in.
    EXPECT_EQ(second.draft, nlohmann::json::object());
    EXPECT_EQ(clip_draft::get(db(), "c").value()->draft, nlohmann::json::object());

    // A draft of a clip that does not exist: the clip is not found.
    const auto orphan = clip_draft::save(db(), "no-clip", {{"a", 1}});
    ASSERT_FALSE(orphan);
    // The caller gets a plain "not found" here, while clips written for a missing video give a
    // database error.
    EXPECT_EQ(orphan.error().kind(), Error::Kind::NotFound);
    EXPECT_FALSE(orphan.error().to_shown().support);

    exec("UPDATE clip_draft SET draft = 'not json'");
    // A draft is the user's own work, so unreadable text is reported and not passed off as "no
    // draft".
    EXPECT_EQ(clip_draft::get(db(), "c").error().kind(), Error::Kind::Json);
    ASSERT_TRUE(clip_draft::remove(db(), "c"));
    // Removing works on the unreadable row as well, and a second removal with nothing left still
    // succeeds.
    ASSERT_TRUE(clip_draft::remove(db(), "c"));
    EXPECT_EQ(clip_draft::get(db(), "c").value(), std::nullopt);
}

}  // namespace
}  // namespace vorlane::store::testing
