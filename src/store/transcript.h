#pragma once
// The transcript table: one row per transcribed video with the figures the
// transcript list shows and sorts by, and the user's corrections. The
// transcript text itself stays in the video's "transcript.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/transcript_edit.h"

namespace vorlane::db {

// The transcript row's index columns (the text and edits are read apart).
template <>
struct RowMap<domain::transcript_edit::TranscriptIndex> {
    using T = domain::transcript_edit::TranscriptIndex;
    static constexpr std::string_view table = "transcript";
    static constexpr auto columns = std::make_tuple(
        column("language", &T::language),
        column("duration_ms", &T::duration_ms),
        column("segment_count", &T::segment_count),
        column("word_count", &T::word_count),
        column("speaker_count", &T::speaker_count),
        column("preview", &T::preview),
        column("offset_ms", &T::offset_ms),
        column("edited_at", &T::edited_at),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::transcript {

using domain::transcript_edit::TranscriptEdits;
using domain::transcript_edit::TranscriptIndex;
using domain::transcript_edit::TranscriptSummary;

// The figures of a transcript that the row keeps (computed from the
// transcript by the transcript export's summary).
struct Figures {
    std::string language;
    std::string preview;
    std::int64_t duration_ms = 0;
    std::uint32_t segment_count = 0;
    std::uint32_t word_count = 0;
    bool operator==(const Figures&) const = default;
};

// The index columns, in the order every query selects them.
inline constexpr std::string_view kIndexColumns = db::column_list<domain::transcript_edit::TranscriptIndex>;

// Writes the row of a fresh transcription: the figures replace those stored,
// and the speaker count and the edits (keyed by the old segmentation) are
// cleared. created_at keeps the first time.
Result<void> record(db::Db& db, std::string_view video_id, const Figures& figures, std::int64_t offset_ms);
// Creates the row when the video has none; never changes an existing row.
Result<void> ensure(db::Db& db, std::string_view video_id, const Figures& figures, std::int64_t offset_ms);
Result<bool> exists(db::Db& db, std::string_view video_id);
// None writes NULL; a video without a row changes nothing.
Result<void> set_speaker_count(db::Db& db, std::string_view video_id, std::optional<std::uint32_t> count);

Result<std::optional<TranscriptIndex>> get_index(db::Db& db, std::string_view video_id);

struct StoredEdits {
    TranscriptEdits edits;
    std::optional<std::string> edited_at;
    bool operator==(const StoredEdits&) const = default;
};
// No row, or edits that do not read, give empty edits.
Result<StoredEdits> get_edits(db::Db& db, std::string_view video_id);
// Stores the edits; the time the database recorded for them. A video
// without a row fails with "Transcript not found: <id>".
Result<std::string> save_edits(db::Db& db, std::string_view video_id, const TranscriptEdits& edits);

// One page of the transcript list, newest video first: videos with a
// transcript row or a transcription job, whose title contains the query.
Result<std::vector<TranscriptSummary>> list(db::Db& db, std::uint32_t limit, std::uint32_t offset,
                                            std::optional<std::string_view> query);
Result<std::uint32_t> count(db::Db& db, std::optional<std::string_view> query);

// The LIKE pattern of a title query (contains, wildcards escaped); none for
// no query or a blank one.
std::optional<std::string> like_pattern(std::optional<std::string_view> query);

// Reads the ten index columns starting at `first`; a NULL language (no
// transcript row in an outer join) gives none.
Result<std::optional<TranscriptIndex>> read_index(const db::Row& row, int first);

}  // namespace vorlane::store::transcript
