/*
 * Computes camera keys for the editor from a video's stored analyses. Each planning command
 * validates its arguments, then load gathers the face paths and speaker turns of the range, and
 * the result goes to the follow planner, for one window and one target or for a whole layout. The
 * JSON part at the top decodes the target from its tagged form. Nothing is kept between calls: the
 * analyses are read again each time.
 */
#include "commands/follow.h"

#include "router/command.h"
#include "config/artifacts.h"
#include "config/ids.h"
#include "domain/faces.h"
#include "domain/shots.h"
#include "pipeline/cuts/cuts.h"
#include "pipeline/faces/stage.h"
#include "pipeline/plan/follow.h"
#include "pipeline/plan/layout.h"
#include "pipeline/plan/speaker.h"

#include <algorithm>
#include <cmath>

namespace vorlane::json {

namespace {

using Target = commands::follow::FollowTarget;

// PersonTarget and FreshTarget hold the fields that belong to one kind of target, so that each
// kind can be decoded on its own once the tag is known.
struct PersonTarget {
    std::uint64_t person_id = 0;
};
struct FreshTarget {
    std::vector<std::uint64_t> taken;
};

}  // namespace

template <>
struct Enum<Target::Kind> {
    static constexpr std::pair<Target::Kind, std::string_view> values[] = {
        {Target::Kind::Speaker, "speaker"}, {Target::Kind::Person, "person"}, {Target::Kind::Fresh, "fresh"}};
};

template <>
struct Record<PersonTarget> {
    static constexpr std::string_view name = "variant FollowTarget::Person";
    static constexpr auto fields = std::make_tuple(field("person_id", &PersonTarget::person_id));
};

template <>
struct Record<FreshTarget> {
    static constexpr std::string_view name = "variant FollowTarget::Fresh";
    static constexpr auto fields = std::make_tuple(field("taken", &FreshTarget::taken));
};

// The tag is split off first and decides how the rest is decoded. {"kind": "person", "person_id":
// 7} gives kind Person and person_id 7, while taken stays empty. For a speaker the rest is not
// looked at, and both other fields keep their defaults.
ReadResult<Target> Codec<Target>::read(const Node& node) {
    auto tagged = TRY(read_tagged<Target::Kind>(node, "kind", "internally tagged enum FollowTarget"));
    Target target;
    target.kind = tagged.tag;
    if (tagged.tag == Target::Kind::Person) target.person_id = TRY(json::read<PersonTarget>(tagged.rest)).person_id;
    if (tagged.tag == Target::Kind::Fresh) target.taken = TRY(json::read<FreshTarget>(tagged.rest)).taken;
    return target;
}

}  // namespace vorlane::json

namespace vorlane::commands::follow {

namespace {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using pipeline::plan::layout::WindowIntent;

// A source size raised to at least 2 px per side, as plan building does,
// so that no crop divides by zero.
std::array<double, 2> usable_dims(std::array<double, 2> dims) {
    return {std::max(dims[0], 2.0), std::max(dims[1], 2.0)};
}

}  // namespace

Result<Loaded> load(std::string_view video_id, std::int64_t start_ms, std::int64_t end_ms) {
    // The id is parsed before any file is looked up, so text that is not a video id ends here with
    // an error.
    const auto checked = TRY(config::ids::VideoId::parse(video_id));
    auto faces = TRY(artifacts::read_json<domain::faces::FaceAnalysis>(checked, ArtifactKind::Faces));
    // Without a face analysis there is nobody to follow, so the speaker file is not even opened
    // and the callers plan with empty lists.
    if (!faces) return Loaded{};
    auto speakers =
        TRY(artifacts::read_json<domain::active_speaker::SpeakerAnalysis>(checked, ArtifactKind::ActiveSpeaker));
    Loaded loaded;
    loaded.paths = TRY(vorlane::pipeline::faces::person_paths_in(*faces, video_id, start_ms, end_ms));
    const domain::TimeRange range{start_ms, end_ms};
    // The single range is passed as a span of one element, which is enough because `range`
    // outlives the call. A missing speaker analysis is passed as a null pointer, so turns are
    // still asked for from the faces alone.
    loaded.turns = pipeline::plan::speaker::subject_timeline(std::span(&range, 1), *faces,
                                                             speakers ? &*speakers : nullptr);
    return loaded;
}

// Loads the people of the range once, then picks the planner by the kind of target. Person and
// Fresh share follow_person, so a freshly picked person passes the same checks as one named by the
// page.
Result<domain::plan::FollowResult> plan_follow(std::string_view video_id, domain::TimeRange range, double aspect_px,
                                               std::array<double, 2> dims, const FollowTarget& target) {
    namespace follow = pipeline::plan::follow;
    const Loaded loaded = TRY(load(video_id, range.start_ms, range.end_ms));
    const auto [src_w, src_h] = usable_dims(dims);

    // A person without a face path in the range is not followed at all:
    // face follow would show whoever else is visible under that person's id.
    auto follow_person = [&](std::uint64_t person) {
        domain::plan::FollowResult result;
        const bool has_path = std::any_of(loaded.paths.begin(), loaded.paths.end(),
                                          [&](const auto& p) { return p.person_id == person; });
        if (!has_path) return result;
        result.keys = follow::follow_keys(loaded.paths, person, range.start_ms, range.end_ms, aspect_px, src_w, src_h);
        // The id is reported only together with keys. When the planner finds none, the page gets
        // the same empty answer as for a person without a path.
        if (!result.keys.empty()) result.person_id = person;
        return result;
    };

    switch (target.kind) {
        case FollowTarget::Kind::Person:
            return follow_person(target.person_id);
        case FollowTarget::Kind::Speaker:
            // Speaker keys are planned from the turns and not for one chosen person, so no person
            // id is reported.
            return domain::plan::FollowResult{
                std::nullopt, follow::speaker_follow_keys(loaded.paths, loaded.turns, range.start_ms, range.end_ms,
                                                          aspect_px, src_w, src_h)};
        case FollowTarget::Kind::Fresh: {
            const auto person = follow::pick_subject(loaded.paths, target.taken);
            // With nobody left to pick, the answer is an empty result and not an error.
            if (!person) return domain::plan::FollowResult{};
            return follow_person(*person);
        }
    }
    return domain::plan::FollowResult{};
}

// Plans the windows of a layout in one call, so that the analyses are loaded once for the whole
// layout and not once per window.
Result<std::vector<pipeline::plan::follow::WindowFollow>> plan_preset_follows(
    std::string_view video_id, domain::TimeRange range, const std::vector<domain::plan::NormRect>& frames,
    const std::vector<std::string>& intents, std::array<double, 2> out, std::array<double, 2> dims) {
    const Loaded loaded = TRY(load(video_id, range.start_ms, range.end_ms));
    std::vector<WindowIntent> kinds;
    kinds.reserve(intents.size());
    // Produces one kind per intent, in the same order. A text that is neither "speaker" nor
    // "subject" is no error but becomes Center: ["speaker", "other"] gives Speaker, Center.
    for (const std::string& text : intents) {
        if (text == "speaker")
            kinds.push_back(WindowIntent::Speaker);
        else if (text == "subject")
            kinds.push_back(WindowIntent::Subject);
        else
            kinds.push_back(WindowIntent::Center);
    }
    const auto [src_w, src_h] = usable_dims(dims);
    return pipeline::plan::follow::preset_follows(frames, kinds, loaded.paths, loaded.turns, out[0], out[1], src_w,
                                                  src_h, range.start_ms, range.end_ms);
}

}  // namespace vorlane::commands::follow

namespace vorlane::commands {

namespace {

using router::Args;
using router::Outcome;
using router::Rejection;

// The source range of a follow request: not before 0, not reversed and at
// most a day long.
Expected<domain::TimeRange, Rejection> read_range(const Args& a) {
    const auto range = TRY(a.get<domain::TimeRange>("range"));
    // This test must come before the length test: with 0 <= start_ms <= end_ms the subtraction
    // below cannot overflow.
    if (range.start_ms < 0 || range.end_ms < range.start_ms)
        return unexpected(a.invalid("range", "expected 0 <= start_ms <= end_ms"));
    // A length of exactly 86,400,000 ms passes, one millisecond more is refused.
    if (range.end_ms - range.start_ms > follow::kMaxRangeMs)
        return unexpected(a.invalid("range", "longer than a day"));
    return range;
}

}  // namespace

// The pool and the state stay unnamed because the handlers run synchronously and need neither.
void register_follow_commands(router::Router& router, router::TaskPool&, router::AppState&) {
    router::add_sync(router, "plan_follow", [](const Args& a) -> Outcome {
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        const auto range = TRY(read_range(a));
        const auto aspect = TRY(a.get<double>("aspectPx"));
        // Written as a negated comparison so that NaN, for which every ordering test is false, is
        // refused along with zero and negative numbers; isfinite then refuses infinity.
        if (!(aspect > 0) || !std::isfinite(aspect)) return unexpected(a.invalid("aspectPx", "expected a positive number"));
        using Pair = std::array<double, 2>;
        const auto dims = TRY(a.get<Pair>("dims"));
        const auto target = TRY(a.get<follow::FollowTarget>("target"));
        return router::reply_with(follow::plan_follow(video_id, range, aspect, dims, target));
    });
    router::add_sync(router, "plan_preset_follows", [](const Args& a) -> Outcome {
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        const auto range = TRY(read_range(a));
        const auto frames = TRY(a.get<std::vector<domain::plan::NormRect>>("frames"));
        const auto intents = TRY(a.get<std::vector<std::string>>("intents"));
        using Pair = std::array<double, 2>;
        const auto out = TRY(a.get<Pair>("out"));
        const auto dims = TRY(a.get<Pair>("dims"));
        return router::reply_with(follow::plan_preset_follows(video_id, range, frames, intents, out, dims));
    });
    router::add_sync(router, "get_cut_snap_window_ms", [](const Args&) -> Outcome {
        return nlohmann::ordered_json(pipeline::cuts::snap_window_ms());
    });
}

}  // namespace vorlane::commands
