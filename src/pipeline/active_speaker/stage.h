#pragma once
// The "active_speaker" stage and the bookkeeping of the video's
// "active_speaker.json": which face tracks are scored and over which ranges,
// so that a later request (a job's clips, the editor) scores only the face
// tracks not scored yet, in the ranges not yet covered.
//
// A face track counts as scored once the file holds a speaker track for it.
// Two rules keep that sound:
//   - a face track is scored (and recorded) only in a call whose ranges
//     hold a scored frame that shows it; one outside them, or only touching
//     a range's end, is left for the call that asks for its time, instead
//     of being recorded without scores for ever or looked for again by
//     every call;
//   - a stored speaker track whose scores lie outside the span of the face
//     track that now has its id belongs to an earlier face analysis (a
//     rebuilt "faces.json" numbers its tracks afresh): the stored analysis
//     is then set aside and scored again, so old scores never attach to
//     another face.
//
// Lives beside the scoring because the stage runner and the editor analysis
// both call it and the commands lie above the pipeline.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/active_speaker/speech.h"
#include "pipeline/chunking/chunking.h"

namespace vorlane::pipeline::active_speaker {

namespace fs = std::filesystem;
using ::vorlane::domain::active_speaker::SpeakerTrack;
using ::vorlane::domain::active_speaker::SpeakerTurn;
using ::vorlane::domain::faces::FaceTrack;
using ::vorlane::pipeline::chunking::Range;

inline constexpr const char* kModelName = "LR-ASD";

// One pair per word, in order; a segment without words gives its own span.
std::vector<::vorlane::pipeline::active_speaker::speech::MsPair> speech_spans(
    const domain::transcript::Transcript& transcript);

// Writes "active_speaker.json" (temporary name, then renamed into place).
Result<void> write_analysis(std::string_view video_id, const std::vector<SpeakerTrack>& tracks,
                            const std::vector<Range>& covered);

// Copies each face track's person onto the speaker track of the same id;
// speaker tracks without a face track keep theirs.
void sync_person_ids(std::vector<SpeakerTrack>& tracks, std::span<const FaceTrack> faces);

// sync_person_ids, and a rewrite of the file when a person changed. True
// when it wrote.
Result<bool> resync_person_ids(std::string_view video_id, std::vector<SpeakerTrack>& tracks,
                               const std::vector<Range>& covered, std::span<const FaceTrack> faces);

// Whether a stored speaker track cannot belong to the face track that has
// its id now: it has scores and that face track's path does not span them.
bool is_stale(const SpeakerTrack& track, std::span<const FaceTrack> faces);

// Makes sure every face track of "faces.json" shown on a frame of the
// wanted ranges is scored. True when "active_speaker.json" was written, false when it was
// up to date. With no wanted ranges and no known length the whole proxy is
// scored. Error::ActiveSpeaker "proxy video not found: {path}", "no face
// analysis for video — run faces first", "speech audio not found: {path} —
// run extract_audio first"; a failure leaves the file as it was.
Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const fs::path& speech_wav,
                             const std::vector<Range>& wanted, const events::pipeline::ProgressFn& progress);

// The stage: the job's ranges (or the whole video when it has none) through
// ensure_coverage.
Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy,
                 const fs::path& speech_wav);

// The command "get_speaker_timeline": who speaks from when in [start, end].
// No "faces.json": no turns.
Result<std::vector<SpeakerTurn>> get_speaker_timeline(std::string_view video_id, std::int64_t start_ms,
                                                      std::int64_t end_ms);

}  // namespace vorlane::pipeline::active_speaker
