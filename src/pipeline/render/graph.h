#pragma once
// The video side of a clip's render plan as ffmpeg filter-graph text. Every
// segment is cut into spans where a b-roll window starts or stops; each span
// gets one self-contained graph that builds the output frame from the span's
// source frames: a black background, one chain per window (crop, camera
// motion, scale, round mask) and one overlay per window. Beside it: the
// b-roll sound of each span, the output frame size, the command inputs of the
// b-roll files and the colour-grade chain over the output timeline.
//
// A span graph has exactly one unlabelled input (the span's trimmed source
// frames) and its last filter has no output label; its own labels begin with
// "exp" and the span index. Command input 0 is the main source and input n
// the n-th b-roll input of assign_broll_inputs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/render_plan.h"
#include "error/error.h"
#include "pipeline/render/view.h"

namespace vorlane::pipeline::render {

// One b-roll file that becomes an extra input of the command.
struct BrollInput {
    std::string path;
    bool still = false;      // a still image, looped as video
    bool has_audio = false;  // the file has a sound stream

    bool operator==(const BrollInput&) const = default;
};

using BrollInputMap = std::map<std::string, std::uint32_t>;  // asset id -> input index

struct EncodeSpan {
    std::string graph;
    double start_s = 0;  // source time
    double end_s = 0;

    bool operator==(const EncodeSpan&) const = default;
};

// The sound of one b-roll footage window during one span.
struct BrollAudio {
    std::string asset_id;
    std::vector<domain::plan::VolumePoint> volume;
    std::uint32_t input = 0;
    double offset_s = 0;    // into the b-roll file where the span begins
    double duration_s = 0;  // the span's length
    std::int64_t tl_ms = 0; // the span's start on the output timeline

    bool operator==(const BrollAudio&) const = default;
};

struct EncodePlan {
    std::vector<EncodeSpan> spans;
    std::vector<BrollAudio> broll_audio;
    double duration_s = 0;  // the clip's length
};

EncodePlan build_video_plan(const domain::plan::RenderPlan& plan, std::uint32_t src_w, std::uint32_t src_h,
                            std::uint32_t out_w, std::uint32_t out_h, const BrollInputMap& input_map,
                            const std::vector<BrollInput>& broll_inputs, double fps);

std::string span_graph(std::uint32_t index, std::int64_t start_ms, std::int64_t end_ms,
                       const std::vector<domain::plan::PlanWindow>& windows, std::uint32_t out_w, std::uint32_t out_h,
                       const BrollInputMap& input_map, double src_w, double src_h, double fps);

// The window's filter chain for one motion, ending at target_w x target_h.
std::string content_chain(const view::Motion& motion, std::uint32_t target_w, std::uint32_t target_h, double src_w,
                          double src_h, double fps);

// The b-roll files in input order (first use in the plan) and their input
// numbers, from 1. Assets missing from `resolved` get no input.
std::pair<std::vector<BrollInput>, BrollInputMap> assign_broll_inputs(
    const domain::plan::RenderPlan& plan, const std::map<std::string, BrollInput>& resolved);

// The output frame for a "W:H" ratio: 1920 on the longer side; the fallback
// (made even) for a ratio that does not read.
std::pair<std::uint32_t, std::uint32_t> output_dims(std::string_view ratio, std::uint32_t fallback_w,
                                                    std::uint32_t fallback_h);

// The colour grades of the plan, each enabled over its stretch of the output
// timeline; none when no effect grades anything.
std::optional<std::string> grade_chain(const std::vector<domain::plan::PlanFx>& effects);

// Checks a whole filter graph for links that lead nowhere: every label one
// filter writes must be read by exactly one other (or named in `mapped`, the
// labels the command maps to its output), and every label read must be
// written. Input streams ("0:v", "3") are not links. Fails with a render
// error naming the first faulty label.
Result<void> check_links(std::string_view graph, const std::vector<std::string>& mapped);

}  // namespace vorlane::pipeline::render
