/*
 * Turns caption pages into one ASS document. caption_document computes shared metrics and style
 * rows once, then for each page cleans and measures the words, wraps them into lines, and writes
 * one event per line for every stretch of time in which the active word stays the same. Word
 * positions are calculated here rather than left to the renderer, because the active box is a
 * separate drawing that must land behind its word. The measured widths, the gap and the separator
 * therefore have to describe the same layout. The line and block box helpers are also used for
 * text overlays.
 */
#include "pipeline/captions/emit.h"

#include "base/saturate.h"
#include "pipeline/captions/primitives.h"
#include "base/text.h"
#include "pipeline/captions/text_clean.h"

#include <algorithm>

namespace vorlane::pipeline::captions::emit {
namespace {

using primitives::round_px;

// Lines are this many ems apart.
constexpr double kLinePitch = 1.15;
// Caption lines may use this share of the output width.
constexpr double kMaxLineShare = 0.88;
// The last word of a page stays active this long after it ends.
constexpr std::int64_t kLastWordTailMs = 150;

// Higher ASS layers are drawn over lower ones: the active box covers the block box, and the words
// cover both.
constexpr std::uint8_t kBoxLayer = 0;
constexpr std::uint8_t kActiveBoxLayer = 2;
constexpr std::uint8_t kCaptionLayer = 3;

std::string box_text(std::string_view rotation, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b,
                     std::int64_t radius) {
    // Anchoring the drawing's top left at (0,0) lets the path use absolute output coordinates. The
    // rotation must come before \p1 closes the override block, and \p0 ends drawing mode.
    std::string text = "{\\an7\\pos(0,0)";
    text += rotation;
    text += "\\p1}";
    text += primitives::rounded_box_path(l, t, r, b, radius);
    text += "{\\p0}";
    return text;
}

// The width of a text drawn with letter spacing between its characters.
double spaced_width(const TextMetrics& m, std::string_view text) {
    // Spacing lies between characters, so five characters at 2 px add 8 px. The zero test keeps
    // the unsigned subtraction from wrapping on empty text.
    const std::size_t chars = text::char_count(text);
    return m.size_px * m.font.advance(text) + m.spacing_px * static_cast<double>(chars > 0 ? chars - 1 : 0);
}

}  // namespace

std::int64_t line_centre(std::int64_t y_px, double size_px, std::size_t n, std::size_t i) {
    // Half the block height is taken off, then half a pitch is added to reach the middle of a
    // line. At size 40 the pitch is 46, so two lines around y 1000 sit at 977 and 1023; a single
    // line stays at y.
    const double pitch = kLinePitch * size_px;
    return round_px(static_cast<double>(y_px) - pitch * static_cast<double>(n) / 2.0 +
                    pitch * (static_cast<double>(i) + 0.5));
}

std::string event_prefix(const domain::TextStyle& style, const TextMetrics& metrics, std::int64_t x, std::int64_t y,
                         style::Point origin) {
    return "{\\q2\\an5\\pos(" + std::to_string(x) + "," + std::to_string(y) + ")" +
           style::event_prefix_tags(style, metrics, origin) + "}";
}

void block_box_event(std::string& doc, std::string_view style_name, const std::vector<std::string>& lines,
                     const domain::TextStyle& style, const TextMetrics& m, std::int64_t x, std::int64_t y,
                     std::int64_t start_ms, std::int64_t end_ms) {
    if (!style.box) return;
    const domain::TextBox& box = *style.box;
    double widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, spaced_width(m, line));
    // Padding is in ems and the height uses the same pitch as line_centre. At size 40, two lines
    // with the widest at 300 px and paddings 0.5 and 0.25 give half sizes of 170 and 56.
    const double hw = widest / 2.0 + box.pad_x * m.size_px;
    const double hh = static_cast<double>(lines.size()) * kLinePitch * m.size_px / 2.0 + box.pad_y * m.size_px;
    const double cx = static_cast<double>(x);
    const double cy = static_cast<double>(y);
    const std::string text = box_text(style::rotation_tags(style, {x, y}), round_px(cx - hw), round_px(cy - hh),
                                      round_px(cx + hw), round_px(cy + hh), round_px(box.radius * m.size_px));
    primitives::push_event(doc, kBoxLayer, style_name, start_ms, end_ms, "", text);
}

std::optional<std::string> caption_document(const std::vector<CaptionPage>& all_pages,
                                            const domain::CaptionStyle& style, const CaptionPlacement& placement,
                                            std::string_view font_name,
                                            const std::optional<std::vector<std::uint8_t>>& font_bytes,
                                            std::uint32_t width, std::uint32_t height) {
    // Pointers into the caller's pages avoid copying. From here on each page has at least one word
    // and a positive duration, which the wrapping and timing below rely on.
    std::vector<const CaptionPage*> pages;
    for (const CaptionPage& page : all_pages)
        if (!page.words.empty() && page.end_ms > page.start_ms) pages.push_back(&page);
    if (pages.empty()) return std::nullopt;

    const domain::TextStyle& base = style.base;
    const TextMetrics m =
        text_metrics(metrics::FontMetrics::parse(font_bytes), base, placement.size, width, height);
    const std::int64_t x_px = round_px(placement.x * width);
    const std::int64_t y_px = round_px(placement.y * height);
    // All lines rotate around the block centre instead of their own, so a block of several lines
    // turns as one piece.
    const style::Point anchor{x_px, y_px};

    const domain::TextBox* active_box = style.active && style.active->box ? &*style.active->box : nullptr;
    // Extra room between words, as wide as the active box's side padding. It is rounded once, so
    // that the separator's tag and the gap use the same number.
    const std::int64_t g0 = active_box ? round_px(active_box->pad_x * m.size_px) : 0;
    // The wider spacing applies to the space character alone and is set back before the next word.
    // When the padding rounds to zero a plain space is enough.
    const std::string separator = g0 > 0 ? "{\\fsp" + primitives::fixed2(static_cast<double>(g0)) + "} {\\fsp" +
                                               primitives::fixed2(m.spacing_px) + "}"
                                         : " ";
    // Distance counted from the end of one word to the start of the next, for wrapping and for
    // placing the active box. With g0 8, a 10 px space and 2 px spacing it is 20; a change to the
    // separator needs a matching change here.
    const double gap = static_cast<double>(g0) + m.size_px * m.font.advance(" ") + m.spacing_px;
    const double max_line_px = kMaxLineShare * width;
    const auto [on, off] = style::active_overrides(style, m);

    std::string doc = primitives::header(width, height);
    doc += style::style_row("Cap", font_name, base, m);
    if (base.box) doc += style::box_style_row("Blk", font_name, *base.box, m);
    if (active_box) doc += style::box_style_row("CapBox", font_name, *active_box, m);
    doc += primitives::kEventsHeader;

    for (const CaptionPage* page : pages) {
        // words, widths and page->words share one index, so a word whose cleaned text is empty
        // still keeps its entry. Upper-casing comes before measuring because it changes the width.
        std::vector<std::string> words;
        std::vector<double> widths;
        for (const CaptionWord& word : page->words) {
            std::string t = event_text(word.text);
            if (base.uppercase) t = to_upper(t);
            widths.push_back(spaced_width(m, t));
            words.push_back(std::move(t));
        }

        std::vector<CapLine> lines;
        std::vector<std::size_t> line_of(words.size(), 0);
        for (std::size_t k = 0; k < words.size(); ++k) {
            // Greedy wrapping: at width 1080 the limit is 950.4, so with a gap of 20, words of 500
            // and 400 px share a line of 920 and a following 300 px word starts a new one. A word
            // wider than the limit gets its own line and is not split.
            if (!lines.empty() && lines.back().width_px + gap + widths[k] <= max_line_px) {
                lines.back().words.push_back(k);
                lines.back().width_px += gap + widths[k];
            } else {
                lines.push_back(CapLine{{k}, widths[k]});
            }
            line_of[k] = lines.size() - 1;
        }
        std::vector<std::int64_t> centres;
        for (std::size_t i = 0; i < lines.size(); ++i) centres.push_back(line_centre(y_px, m.size_px, lines.size(), i));

        if (base.box) {
            std::vector<std::string> plain_lines;
            for (const CapLine& line : lines) {
                std::string joined;
                for (std::size_t n = 0; n < line.words.size(); ++n) {
                    if (n > 0) joined += ' ';
                    joined += words[line.words[n]];
                }
                plain_lines.push_back(std::move(joined));
            }
            // Written once for the whole page, while the text events below are repeated for each
            // active word.
            block_box_event(doc, "Blk", plain_lines, base, m, x_px, y_px, page->start_ms, page->end_ms);
        }

        // One event per line over [start, end), with word `active` (if any)
        // in the active look.
        auto line_events = [&](std::int64_t start, std::int64_t end, std::optional<std::size_t> active) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::string body;
                for (std::size_t n = 0; n < lines[i].words.size(); ++n) {
                    const std::size_t k = lines[i].words[n];
                    if (n > 0) body += separator;
                    if (active == k) {
                        body += on;
                        body += words[k];
                        body += off;
                    } else {
                        body += words[k];
                    }
                }
                primitives::push_event(doc, kCaptionLayer, "Cap", start, end,
                                       event_prefix(base, m, x_px, centres[i], anchor), body);
            }
        };

        if (!style.active) {
            line_events(page->start_ms, page->end_ms, std::nullopt);
            continue;
        }

        std::int64_t cursor = page->start_ms;
        for (std::size_t k = 0; k < words.size(); ++k) {
            const CaptionWord& word = page->words[k];
            const std::int64_t start = std::max(word.start_ms, page->start_ms);
            // A word stays active until the next one starts, which bridges pauses. On a page from
            // 1000 to 3000 with words starting at 1000 and 1600, the last ending at 2400, the
            // ranges are 1000 to 1600 and 1600 to 2550.
            const std::int64_t end = k + 1 < words.size()
                                         ? std::max(page->words[k + 1].start_ms, page->start_ms)
                                         : std::min(page->end_ms, sat::add(word.end_ms, kLastWordTailMs));
            // Words that share a start time, or that both start before the page, leave an empty
            // range; the later word takes over.
            if (end <= start) continue;
            if (active_box) {
                const CapLine& line = lines[line_of[k]];
                // Starts at the left edge of the centred line and steps over the earlier words. A
                // 920 px line centred on 540 begins at 80, so after a 500 px word and a gap of 20
                // the next begins at 600.
                double x0 = static_cast<double>(x_px) - line.width_px / 2.0;
                for (std::size_t before : line.words) {
                    if (before == k) break;
                    x0 += widths[before] + gap;
                }
                // The event is centred on ascent plus descent, which puts the baseline half their
                // difference below the centre: 12 px at size 40 with 0.9 and 0.3. The box then
                // spans from cap height to baseline, plus padding.
                const double baseline =
                    static_cast<double>(centres[line_of[k]]) + (m.font.ascent - m.font.descent) * m.size_px / 2.0;
                const double pad_x = active_box->pad_x * m.size_px;
                const double pad_y = active_box->pad_y * m.size_px;
                const std::string text =
                    box_text("", round_px(x0 - pad_x), round_px(baseline - m.size_px * (m.font.cap_height + active_box->pad_y)),
                             round_px(x0 + widths[k] + pad_x), round_px(baseline + pad_y),
                             round_px(active_box->radius * m.size_px));
                primitives::push_event(doc, kActiveBoxLayer, "CapBox", start, end, "", text);
            }
            line_events(start, end, k);
            cursor = end;
        }
        // Shows the page without an active word for the time left after the last one, or for its
        // full length if every word was skipped.
        if (cursor < page->end_ms) line_events(cursor, page->end_ms, std::nullopt);
    }
    return doc;
}

}  // namespace vorlane::pipeline::captions::emit
