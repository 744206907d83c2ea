#pragma once
// The page commands of the transcript list and the transcript editor:
//
//   create_transcription     "input"                                  -> Job
//   delete_transcription     "videoId"                                -> null
//   get_transcript_details   "videoId"                                -> TranscriptDetails  (on the pool)
//   update_transcript_edits  "videoId", "edits"                       -> "edited_at" text
//   render_transcript        "videoId", "format", "options", "maxChars"? -> text         (on the pool)
//   save_transcript          "videoId", "format", "options", "destPath"  -> "destPath"   (on the pool)
//
// The handlers are plain functions; register_transcript_commands wires them
// to the router.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "domain/job.h"
#include "domain/source.h"
#include "domain/transcript.h"
#include "domain/transcript_edit.h"
#include "error/error.h"
#include "pipeline/transcript_export/model.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::transcript {

namespace fs = std::filesystem;
using domain::transcript_edit::ExportFormat;
using domain::transcript_edit::TranscriptDetails;
using domain::transcript_edit::TranscriptEdits;
using pipeline::transcript_export::ExportOptions;
using pipeline::transcript_export::SpeakerLabels;

inline constexpr std::size_t kMaxSpeakerNameChars = 60;

// The diarization's speaker of each of the transcript's segments. A missing,
// unreadable or mismatched "diarize.json" gives no labels. Never fails.
SpeakerLabels speaker_labels(std::string_view video_id, std::size_t segment_count);

// The video's "transcript.json"; Error::NotFound "Transcript not found: <id>"
// when there is none.
Result<domain::transcript::Transcript> read_transcript(std::string_view video_id);

// A new video and its transcription job, in one transaction; refused with
// Error::Busy "error.busy.anotherJob" while anything holds the run slot. The
// job runs when its pipeline is started.
Result<domain::Job> create(db::Db& db, const domain::CreateTranscriptionInput& input);

// Deletes a transcription's video with all its files. A video with a clip
// job is refused ("error.transcript.belongsToVideo"); one whose job runs is
// refused by the purge ("error.busy.transcriptInProgress").
Result<void> remove(const fs::path& data_dir, db::Db& db, std::string_view video_id);

// Everything the editor loads for one video.
Result<TranscriptDetails> details(db::Db& db, std::string_view video_id);

// Checks the corrections against the current transcript and stores them
// with trimmed speaker names (an empty name is removed); the new
// "edited_at". Keys beyond the transcript fail with "error.transcript.stale",
// names over 60 characters with "error.transcript.nameTooLong"; nothing is
// saved then.
Result<std::string> update_edits(db::Db& db, std::string_view video_id, TranscriptEdits edits);

// The export text of the video's transcript in one format.
Result<std::string> export_(db::Db& db, std::string_view video_id, ExportFormat format,
                            const ExportOptions& options);

// The export cut to its first max_chars characters, when given.
Result<std::string> render(db::Db& db, std::string_view video_id, ExportFormat format,
                           const ExportOptions& options, std::optional<std::uint64_t> max_chars);

// Writes text to dest by the rule for written paths (config/user_path.h):
// an absolute path without control characters in an existing folder, naming
// a regular file or nothing yet, never a link. The text goes to a new
// temporary file beside it, which is then renamed over dest; on any failure
// the temporary file is removed and dest is left as it was.
Result<void> write_export(const fs::path& dest, std::string_view text);

// Exports and writes to dest_path; returns dest_path unchanged.
Result<std::string> save(db::Db& db, std::string_view video_id, ExportFormat format,
                         const ExportOptions& options, const std::string& dest_path);

}  // namespace vorlane::commands::transcript

namespace vorlane::commands {

// Registers the six commands: create_transcription, delete_transcription and
// update_transcript_edits synchronously; get_transcript_details,
// render_transcript and save_transcript on the task pool.
void register_transcript_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
