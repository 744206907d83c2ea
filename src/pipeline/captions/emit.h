#pragma once
// The caption document of one clip: every line wrapped by measured width
// and placed at a fixed pixel position (renderer wrapping off), the spoken
// word drawn in the active look, optional rounded boxes behind the block
// and behind the active word.
//
//   auto doc = emit::caption_document(pages, style, {0.5, 0.82, 50}, "Anton", bytes, 1080, 1920);

#include "domain/style.h"
#include "pipeline/captions/style.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::pipeline::captions::emit {

struct CaptionWord {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool operator==(const CaptionWord&) const = default;
};

// Times on the clip's timeline.
struct CaptionPage {
    std::vector<CaptionWord> words;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool operator==(const CaptionPage&) const = default;
};

// The page words on one line, in order, and the line's width in pixels.
struct CapLine {
    std::vector<std::size_t> words;
    double width_px = 0;
};

// Where the caption block sits: its centre as fractions of the output, and
// the size setting (used up to 100).
struct CaptionPlacement {
    double x = 0.5;
    double y = 0.82;
    std::uint32_t size = 50;
};

// The override block opening a text event: renderer wrapping off, centred on
// (x, y), then the style's rotation (around `origin`) and blur.
std::string event_prefix(const domain::TextStyle& style, const TextMetrics& metrics, std::int64_t x,
                         std::int64_t y, style::Point origin);

// The vertical centre of line i of a block of n lines centred at y_px, lines
// 1.15 em apart.
std::int64_t line_centre(std::int64_t y_px, double size_px, std::size_t n, std::size_t i);

// Appends the rounded box around a block of lines centred at (x, y), on
// layer 0 in style `style_name`, rotated with the text. Nothing when the
// style has no box. Lines are given as they are drawn, words joined by one
// space.
void block_box_event(std::string& doc, std::string_view style_name, const std::vector<std::string>& lines,
                     const domain::TextStyle& style, const TextMetrics& metrics, std::int64_t x, std::int64_t y,
                     std::int64_t start_ms, std::int64_t end_ms);

// The document, or none when no page has words and a positive duration.
// Never fails: an unreadable font measures with default metrics while the
// style rows still name it.
std::optional<std::string> caption_document(const std::vector<CaptionPage>& pages,
                                            const domain::CaptionStyle& style, const CaptionPlacement& placement,
                                            std::string_view font_name,
                                            const std::optional<std::vector<std::uint8_t>>& font_bytes,
                                            std::uint32_t width, std::uint32_t height);

}  // namespace vorlane::pipeline::captions::emit
