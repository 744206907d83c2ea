/*
 * Pairs each preset type with a JSON record that lists its keys, so a member without a field entry
 * does not travel through JSON. The save forms have no id or times, while the full rows carry
 * both. A configuration is read into typed sections, each through its own record, whereas a style
 * passes through as raw JSON. Entries marked defaulted may be missing from the input and then keep
 * the member's initial value.
 */
#pragma once
// Choices kept under a name: configuration presets (a pipeline configuration
// without its range), prompt presets and style presets, as rows reach the
// page and as the save commands receive them.

#include "domain/pipeline_config.h"
#include "json/record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vorlane::domain {

// The saved sections of a pipeline configuration; a "range" key in the input
// is an unknown key and is skipped.
struct PresetConfig {
    DetectionConfig detection;
    // Every key inside this section has a default of its own, so "captions": {} gives enabled
    // captions at x 0.5, y 0.82 and size 50. The section key itself has no such fallback.
    CaptionConfig captions;
    BrandingConfig branding;
    LayoutConfig layout;
    EditingStyleConfig editing_style;
    ModelConfig model;
    bool operator==(const PresetConfig&) const = default;
};

struct ConfigPreset {
    std::string id;
    std::string name;
    PresetConfig config;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ConfigPreset&) const = default;
};

struct SaveConfigPreset {
    std::string name;
    PresetConfig config;
    bool operator==(const SaveConfigPreset&) const = default;
};

enum class PromptKind : std::uint8_t { Detect, Edit };

struct PromptPreset {
    std::string id;
    // The initial value serves objects built in code. The record does not mark "kind" as
    // defaulted, so a missing key is not read as Detect.
    PromptKind kind = PromptKind::Detect;
    std::string name;
    std::string prompt_text;
    bool is_builtin = false;
    std::string created_at;
    std::string updated_at;
    bool operator==(const PromptPreset&) const = default;
};

// The style is the page's own JSON value, kept without interpretation.
struct StylePreset {
    std::string id;
    std::string name;
    // Plain text rather than an enum like PromptKind, so the record reads other strings too.
    std::string kind;  // "text" or "caption"
    // Starts as JSON null. Equality compares parsed values: the order of object keys does not
    // matter, and 1 equals 1.0.
    nlohmann::json style;
    std::string created_at;
    std::string updated_at;
    bool operator==(const StylePreset&) const = default;
};

struct SaveStylePreset {
    std::string name;
    std::string kind;
    nlohmann::json style;
    bool operator==(const SaveStylePreset&) const = default;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Record<domain::PresetConfig> {
    using S = domain::PresetConfig;
    static constexpr std::string_view name = "PresetConfig";
    // An input with just "detection", "captions" and "layout" still reads; the other three
    // sections then hold their default-constructed values.
    static constexpr auto fields = std::make_tuple(
        field("detection", &S::detection), field("captions", &S::captions),
        field("branding", &S::branding, defaulted), field("layout", &S::layout),
        field("editing_style", &S::editing_style, defaulted), field("model", &S::model, defaulted));
};

template <>
struct Record<domain::ConfigPreset> {
    using S = domain::ConfigPreset;
    static constexpr std::string_view name = "ConfigPreset";
    // The order of entries also gives the positions when a record comes as an array, so new keys
    // belong at the end.
    static constexpr auto fields =
        std::make_tuple(field("id", &S::id), field("name", &S::name), field("config", &S::config),
                        field("created_at", &S::created_at), field("updated_at", &S::updated_at));
};

template <>
struct Record<domain::SaveConfigPreset> {
    static constexpr std::string_view name = "SaveConfigPreset";
    static constexpr auto fields = std::make_tuple(field("name", &domain::SaveConfigPreset::name),
                                                   field("config", &domain::SaveConfigPreset::config));
};

template <>
struct Enum<domain::PromptKind> {
    // These spellings are the JSON form. An enumerator can be renamed freely, but changing a
    // string cuts off data that holds the old one.
    static constexpr std::pair<domain::PromptKind, std::string_view> values[] = {
        {domain::PromptKind::Detect, "detect"}, {domain::PromptKind::Edit, "edit"}};
};

template <>
struct Record<domain::PromptPreset> {
    using S = domain::PromptPreset;
    static constexpr std::string_view name = "PromptPreset";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("kind", &S::kind), field("name", &S::name), field("prompt_text", &S::prompt_text),
        field("is_builtin", &S::is_builtin), field("created_at", &S::created_at), field("updated_at", &S::updated_at));
};

template <>
struct Record<domain::StylePreset> {
    using S = domain::StylePreset;
    static constexpr std::string_view name = "StylePreset";
    static constexpr auto fields = std::make_tuple(field("id", &S::id), field("name", &S::name),
                                                   field("kind", &S::kind), field("style", &S::style),
                                                   field("created_at", &S::created_at),
                                                   field("updated_at", &S::updated_at));
};

template <>
struct Record<domain::SaveStylePreset> {
    using S = domain::SaveStylePreset;
    static constexpr std::string_view name = "SaveStylePreset";
    // The keys and member types match those in StylePreset, so a style needs no conversion between
    // the two.
    static constexpr auto fields =
        std::make_tuple(field("name", &S::name), field("kind", &S::kind), field("style", &S::style));
};

}  // namespace vorlane::json
