#pragma once
// The "faces" stage and the coverage bookkeeping of the video's
// "faces.json": face tracks are kept with the list of ranges already
// analysed, so that a later request (a job's clips, the editor) samples only
// what is missing; new tracks are numbered after the stored ones and persons
// are found again over all of them. Also the readers other stages and the
// page use: the stored analysis and the per-person paths of a range.
//
// It lives with the face pipeline so that the stage runner, the editor
// analysis and the active-speaker stage reach it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/clip.h"
#include "domain/faces.h"
#include "domain/person_paths.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces {

namespace fs = std::filesystem;
using domain::TimeRange;
using domain::faces::FaceAnalysis;
using domain::faces::FaceTrack;

// The stored "faces.json" of a video: none when it is not there; its read
// failure (Error::Io, Error::Json) otherwise. A video id that is not a UUID
// is not found.
Result<std::optional<FaceAnalysis>> read_analysis(std::string_view video_id);

// Writes "faces.json" (model labels, the sampling rate, the tracks, the
// covered ranges) under a temporary name and renames it into place.
Result<void> write_analysis(std::string_view video_id, const std::vector<FaceTrack>& tracks,
                            const std::vector<TimeRange>& covered);

// Makes sure the requested ranges are analysed. True when "faces.json" was
// written, false when nothing was missing. No ranges and no known duration
// ("peaks.json"): the whole proxy is analysed and replaces the stored
// tracks, with an empty covered list. Error::Faces "proxy video not found:
// {path}"; read failures of "peaks.json", "faces.json", "shots.json" and
// failures of the sampling come back unchanged and leave the file as it was.
Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const std::vector<TimeRange>& ranges,
                             const ::vorlane::pipeline::faces::SharedProgress& progress);

// The proxy's width / height as the sampled frames show it (display
// rotation applied); 1 when ffprobe cannot tell.
float proxy_aspect(const fs::path& proxy);

// The stage: the job's clip ranges (or the whole video when it has none)
// through ensure_coverage.
Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy);

// The per-person paths of [start_ms, end_ms] of an analysis, with the
// video's scene cuts ("shots.json"; none when absent).
Result<std::vector<domain::faces::PersonPath>> person_paths_in(const FaceAnalysis& analysis,
                                                               std::string_view video_id, std::int64_t start_ms,
                                                               std::int64_t end_ms);

// The page command "get_faces_range": the person paths of a range, empty
// when the video has no face analysis.
Result<std::vector<domain::faces::PersonPath>> get_faces_range(std::string_view video_id, std::int64_t start_ms,
                                                               std::int64_t end_ms);

}  // namespace vorlane::pipeline::faces
