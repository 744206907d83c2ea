/*
 * Tests the transcript rows that belong to videos: writing figures, keeping the user's edits, and
 * listing and searching videos by title. The central contrast is between record, which overwrites
 * a row and drops its edits, and ensure, which only fills a gap. The listing tests combine videos,
 * jobs and transcript rows, as an entry can come from a transcript row or from a transcription job
 * that has no row yet. Times are set by hand wherever an order or a kept value is checked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/transcript.h"
#include "store_fixture.h"

namespace vorlane::store::testing {
namespace {

class TranscriptStore : public StoreTest {
protected:
    // Only language and segment count vary, which is enough to tell two recordings apart. The
    // fixed 42 is the word count the listing test looks for.
    static transcript::Figures figures(std::string language = "en", std::uint32_t segments = 3) {
        return {language, "Hello there", 60000, segments, 42};
    }
    // Reduces a page to its video ids in order. A failed call is reported and gives an empty list
    // instead of reading through the missing result.
    std::vector<std::string> listed(std::optional<std::string_view> query, std::uint32_t limit = 50,
                                    std::uint32_t offset = 0) {
        std::vector<std::string> out;
        const auto entries = transcript::list(db(), limit, offset, query);
        EXPECT_TRUE(entries) << entries.error().technical_text();
        if (entries) {
            for (const auto& e : *entries) out.push_back(e.video.id);
        }
        return out;
    }
};

TEST_F(TranscriptStore, RecordReplacesFiguresAndClearsEditsWhileEnsureNeverChangesARow) {
    add_video("v1");
    EXPECT_FALSE(transcript::exists(db(), "v1").value());
    EXPECT_EQ(transcript::get_index(db(), "v1").value(), std::nullopt);
    // Reading edits without a row gives empty edits, not an error; saving them does need the row,
    // as the next test shows.
    EXPECT_EQ(transcript::get_edits(db(), "v1").value(), transcript::StoredEdits{});

    ASSERT_TRUE(transcript::record(db(), "v1", figures("en", 3), 5000));
    ASSERT_TRUE(transcript::set_speaker_count(db(), "v1", 2u));
    transcript::TranscriptEdits edits;
    edits.speaker_names[1] = "Ana";
    edits.word_edits[7] = "colour";
    const std::string edited_at = transcript::save_edits(db(), "v1", edits).value();
    // Moves the creation time to a known value, so that the check after the second record can tell
    // a kept time from a new one.
    exec("UPDATE transcript SET created_at = '2026-01-01 00:00:00'");

    EXPECT_EQ(transcript::get_edits(db(), "v1").value(), (transcript::StoredEdits{edits, edited_at}));
    auto index = transcript::get_index(db(), "v1").value().value();
    EXPECT_EQ(index.speaker_count, 2u);
    EXPECT_EQ(index.offset_ms, 5000);
    EXPECT_EQ(index.edited_at, edited_at);

    // ensure leaves the row, its edits and its speaker count alone.
    ASSERT_TRUE(transcript::ensure(db(), "v1", figures("de", 9), 0));
    // The call offered "de" with 9 segments, yet the first recording still stands.
    EXPECT_EQ(transcript::get_index(db(), "v1").value()->language, "en");
    EXPECT_EQ(transcript::get_edits(db(), "v1")->edits, edits);

    // A fresh transcription: new figures, no speakers, no edits.
    ASSERT_TRUE(transcript::record(db(), "v1", figures("de", 9), 0));
    index = transcript::get_index(db(), "v1").value().value();
    EXPECT_EQ(index.language, "de");
    EXPECT_EQ(index.segment_count, 9u);
    EXPECT_EQ(index.speaker_count, std::nullopt);
    EXPECT_EQ(index.edited_at, std::nullopt);
    // The new recording replaces the figures but keeps the time at which the row was first
    // created.
    EXPECT_EQ(index.created_at, "2026-01-01 00:00:00");
    // Cleared edits are stored as an empty object, not as NULL.
    EXPECT_EQ(text("SELECT edits FROM transcript"), "{}");

    ASSERT_TRUE(transcript::set_speaker_count(db(), "v1", 3u));
    // Passing nullopt takes a known speaker count back to unknown.
    ASSERT_TRUE(transcript::set_speaker_count(db(), "v1", std::nullopt));
    EXPECT_EQ(transcript::get_index(db(), "v1").value()->speaker_count, std::nullopt);

    add_video("v2");
    // Where no row exists, ensure does write one.
    ASSERT_TRUE(transcript::ensure(db(), "v2", figures(), 0));
    EXPECT_TRUE(transcript::exists(db(), "v2").value());
}

TEST_F(TranscriptStore, EditsOfAMissingOrUnreadableRow) {
    add_video("v1");
    auto missing = transcript::save_edits(db(), "v1", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().technical_text(), "not found: Transcript not found: v1");

    ASSERT_TRUE(transcript::record(db(), "v1", figures(), 0));
    // Word edits are keyed by number, so the key "x" makes the whole value unreadable. The edits
    // then read as empty while the time of the last edit survives.
    exec("UPDATE transcript SET edits = '{\"word_edits\":{\"x\":\"y\"}}', edited_at = '2026-02-02 00:00:00'");
    EXPECT_EQ(transcript::get_edits(db(), "v1").value(),
              (transcript::StoredEdits{{}, std::string("2026-02-02 00:00:00")}));
}

// A missing or blank query gives no pattern at all, meaning no filter. Otherwise the text is
// trimmed, its %, _ and backslash get a backslash in front, and a bare % goes on each side: 100%
// becomes %100\%%, where only the outer two signs are wildcards.
TEST_F(TranscriptStore, LikePatternsEscapeTheQuery) {
    struct Case {
        std::optional<std::string_view> query;
        std::optional<std::string> pattern;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" talk ", "%talk%"},
        {"100%", "%100\\%%"},
        {"a_b", "%a\\_b%"},
        {"c:\\x", "%c:\\\\x%"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::like_pattern(c.query), c.pattern);
}

TEST_F(TranscriptStore, ListsTranscribedVideosWithTheirNewestJob) {
    // A clip-job video with a transcript row: origin clips, newest job of any kind.
    add_video("clips", "Clip source", "2026-01-01 00:00:00");
    add_job("c-old", "clips", "get-clips", "completed", "2026-01-01 00:00:00");
    // The newer job is a rerun and has failed, so its status shows that neither the kind nor
    // success plays a part in the choice.
    add_job("c-new", "clips", "rerun-get-clips", "failed", "2026-01-02 00:00:00");
    ASSERT_TRUE(transcript::record(db(), "clips", figures(), 0));
    // A running transcription without its row yet.
    add_video("pending", "Pending talk", "2026-01-03 00:00:00");
    add_job("t1", "pending", "transcribe", "running", "2026-01-03 00:00:00");
    // Neither a row nor a transcription job: not listed.
    add_video("plain", "Plain", "2026-01-04 00:00:00");
    add_job("p1", "plain", "get-clips");

    const auto entries = transcript::list(db(), 50, 0, std::nullopt).value();
    ASSERT_EQ(entries.size(), 2u);
    // The newer video comes first, although it has no transcript row yet.
    EXPECT_EQ(entries[0].video.id, "pending");
    EXPECT_EQ(entries[0].origin, domain::JobScope::Transcribe);
    EXPECT_EQ(entries[0].status, "running");
    EXPECT_EQ(entries[0].job_id, "t1");
    // The entry exists only because of its job, so there are no figures to show.
    EXPECT_EQ(entries[0].transcript, std::nullopt);
    EXPECT_EQ(entries[1].video.id, "clips");
    EXPECT_EQ(entries[1].origin, domain::JobScope::Clips);
    EXPECT_EQ(entries[1].status, "failed");
    EXPECT_EQ(entries[1].job_id, "c-new");
    ASSERT_TRUE(entries[1].transcript);
    EXPECT_EQ(entries[1].transcript->word_count, 42u);
    // The count follows the same rule as the list and leaves "plain" out.
    EXPECT_EQ(transcript::count(db(), std::nullopt).value(), 2u);
}

TEST_F(TranscriptStore, TitleQueriesMatchLiterally) {
    // The titles come in pairs that expose an unescaped wildcard: "1000 ways" would match 100% and
    // "axb" would match a_b. "TALK show" is there for the case-insensitive match.
    const struct {
        const char* id;
        const char* title;
    } videos[] = {{"a", "Got 100% right"}, {"b", "1000 ways"}, {"c", "x a_b y"}, {"d", "axb"}, {"e", "TALK show"}};
    // All videos get the same creation time, which leaves the id to decide the order.
    for (const auto& v : videos) {
        add_video(v.id, v.title);
        ASSERT_TRUE(transcript::record(db(), v.id, figures(), 0));
    }
    struct Case {
        std::optional<std::string_view> query;
        std::vector<std::string> ids;  // descending id within the same second
    } cases[] = {
        {std::nullopt, {"e", "d", "c", "b", "a"}},
        {"  ", {"e", "d", "c", "b", "a"}},
        {"100%", {"a"}},
        {"a_b", {"c"}},
        {"talk", {"e"}},
        {"%", {"a"}},
        {"_", {"c"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed(c.query), c.ids) << (c.query ? *c.query : "(none)");
        // Paging relies on the count applying the same filter as the list.
        EXPECT_EQ(transcript::count(db(), c.query).value(), c.ids.size());
    }
    // Skips "e" and takes the next two of e, d, c, b, a.
    EXPECT_EQ(listed(std::nullopt, 2, 1), (std::vector<std::string>{"d", "c"}));
}

}  // namespace
}  // namespace vorlane::store::testing
