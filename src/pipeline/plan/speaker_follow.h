#pragma once
// Speaker follow and layout follow. A speaker window cuts the range into
// scenes at camera cuts, gives each part of a scene to whoever spoke most in
// it and follows that person's face; subject windows each follow a different
// person, the biggest window the person who speaks most.

#include "domain/render_plan.h"
#include "json/record.h"
#include "pipeline/plan/follow.h"
#include "pipeline/plan/layout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlane::pipeline::plan::follow {

// A part of a range given to one person; starts_scene marks the first part
// of each scene.
struct SpeakerSpan {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint64_t person_id = 0;
    bool starts_scene = false;

    bool operator==(const SpeakerSpan&) const = default;
};

// The keys one window of a layout gets; person_id is the followed person of
// a subject window, none for a speaker window.
struct WindowFollow {
    std::uint32_t index = 0;
    std::optional<std::uint64_t> person_id;
    std::vector<PlanKey> keys;

    bool operator==(const WindowFollow&) const = default;
};

// The parts of [start, end] and who each shows; empty without turns.
std::vector<SpeakerSpan> speaker_spans(std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns,
                                       std::int64_t start, std::int64_t end);

// Keys following whoever speaks; a change of speaker is a hard cut (ease
// none). Empty without turns.
std::vector<PlanKey> speaker_follow_keys(std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns,
                                         std::int64_t start, std::int64_t end, double aspect, double src_w,
                                         double src_h);

// The follows of a layout's windows over [start, end]: subject windows
// first (largest window first), then speaker windows in index order. A
// window without an intent (intents shorter than frames) is a centre window;
// centre windows and windows that get no keys are left out.
std::vector<WindowFollow> preset_follows(std::span<const domain::plan::NormRect> frames,
                                         std::span<const layout::WindowIntent> intents,
                                         std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns,
                                         double out_w, double out_h, double src_w, double src_h, std::int64_t start,
                                         std::int64_t end);

// preset_follows on the windows' frames, applied: each followed window gets
// the keys and, as its view, the view of its first key.
void assign_preset_follows(std::vector<domain::plan::PlanWindow>& windows,
                           std::span<const layout::WindowIntent> intents, std::span<const PersonPath> paths,
                           std::span<const SpeakerTurn> turns, double out_w, double out_h, double src_w,
                           double src_h, std::int64_t start, std::int64_t end);

}  // namespace vorlane::pipeline::plan::follow

namespace vorlane::json {

template <>
struct Record<pipeline::plan::follow::WindowFollow> {
    using S = pipeline::plan::follow::WindowFollow;
    static constexpr std::string_view name = "WindowFollow";
    static constexpr auto fields = std::make_tuple(field("index", &S::index), field("person_id", &S::person_id),
                                                   field("keys", &S::keys));
};

}  // namespace vorlane::json
