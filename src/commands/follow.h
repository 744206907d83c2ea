#pragma once
// The editor's camera commands: new keys for one window and a chosen target,
// or for every window of a layout, computed from the video's face and
// active-speaker analyses over a source range. Nothing is stored; the page
// puts the keys into the plan it edits.
//
//   plan_follow          "videoId", "range", "aspectPx", "dims", "target" -> {"person_id", "keys"}
//   plan_preset_follows  "videoId", "range", "frames", "intents", "out", "dims" -> [WindowFollow]
//   get_cut_snap_window_ms  (no payload) -> the cut-snap distance in ms
//
// All three are synchronous. A video that was never analysed gives empty
// answers; an analysis file that cannot be read is the command's error.

#include "domain/active_speaker.h"
#include "domain/follow_result.h"
#include "domain/person_paths.h"
#include "domain/render_plan.h"
#include "error/error.h"
#include "json/record.h"
#include "pipeline/plan/speaker_follow.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::follow {

// Whom one window follows: {"kind": "speaker"}, {"kind": "person",
// "person_id": n} or {"kind": "fresh", "taken": [n, ...]} (somebody not yet
// shown in another window).
struct FollowTarget {
    enum class Kind : std::uint8_t { Speaker, Person, Fresh };
    Kind kind = Kind::Speaker;
    std::uint64_t person_id = 0;        // Person
    std::vector<std::uint64_t> taken;   // Fresh

    bool operator==(const FollowTarget&) const = default;
};

// The people of a source range of a video.
struct Loaded {
    std::vector<domain::faces::PersonPath> paths;
    std::vector<domain::active_speaker::SpeakerTurn> turns;
};

// Reads "faces.json" (missing: nobody), "active_speaker.json" (missing: no
// scores) and, for the paths' cut times, "shots.json" (missing: no cuts).
// A video id that is not a UUID is not found; a file that cannot be read
// fails with its error.
Result<Loaded> load(std::string_view video_id, std::int64_t start_ms, std::int64_t end_ms);

Result<domain::plan::FollowResult> plan_follow(std::string_view video_id, domain::TimeRange range, double aspect_px,
                                               std::array<double, 2> dims, const FollowTarget& target);

Result<std::vector<pipeline::plan::follow::WindowFollow>> plan_preset_follows(
    std::string_view video_id, domain::TimeRange range, const std::vector<domain::plan::NormRect>& frames,
    const std::vector<std::string>& intents, std::array<double, 2> out, std::array<double, 2> dims);

// The longest source range the commands accept (a day); longer ones are
// refused before any work, so a stray number cannot keep the caller busy.
inline constexpr std::int64_t kMaxRangeMs = 24LL * 60 * 60 * 1000;

}  // namespace vorlane::commands::follow

namespace vorlane::commands {

// Registers plan_follow, plan_preset_follows and get_cut_snap_window_ms.
void register_follow_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands

namespace vorlane::json {

template <>
struct Codec<commands::follow::FollowTarget> {
    static ReadResult<commands::follow::FollowTarget> read(const Node& node);
};

}  // namespace vorlane::json
