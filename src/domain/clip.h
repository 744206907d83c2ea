#pragma once
// A clip from the language model's proposal to the stored, rendered clip:
// candidates (candidates.json), edit plans (editplan.json), the edit decisions
// and kept spans of a clip row, the stored clip and the editor's draft.

#include "domain/pipeline_config.h"
#include "json/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain {

// A span of whole milliseconds.
struct TimeRange {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool operator==(const TimeRange&) const = default;
};

struct ClipCandidate {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string title;
    std::string reason;
    bool operator==(const ClipCandidate&) const = default;
};

struct BrollInsert {
    std::string asset_id;
    std::int64_t at_ms = 0;
    std::int64_t duration_ms = 0;
    bool operator==(const BrollInsert&) const = default;
};

// Every member has a default, so "{}" is a complete value.
struct EditDecisions {
    std::optional<std::string> music_asset_id;
    std::string color_effect;
    bool sfx = false;
    std::vector<BrollInsert> broll;
    std::vector<std::int64_t> emphasis_ms;
    bool operator==(const EditDecisions&) const = default;
};

struct EditedClip {
    std::vector<TimeRange> segments;  // in play order
    std::string title;
    std::string reason;
    EditDecisions decisions;
    bool operator==(const EditedClip&) const = default;
};

// A stored clip (written only). "start_ms" and "end_ms" are not members: the
// writer takes them from the first and last segment (0 without segments).
struct Clip {
    std::string id;
    std::string video_id;
    std::string job_id;
    std::string title;
    std::string description;
    std::optional<std::string> hook;
    float score = 0;
    std::vector<TimeRange> segments;
    EditDecisions edit;
    std::string status = "detected";  // "detected", "editing", "rendered", "exported"
    std::optional<std::string> output_path;
    std::optional<Quality> quality;   // what the render was made from; none means hd
    bool operator==(const Clip&) const = default;
};

std::int64_t clip_start_ms(const Clip& clip);
std::int64_t clip_end_ms(const Clip& clip);

// The editor's saved draft; the draft itself is the page's, never interpreted.
struct ClipDraft {
    std::string clip_id;
    nlohmann::json draft;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ClipDraft&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::TimeRange> {
    static constexpr std::string_view name = "TimeRange";
    static constexpr auto fields = std::make_tuple(field("start_ms", &domain::TimeRange::start_ms),
                                                   field("end_ms", &domain::TimeRange::end_ms));
};

template <>
struct Record<domain::ClipCandidate> {
    using S = domain::ClipCandidate;
    static constexpr std::string_view name = "ClipCandidate";
    static constexpr auto fields = std::make_tuple(field("start_ms", &S::start_ms), field("end_ms", &S::end_ms),
                                                   field("title", &S::title), field("reason", &S::reason));
};

template <>
struct Record<domain::BrollInsert> {
    using S = domain::BrollInsert;
    static constexpr std::string_view name = "BrollInsert";
    static constexpr auto fields = std::make_tuple(field("asset_id", &S::asset_id), field("at_ms", &S::at_ms),
                                                   field("duration_ms", &S::duration_ms));
};

template <>
struct Record<domain::EditDecisions> {
    using S = domain::EditDecisions;
    static constexpr std::string_view name = "EditDecisions";
    static constexpr auto fields = std::make_tuple(
        field("music_asset_id", &S::music_asset_id, defaulted), field("color_effect", &S::color_effect, defaulted),
        field("sfx", &S::sfx, defaulted), field("broll", &S::broll, defaulted),
        field("emphasis_ms", &S::emphasis_ms, defaulted));
};

template <>
struct Record<domain::EditedClip> {
    using S = domain::EditedClip;
    static constexpr std::string_view name = "EditedClip";
    static constexpr auto fields = std::make_tuple(field("segments", &S::segments), field("title", &S::title),
                                                   field("reason", &S::reason), field("decisions", &S::decisions));
};

// Written only: "start_ms" and "end_ms" come from the segments.
template <>
struct Codec<domain::Clip> {
    static nlohmann::ordered_json write(const domain::Clip& clip);
};

template <>
struct Record<domain::ClipDraft> {
    using S = domain::ClipDraft;
    static constexpr std::string_view name = "ClipDraft";
    static constexpr auto fields = std::make_tuple(field("clip_id", &S::clip_id), field("draft", &S::draft),
                                                   field("created_at", &S::created_at),
                                                   field("updated_at", &S::updated_at));
};

}  // namespace vorlane::json
