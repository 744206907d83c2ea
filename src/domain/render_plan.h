#pragma once
// The complete edit of one clip: which stretches of the source it keeps and
// in which order, how the output frame is divided into windows during each,
// where each window looks over time, b-roll inserts, and the timeline layers
// (plan_layers.h).
//
// Two time bases: "src_" keys and every key's t_ms are source-video times;
// the output timeline starts at 0 and runs through the segments in order.
// Positions in the output frame and views inside a picture are fractions of
// its width and height measured from the top-left corner.

#include "domain/plan_layers.h"
#include "error/error.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain::plan {

// A rectangle of the output frame.
struct NormRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const NormRect&) const = default;
};

// Pixel size of a b-roll picture.
struct Dims {
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    bool operator==(const Dims&) const = default;
};

// The region of a picture that a window shows. zoom 1 is the largest region
// of the view's aspect that fits; aspect none means the window's own aspect.
struct SrcView {
    double cx = 0.5;
    double cy = 0.5;
    double zoom = 1;
    std::optional<double> aspect;

    bool operator==(const SrcView&) const = default;
};

// How a view travels from the previous key to the key that carries the ease.
enum class Ease : std::uint8_t { None, Linear, EaseIn, EaseOut, EaseInOut };

struct PlanKey {
    std::int64_t t_ms = 0;  // source time
    SrcView view;
    Ease ease = Ease::None;

    bool operator==(const PlanKey&) const = default;
};

enum class BrollMedia : std::uint8_t { Footage, Image };

// A library picture shown in a window instead of the source while the source
// time lies in [src_start_ms, src_end_ms).
struct PlanBroll {
    std::string asset_id;
    BrollMedia media = BrollMedia::Footage;
    Dims dims;
    std::int64_t src_start_ms = 0;
    std::int64_t src_end_ms = 0;
    SrcView view;
    std::optional<std::vector<PlanKey>> keys;
    bool muted = true;
    std::vector<VolumePoint> volume;  // times count from src_start_ms

    bool operator==(const PlanBroll&) const = default;
};

struct PlanWindow {
    NormRect frame;
    bool facecam = false;  // a circular inset of the frame's shorter side
    bool contain = false;  // fit the view whole instead of filling the window
    SrcView src;
    std::optional<std::vector<PlanKey>> keys;  // none and empty both mean a still view
    std::optional<PlanBroll> broll;

    bool operator==(const PlanWindow&) const = default;
};

struct PlanSegment {
    std::int64_t src_start_ms = 0;
    std::int64_t src_end_ms = 0;
    std::vector<PlanWindow> windows;

    bool operator==(const PlanSegment&) const = default;
};

struct RenderPlan {
    std::string ratio;  // "W:H"
    std::vector<PlanSegment> segments;
    std::vector<PlanFx> color_fx;
    std::vector<PlanText> texts;
    std::optional<PlanCaption> caption;
    std::optional<PlanCensor> censor;
    std::vector<PlanMusic> music;
    std::vector<VolumePoint> voice_volume;  // times on the output timeline
    std::vector<PlanWatermark> watermarks;

    bool operator==(const RenderPlan&) const = default;
};

// The plan as compact JSON text for keeping (the clip row). Unlike
// json::write, which writes a number that is not finite as null, this refuses
// (Error::Json naming the value) a plan whose text would not read back as a
// plan; a non-finite "aspect" is the one such value that is kept, as none.
Expected<std::string, Error> write_storable(const RenderPlan& plan);

}  // namespace vorlane::domain::plan

namespace vorlane::json {

template <>
struct Enum<domain::plan::Ease> {
    using E = domain::plan::Ease;
    static constexpr std::pair<E, std::string_view> values[] = {{E::None, "none"},
                                                                {E::Linear, "linear"},
                                                                {E::EaseIn, "ease-in"},
                                                                {E::EaseOut, "ease-out"},
                                                                {E::EaseInOut, "ease-in-out"}};
};

template <>
struct Enum<domain::plan::BrollMedia> {
    using E = domain::plan::BrollMedia;
    static constexpr std::pair<E, std::string_view> values[] = {{E::Footage, "footage"},
                                                                {E::Image, "image"}};
};

template <>
struct Record<domain::plan::NormRect> {
    using S = domain::plan::NormRect;
    static constexpr std::string_view name = "NormRect";
    static constexpr auto fields = std::make_tuple(field("x", &S::x), field("y", &S::y),
                                                   field("w", &S::w), field("h", &S::h));
};

template <>
struct Record<domain::plan::Dims> {
    using S = domain::plan::Dims;
    static constexpr std::string_view name = "Dims";
    static constexpr auto fields = std::make_tuple(field("w", &S::w), field("h", &S::h));
};

template <>
struct Record<domain::plan::SrcView> {
    using S = domain::plan::SrcView;
    static constexpr std::string_view name = "SrcView";
    static constexpr auto fields = std::make_tuple(field("cx", &S::cx), field("cy", &S::cy),
                                                   field("zoom", &S::zoom),
                                                   field("aspect", &S::aspect));
};

template <>
struct Record<domain::plan::PlanKey> {
    using S = domain::plan::PlanKey;
    static constexpr std::string_view name = "PlanKey";
    static constexpr auto fields = std::make_tuple(field("t_ms", &S::t_ms), field("view", &S::view),
                                                   field("ease", &S::ease));
};

template <>
struct Record<domain::plan::PlanBroll> {
    using S = domain::plan::PlanBroll;
    static constexpr std::string_view name = "PlanBroll";
    static constexpr auto fields = std::make_tuple(
        field("asset_id", &S::asset_id), field("media", &S::media), field("dims", &S::dims),
        field("src_start_ms", &S::src_start_ms), field("src_end_ms", &S::src_end_ms),
        field("view", &S::view), field("keys", &S::keys), field("muted", &S::muted, defaulted),
        field("volume", &S::volume, defaulted));
};

template <>
struct Record<domain::plan::PlanWindow> {
    using S = domain::plan::PlanWindow;
    static constexpr std::string_view name = "PlanWindow";
    static constexpr auto fields = std::make_tuple(
        field("frame", &S::frame), field("facecam", &S::facecam, defaulted),
        field("contain", &S::contain, defaulted), field("src", &S::src), field("keys", &S::keys),
        field("broll", &S::broll));
};

template <>
struct Record<domain::plan::PlanSegment> {
    using S = domain::plan::PlanSegment;
    static constexpr std::string_view name = "PlanSegment";
    static constexpr auto fields = std::make_tuple(field("src_start_ms", &S::src_start_ms),
                                                   field("src_end_ms", &S::src_end_ms),
                                                   field("windows", &S::windows));
};

template <>
struct Record<domain::plan::RenderPlan> {
    using S = domain::plan::RenderPlan;
    static constexpr std::string_view name = "RenderPlan";
    static constexpr auto fields = std::make_tuple(
        field("ratio", &S::ratio), field("segments", &S::segments), field("color_fx", &S::color_fx),
        field("texts", &S::texts), field("caption", &S::caption), field("censor", &S::censor),
        field("music", &S::music), field("voice_volume", &S::voice_volume, defaulted),
        field("watermarks", &S::watermarks, defaulted));
};

}  // namespace vorlane::json
