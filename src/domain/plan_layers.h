#pragma once
// The layers that lie over a rendered clip: colour grades, text overlays, the
// caption track, censoring, music beds and watermarks. Every time here is on
// the output clip's timeline (0 at its first frame); positions are fractions
// of the output frame, giving the centre of what is drawn. The records keep
// their values as given; the renderer skips what it cannot use.

#include "domain/style.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain::plan {

// One point of a gain envelope; "t_ms" counts on the time line that the
// owning list names, "db" is added to that sound's base gain.
struct VolumePoint {
    std::int64_t t_ms = 0;
    double db = 0;

    bool operator==(const VolumePoint&) const = default;
};

// A colour grade over a stretch of the clip.
struct PlanFx {
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;
    std::string effect;  // grade name; unknown names grade nothing

    bool operator==(const PlanFx&) const = default;
};

// A block of styled text drawn over the video.
struct PlanText {
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;
    std::string content;
    TextStyle style;
    double x = 0;
    double y = 0;
    std::uint32_t size = 0;  // 0 to 100 scale

    bool operator==(const PlanText&) const = default;
};

// One caption word; times on the output timeline.
struct PlanWord {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const PlanWord&) const = default;
};

// A group of words shown together.
struct PlanPage {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::vector<PlanWord> words;

    bool operator==(const PlanPage&) const = default;
};

// The burned-in caption track.
struct PlanCaption {
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;
    double x = 0;
    double y = 0;
    std::uint32_t size = 0;
    CaptionStyle style;
    std::vector<PlanPage> pages;

    bool operator==(const PlanCaption&) const = default;
};

// One stretch in which the clip's own sound is silenced.
struct CensorSpan {
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;

    bool operator==(const CensorSpan&) const = default;
};

struct PlanCensor {
    std::vector<CensorSpan> spans;
    std::optional<std::string> sfx_asset_id;  // played from the start of every span

    bool operator==(const PlanCensor&) const = default;
};

// A song under a stretch of the clip.
struct PlanMusic {
    std::string asset_id;
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;
    std::int64_t song_offset_ms = 0;
    std::vector<VolumePoint> volume;  // times count from tl_start_ms

    bool operator==(const PlanMusic&) const = default;
};

// A logo drawn over a stretch of the clip.
struct PlanWatermark {
    std::string path;
    std::int64_t tl_start_ms = 0;
    std::int64_t tl_end_ms = 0;
    double x = 0;
    double y = 0;
    std::uint32_t size = 0;     // percent of the output width
    std::uint32_t opacity = 0;  // percent

    bool operator==(const PlanWatermark&) const = default;
};

}  // namespace vorlane::domain::plan

namespace vorlane::json {

template <>
struct Record<domain::plan::VolumePoint> {
    using S = domain::plan::VolumePoint;
    static constexpr std::string_view name = "VolumePoint";
    static constexpr auto fields = std::make_tuple(field("t_ms", &S::t_ms), field("db", &S::db));
};

template <>
struct Record<domain::plan::PlanFx> {
    using S = domain::plan::PlanFx;
    static constexpr std::string_view name = "PlanFx";
    static constexpr auto fields = std::make_tuple(field("tl_start_ms", &S::tl_start_ms),
                                                   field("tl_end_ms", &S::tl_end_ms),
                                                   field("effect", &S::effect));
};

template <>
struct Record<domain::plan::PlanText> {
    using S = domain::plan::PlanText;
    static constexpr std::string_view name = "PlanText";
    static constexpr auto fields = std::make_tuple(
        field("tl_start_ms", &S::tl_start_ms), field("tl_end_ms", &S::tl_end_ms),
        field("content", &S::content), field("style", &S::style), field("x", &S::x),
        field("y", &S::y), field("size", &S::size));
};

template <>
struct Record<domain::plan::PlanWord> {
    using S = domain::plan::PlanWord;
    static constexpr std::string_view name = "PlanWord";
    static constexpr auto fields = std::make_tuple(field("text", &S::text),
                                                   field("start_ms", &S::start_ms),
                                                   field("end_ms", &S::end_ms));
};

template <>
struct Record<domain::plan::PlanPage> {
    using S = domain::plan::PlanPage;
    static constexpr std::string_view name = "PlanPage";
    static constexpr auto fields = std::make_tuple(field("start_ms", &S::start_ms),
                                                   field("end_ms", &S::end_ms),
                                                   field("words", &S::words));
};

template <>
struct Record<domain::plan::PlanCaption> {
    using S = domain::plan::PlanCaption;
    static constexpr std::string_view name = "PlanCaption";
    static constexpr auto fields = std::make_tuple(
        field("tl_start_ms", &S::tl_start_ms), field("tl_end_ms", &S::tl_end_ms),
        field("x", &S::x), field("y", &S::y), field("size", &S::size), field("style", &S::style),
        field("pages", &S::pages));
};

template <>
struct Record<domain::plan::CensorSpan> {
    using S = domain::plan::CensorSpan;
    static constexpr std::string_view name = "CensorSpan";
    static constexpr auto fields = std::make_tuple(field("tl_start_ms", &S::tl_start_ms),
                                                   field("tl_end_ms", &S::tl_end_ms));
};

template <>
struct Record<domain::plan::PlanCensor> {
    using S = domain::plan::PlanCensor;
    static constexpr std::string_view name = "PlanCensor";
    static constexpr auto fields = std::make_tuple(field("spans", &S::spans),
                                                   field("sfx_asset_id", &S::sfx_asset_id));
};

template <>
struct Record<domain::plan::PlanMusic> {
    using S = domain::plan::PlanMusic;
    static constexpr std::string_view name = "PlanMusic";
    static constexpr auto fields = std::make_tuple(
        field("asset_id", &S::asset_id), field("tl_start_ms", &S::tl_start_ms),
        field("tl_end_ms", &S::tl_end_ms), field("song_offset_ms", &S::song_offset_ms),
        field("volume", &S::volume, defaulted));
};

template <>
struct Record<domain::plan::PlanWatermark> {
    using S = domain::plan::PlanWatermark;
    static constexpr std::string_view name = "PlanWatermark";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("tl_start_ms", &S::tl_start_ms),
        field("tl_end_ms", &S::tl_end_ms), field("x", &S::x), field("y", &S::y),
        field("size", &S::size), field("opacity", &S::opacity));
};

}  // namespace vorlane::json
