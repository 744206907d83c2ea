#pragma once
// The settings a clip job can run with, checked once for "create_job" and
// "create_rerun_job" before anything is stored. A setting outside them is
// the caller's mistake: invalid input whose message names the setting by
// its place in the settings ("captions.style.base.color"); for a member of
// the caption style, which has no control on the form, it also says so in
// words: choosing a caption style again replaces it.
//
//   TRY(job_settings::check(config, raw));
//   TRY(job_settings::check_range(config.range, source_secs));
//
// What is held (the choices and bounds of the Get Clips form, which the page
// never leaves):
//   - layout: ratio "9:16", "1:1", "4:5", "16:9" or "none"; a mode of the
//     form ("static", "face", "facecam", "fit") or a layout name
//     (pipeline/plan/layout.h); quality exactly "hd" or "full_hd" as sent;
//   - model: provider "local" or "openai" (trimmed, any case); the model one
//     of that provider's catalogue entries, or empty for its default;
//   - editing_style: music "auto" or "none" (any case, trimmed; empty is
//     none); colour effect "original" or one of the colour grades;
//   - detection: clip length [shortest, longest] with shortest < longest <=
//     120 seconds; max_clips absent, null or a whole number 1..100;
//   - captions: x and y 0..1, size 10..100; the style's colours "#RRGGBB"
//     (the "#" optional), font name at most kMaxFontNameBytes, weight
//     1..1000, opacities 0..1, sizes in ems within the bounds below, rotation
//     within a turn either way;
//   - branding: x and y 0..100, size 4..40, opacity 0..100; a logo path
//     absolute, ending in .png, .jpg, .jpeg or .webp, and a regular file
//     (config::user_path::read): a pipe, a device or a folder is refused; a
//     logo that is not there passes (the render leaves out a missing logo);
//   - range: see check_range.
// Stored settings are read as leniently as before: nothing here runs on a
// read. The page brings stored settings to its form's choices and bounds
// when it loads them (page/src/getclips/form.ts), so a rerun or a loaded
// preset sends what these checks take.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/pipeline_config.h"
#include "domain/style.h"
#include "error/error.h"

namespace vorlane::commands::job_settings {

// The longest font name a style may carry: family names are short, and the
// name is looked up in every font's tables at render.
inline constexpr std::size_t kMaxFontNameBytes = 256;

// Every setting but the range. `raw` is the settings as the caller sent them
// (an object, or the positional array form): the reader hides what it reads
// leniently ("max_clips", "quality").
Result<void> check(const domain::PipelineConfig& config, const nlohmann::json& raw);

// The range [start, end] in seconds: starting at or after 0 and ending after
// its start; with a known source length (above 0), starting before its end
// and ending at most one second past it.
Result<void> check_range(const std::array<double, 2>& range, std::optional<double> source_secs);

// A caption style's members as create_job holds them, each named from `at`
// ("captions.style", "style").
Result<void> check_caption_style(const std::string& at, const domain::CaptionStyle& style);

// A caption style as the page sent it, with every colour of its text style
// and of its spoken word ("base"/"active": "color", and the "color" of
// "outline", "shadow" and "box") that reads as a CSS colour written
// "#rrggbb" (base/css_colour.h); everything else as it was.
nlohmann::json with_hex_colours(nlohmann::json style);

// The font name of a style preset's style (the page's own value, kept
// whole), checked before it is stored: in a text style ("font") or a caption
// style ("base"."font"), a text of at most kMaxFontNameBytes, or absent.
Result<void> check_font_name(const nlohmann::json& style);

}  // namespace vorlane::commands::job_settings
