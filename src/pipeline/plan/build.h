#pragma once
// Plan building: one stored clip (its kept source ranges and edit decisions)
// with the job's settings and the video's analyses becomes the clip's render
// plan: segments with aimed windows and cutaways, colour effect, captions,
// music bed and watermark. It reads no file and starts no program; the
// render stage hands it everything.

#include "domain/active_speaker.h"
#include "domain/clip.h"
#include "domain/peaks.h"
#include "domain/person_paths.h"
#include "domain/pipeline_config.h"
#include "domain/render_plan.h"
#include "domain/transcript.h"
#include "pipeline/plan/resolved_broll.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace vorlane::pipeline::plan {

// What the render stage prepared for one clip. The spans and pointers are
// views of data it owns and shares between its workers.
struct PlanInputs {
    domain::LayoutConfig layout;
    domain::CaptionConfig captions;
    domain::BrandingConfig branding;
    std::span<const domain::peaks::SilenceSpan> silences;
    std::span<const domain::faces::PersonPath> paths;             // of the clip's source range
    std::span<const domain::active_speaker::SpeakerTurn> turns;  // of the clip's source range
    const std::map<std::string, ResolvedBroll>* broll = nullptr;  // by asset id; none resolved when null
    std::uint32_t src_w = 0;
    std::uint32_t src_h = 0;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    const domain::transcript::Transcript* transcript = nullptr;  // none when the video has none
    // Frame rate of the source and of the rendered clip; above 0, every cut
    // lands on a frame time (see build).
    double fps = 0;
};

// The clip's plan; none when its snapped ranges add up to no time. With a
// frame rate, the snapped ranges widen to frame times (a start to the one at
// or before it, an end to the one at or after it, less than a frame each,
// so no kept word is cut; ranges that then overlap become one) and the
// b-roll windows' edges move to the nearest frame time: each part then
// holds whole frames and starts on one, so the joined parts keep every
// frame on the clip's frame grid and the caption times computed from the
// ranges are the times the frames show.
std::optional<domain::plan::RenderPlan> build(const domain::Clip& clip, const PlanInputs& inputs);

}  // namespace vorlane::pipeline::plan
