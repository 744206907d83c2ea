#pragma once
// Everything chosen for a clip job, stored as JSON with the job row. Sections
// that may be missing from stored text take the defaults given here; three
// members are read leniently ("max_clips", the two pools, "quality").

#include "domain/style.h"
#include "json/record.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain {

// Render source quality. Any string but exactly "full_hd" reads as Hd.
enum class Quality : std::uint8_t { Hd, FullHd };

struct DetectionConfig {
    std::string genre;
    std::array<std::uint32_t, 2> clip_length{};  // [shortest, longest] seconds
    std::string prompt;
    std::optional<std::uint32_t> max_clips;      // no limit when absent
    bool operator==(const DetectionConfig&) const = default;
};

struct BrandingConfig {
    std::optional<std::string> watermark_path;  // no watermark when absent
    double x = 85;
    double y = 8;
    std::uint32_t size = 12;
    std::uint32_t opacity = 100;
    bool operator==(const BrandingConfig&) const = default;
};

struct LayoutConfig {
    std::string ratio;  // "none" turns off the people-following stages
    std::string mode;
    Quality quality = Quality::Hd;
    bool operator==(const LayoutConfig&) const = default;
};

struct EditingStyleConfig {
    bool enabled = true;
    bool sfx = false;
    std::string music = "None";
    std::string color_effect = "original";
    bool color_effect_auto = false;
    bool broll = false;
    std::string prompt;
    std::vector<std::string> music_pool;
    std::vector<std::string> broll_pool;
    bool operator==(const EditingStyleConfig&) const = default;
};

struct ModelConfig {
    std::string provider = "local";
    std::string model = "qwen3.5-9b";
    bool operator==(const ModelConfig&) const = default;
};

struct PipelineConfig {
    std::array<double, 2> range{};  // [start, end] seconds of the source
    DetectionConfig detection;
    CaptionConfig captions;
    BrandingConfig branding;
    LayoutConfig layout;
    EditingStyleConfig editing_style;
    ModelConfig model;
    bool operator==(const PipelineConfig&) const = default;
};

// Answer of the default-model commands (written only).
struct DefaultModelChoice {
    bool chosen = false;
    ModelConfig model;
    bool operator==(const DefaultModelChoice&) const = default;
};

// The lenient members, as the configuration reader reads them; neither fails
// on a well-formed value. "max_clips": a positive whole number (capped at
// 4294967295) is the limit, anything else no limit. The pools: the string
// elements of an array in their order, anything but an array the empty list.
json::ReadResult<std::optional<std::uint32_t>> read_max_clips(const json::Node& node);
json::ReadResult<std::vector<std::string>> read_lenient_ids(const json::Node& node);
std::vector<std::string> lenient_ids(const nlohmann::json& value);

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Enum<domain::Quality> {
    static constexpr std::pair<domain::Quality, std::string_view> values[] = {
        {domain::Quality::Hd, "hd"}, {domain::Quality::FullHd, "full_hd"}};
};

// A string is required; exactly "full_hd" is Full HD, every other string hd.
template <>
struct Codec<domain::Quality> {
    static ReadResult<domain::Quality> read(const Node& node);
    static nlohmann::ordered_json write(const domain::Quality& value) { return std::string(name_of(value)); }
};

template <>
struct Record<domain::DetectionConfig> {
    using S = domain::DetectionConfig;
    static constexpr std::string_view name = "DetectionConfig";
    static constexpr auto fields =
        std::make_tuple(field("genre", &S::genre), field("clip_length", &S::clip_length),
                        field("prompt", &S::prompt),
                        field("max_clips", &S::max_clips, defaulted, read_with(domain::read_max_clips)));
};

template <>
struct Record<domain::BrandingConfig> {
    using S = domain::BrandingConfig;
    static constexpr std::string_view name = "BrandingConfig";
    static constexpr auto fields = std::make_tuple(
        field("watermark_path", &S::watermark_path, defaulted), field("x", &S::x, defaulted),
        field("y", &S::y, defaulted), field("size", &S::size, defaulted), field("opacity", &S::opacity, defaulted));
};

template <>
struct Record<domain::LayoutConfig> {
    using S = domain::LayoutConfig;
    static constexpr std::string_view name = "LayoutConfig";
    static constexpr auto fields = std::make_tuple(field("ratio", &S::ratio), field("mode", &S::mode),
                                                   field("quality", &S::quality, defaulted));
};

template <>
struct Record<domain::EditingStyleConfig> {
    using S = domain::EditingStyleConfig;
    static constexpr std::string_view name = "EditingStyleConfig";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &S::enabled, defaulted), field("sfx", &S::sfx, defaulted),
        field("music", &S::music, defaulted), field("color_effect", &S::color_effect, defaulted),
        field("color_effect_auto", &S::color_effect_auto, defaulted), field("broll", &S::broll, defaulted),
        field("prompt", &S::prompt, defaulted),
        field("music_pool", &S::music_pool, defaulted, read_with(domain::read_lenient_ids)),
        field("broll_pool", &S::broll_pool, defaulted, read_with(domain::read_lenient_ids)));
};

template <>
struct Record<domain::ModelConfig> {
    static constexpr std::string_view name = "ModelConfig";
    static constexpr auto fields = std::make_tuple(field("provider", &domain::ModelConfig::provider, defaulted),
                                                   field("model", &domain::ModelConfig::model, defaulted));
};

template <>
struct Record<domain::PipelineConfig> {
    using S = domain::PipelineConfig;
    static constexpr std::string_view name = "PipelineConfig";
    static constexpr auto fields = std::make_tuple(
        field("range", &S::range), field("detection", &S::detection), field("captions", &S::captions),
        field("branding", &S::branding, defaulted), field("layout", &S::layout),
        field("editing_style", &S::editing_style, defaulted), field("model", &S::model, defaulted));
};

template <>
struct Record<domain::DefaultModelChoice> {
    static constexpr std::string_view name = "DefaultModelChoice";
    static constexpr auto fields = std::make_tuple(field("chosen", &domain::DefaultModelChoice::chosen),
                                                   field("model", &domain::DefaultModelChoice::model));
};

}  // namespace vorlane::json
