// The ASS caption document and its writers: colours, times, style rows,
// override tags, rounded boxes, active-word spans, and text from outside
// that must not change the document's structure.

#include "pipeline/captions/emit.h"
#include "pipeline/captions/export.h"
#include "pipeline/captions/primitives.h"
#include "pipeline/captions/style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::pipeline::captions {
namespace {

using domain::CaptionActive;
using domain::CaptionStyle;
using domain::TextBox;
using domain::TextOutline;
using domain::TextStyle;
using emit::CaptionPage;
using emit::CaptionWord;

// Empty pieces are kept, also at the end, so n separators give n + 1 pieces: "a\n" becomes "a" and
// "". The field counts in the structure test depend on this.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// The fields the tests look at. The margins, name and effect between the style and the text are
// read and dropped.
struct Event {
    std::string layer, start, end, style, text;
};

// The events of a document, split into fields the way a renderer does: nine
// commas, then the text.
std::vector<Event> events_of(const std::string& doc) {
    std::vector<Event> out;
    for (const std::string& line : split(doc, '\n')) {
        // rfind with position 0 matches at the start of the line alone, so the same word inside a
        // caption does not count as an event.
        if (line.rfind("Dialogue: ", 0) != 0) continue;
        std::vector<std::string> fields;
        // Ten is the length of "Dialogue: ", so the first field is the bare layer number.
        std::size_t pos = 10;
        for (int i = 0; i < 9; ++i) {
            const std::size_t comma = line.find(',', pos);
            EXPECT_NE(comma, std::string::npos) << line;
            // A failed EXPECT does not leave the function, so a line with too few fields ends the
            // parsing here, before npos could be used as a position.
            if (comma == std::string::npos) return out;
            fields.push_back(line.substr(pos, comma - pos));
            pos = comma + 1;
        }
        // Everything after the ninth comma is text, further commas included.
        out.push_back(Event{fields[0], fields[1], fields[2], fields[3], line.substr(pos)});
    }
    return out;
}

// The style rows go between this header and kEvents, so a test can build a full document from
// three parts. PlayResX and PlayResY equal the frame size, which lets coordinates in the events be
// read as pixels.
const std::string kHeader1080x1920 =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nScaledBorderAndShadow: yes\n"
    "WrapStyle: 0\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
const std::string kEvents =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Traced by hand: x is 0.5 × 1080 = 540, and y is 0.82 × 1920 = 1574.4, written as 1574. Outline
// and shadow are 0.06 and 0.03 of the 108 px size. The first word stays highlighted until the
// second starts at 600 ms, not until its own end at 500. The second would run to 1100 + 150 = 1250
// ms and is cut at the page end, 1200.
TEST(CaptionDocument, WorkedExample) {
    const std::vector<CaptionPage> pages{{{{"hello", 0, 500}, {"world", 600, 1100}}, 0, 1200}};
    const auto doc = emit::caption_document(pages, domain::default_caption_style(), {0.5, 0.82, 50}, "Anton",
                                            std::nullopt, 1080, 1920);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc,
              kHeader1080x1920 +
                  "Style: Cap,Anton,108,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,1.08,0,1,"
                  "6.48,3.24,5,0,0,0,1\n" +
                  kEvents +
                  "Dialogue: 3,0:00:00.00,0:00:00.60,Cap,,0,0,0,,{\\q2\\an5\\pos(540,1574)}"
                  "{\\1c&H0AD6FF&}HELLO{\\1c&HFFFFFF&} WORLD\n"
                  "Dialogue: 3,0:00:00.60,0:00:01.20,Cap,,0,0,0,,{\\q2\\an5\\pos(540,1574)}"
                  "HELLO {\\1c&H0AD6FF&}WORLD{\\1c&HFFFFFF&}\n");
}

TEST(CaptionDocument, ColoursAndTimes) {
    using primitives::ass_time;
    using primitives::color_tag;
    using primitives::style_color_alpha;
    // ASS stores colours as blue, green, red, so ffd60a turns into 0AD6FF. The two digits in front
    // are transparency, the reverse of opacity: opacity 1 gives 00, 0 gives FF and 0.5 gives 80.
    // Opacities outside 0 to 1 are clamped, as the values 7 and -1 show.
    EXPECT_EQ(style_color_alpha("#ffd60a", 1), "&H000AD6FF");
    EXPECT_EQ(style_color_alpha("#ffd60a", 0.5), "&H800AD6FF");
    EXPECT_EQ(style_color_alpha("ffd60a", 1), "&H000AD6FF");
    EXPECT_EQ(style_color_alpha("#FFD60A", 0), "&HFF0AD6FF");
    EXPECT_EQ(style_color_alpha("#ffd60a", 7), "&H000AD6FF");
    EXPECT_EQ(style_color_alpha("#ffd60a", -1), "&HFF0AD6FF");
    // A colour a style stored in another CSS form is drawn as that colour.
    EXPECT_EQ(style_color_alpha("rgb(255, 214, 10)", 1), "&H000AD6FF");
    // In the four-digit form each digit is doubled, F D 0 to FFDD00. Its own alpha digit A has no
    // effect, and the transparency comes from the argument.
    EXPECT_EQ(style_color_alpha("#FD0A", 1), "&H0000DDFF");
    EXPECT_EQ(style_color_alpha("hsl(60, 100%, 50%)", 1), "&H0000FFFF");
    EXPECT_EQ(color_tag(" Red "), "&H0000FF&");
    // Text that is no colour falls back to white, so a bad style value still gives a readable
    // caption and a valid style row.
    for (const char* bad : {"", "#ffd60", "#ffd60a0", "#gg0000", "banana", "##ffd60a"})
        EXPECT_EQ(style_color_alpha(bad, 1), "&H00FFFFFF") << bad;
    EXPECT_EQ(color_tag("#0a0b0c"), "&H0C0B0A&");
    EXPECT_EQ(color_tag("nonsense"), "&HFFFFFF&");

    // Times have hundredths of a second and are cut, not rounded: 83,456 ms is 1 min 23.45 s.
    // Rounding up could turn 59,999 ms into a sixtieth second. Negative times become zero, and the
    // hours may grow beyond two digits.
    EXPECT_EQ(ass_time(83'456), "0:01:23.45");
    EXPECT_EQ(ass_time(0), "0:00:00.00");
    EXPECT_EQ(ass_time(-5), "0:00:00.00");
    EXPECT_EQ(ass_time(9), "0:00:00.00");
    EXPECT_EQ(ass_time(12 * 3'600'000 + 59 * 60'000 + 59'999), "12:59:59.99");
    EXPECT_EQ(ass_time(100 * 3'600'000LL), "100:00:00.00");
}

// The font size handed to the renderer covers ascent plus descent, so it differs from the em size:
// 108 × 1.2 = 129.6, rounded to 130. The letter spacing is a share of the em size, 0.02 × 108 =
// 2.16.
TEST(CaptionDocument, SizesFollowTheShorterSide) {
    metrics::FontMetrics tall;  // ascent + descent = 1.2 em
    tall.ascent = 0.9;
    tall.descent = 0.3;
    const TextStyle style{.tracking = 0.02};
    const TextMetrics portrait = text_metrics(tall, style, 50, 1080, 1920);
    EXPECT_DOUBLE_EQ(portrait.size_px, 108);
    EXPECT_EQ(portrait.font_size, 130);
    EXPECT_DOUBLE_EQ(portrait.spacing_px, 2.16);
    // With the frame turned to 1920 by 1080 the size drops to 108 × 1080 / 1920 = 60.75.
    EXPECT_DOUBLE_EQ(text_metrics(tall, style, 50, 1920, 1080).size_px, 60.75);
    // The size setting stops at 100, so 150 gives the same result.
    EXPECT_DOUBLE_EQ(text_metrics(tall, style, 150, 1080, 1920).size_px,
                     text_metrics(tall, style, 100, 1080, 1920).size_px);
    EXPECT_DOUBLE_EQ(text_metrics(tall, style, 30, 1080, 1920).size_px, 90.72);
    EXPECT_EQ(text_metrics(tall, TextStyle{}, 30, 1080, 1920).spacing_px, 0);
}

TEST(CaptionDocument, StyleRowsAndTags) {
    // Default font metrics add nothing to the size, so the font size in the rows below is the
    // plain 108.
    const TextMetrics m = text_metrics({}, TextStyle{}, 50, 1080, 1920);  // 108 px
    const TextStyle plain{.color = "#102030", .fill_opacity = 0.5};
    EXPECT_EQ(style::style_row("T0", "Font", plain, m),
              "Style: T0,Font,108,&H80302010,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0.00,0,1,0.00,0.00,5,"
              "0,0,0,1\n");
    // Opacity 0.6 leaves 0.4 × 255 = 102, which is hex 66. Boxes use alignment 7, the top left
    // corner, because their outlines are drawn in frame coordinates from position (0,0). Text rows
    // use 5, the centre.
    EXPECT_EQ(style::box_style_row("B0", "Font", TextBox{.color = "#000000", .opacity = 0.6}, m),
              "Style: B0,Font,108,&H66000000,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n");

    // ASS turns anticlockwise for positive angles, so the sign of the rotation is flipped. The
    // blur is 0.05 × 108 = 5.4.
    const TextStyle turned{.blur = 0.05, .rotation = 5};
    EXPECT_EQ(style::event_prefix_tags(turned, m, style::Point{540, 1574}), "\\org(540,1574)\\frz-5.00\\blur5.4");
    EXPECT_EQ(style::event_prefix_tags(turned, m, std::nullopt), "\\frz-5.00\\blur5.4");
    // A rotation this small counts as none. The turning point is then left out as well, since it
    // would have no effect.
    EXPECT_EQ(style::event_prefix_tags(TextStyle{.blur = 0, .rotation = 0.0000005}, m, style::Point{}), "");
    EXPECT_EQ(emit::event_prefix(TextStyle{.rotation = -2.5}, m, 10, 20, {1, 2}),
              "{\\q2\\an5\\pos(10,20)\\org(1,2)\\frz2.50}");
}

// Each pair wraps the active word: the first string switches its look on, and the second restores
// the base so that the following words are not affected. Values equal to the base give no tag,
// which keeps the two strings in balance.
TEST(CaptionDocument, ActiveOverrides) {
    const TextMetrics m = text_metrics({}, TextStyle{}, 50, 1080, 1920);  // 108 px, font size 108
    struct Case {
        std::string name;
        CaptionStyle style;
        std::string on, off;
    };
    // The base outline is 0.06 × 108 = 6.48 px wide. The cases compare against it: an active
    // outline of 0.1 gives 10.80, while one of 0.06 changes the colour alone.
    const TextStyle base{.color = "#ffffff", .outline = TextOutline{0.06, "#000000"}};
    const std::vector<Case> cases = {
        {"no active look", {base, std::nullopt}, "", ""},
        {"colour", {base, CaptionActive{.color = "#ffd60a"}}, "{\\1c&H0AD6FF&}", "{\\1c&HFFFFFF&}"},
        {"outline of the same width",
         {base, CaptionActive{.outline = TextOutline{0.06, "#ff0000"}}},
         "{\\3c&H0000FF&}",
         "{\\3c&H000000&}"},
        {"wider outline",
         {base, CaptionActive{.outline = TextOutline{0.1, "#ff0000"}}},
         "{\\3c&H0000FF&\\bord10.80}",
         "{\\bord6.48\\3c&H000000&}"},
        {"outline over a base without one",
         {TextStyle{.color = "#ffffff"}, CaptionActive{.outline = TextOutline{0.1, "#00ff00"}}},
         "{\\3c&H00FF00&\\bord10.80}",
         "{\\bord0.00\\3c&H000000&}"},
        {"size", {base, CaptionActive{.size_scale = 1.25}}, "{\\fs135}", "{\\fs108}"},
        {"size scale 1 changes nothing", {base, CaptionActive{.size_scale = 1.0}}, "", ""},
        {"box only: no tags", {base, CaptionActive{.box = TextBox{}}}, "", ""},
        {"all",
         {base, CaptionActive{.color = "#000000", .outline = TextOutline{0.06, "#ffffff"}, .size_scale = 1.1}},
         "{\\1c&H000000&\\3c&HFFFFFF&\\fs118.80000000000001}",
         "{\\1c&HFFFFFF&\\3c&H000000&\\fs108}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes are written without rounding, which is why 108 × 1.1 appears as
        // 118.80000000000001. Changing the number format would break that case.
        const auto [on, off] = style::active_overrides(c.style, m);
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(off, c.off);
    }
}

// The path starts after the top left corner and runs clockwise, a line and then a curve for each
// corner. The curve handles lie 6 px from the end of each straight edge: 90 + 6 = 96 along the top
// and 10 - 6 = 4 down the right side.
TEST(CaptionDocument, RoundedBoxPath) {
    // k = round(10 x 0.5523) = 6.
    EXPECT_EQ(primitives::rounded_box_path(0, 0, 100, 50, 10),
              "m 10 0 l 90 0 b 96 0 100 4 100 10 l 100 40 b 100 46 96 50 90 50 l 10 50 b 4 50 0 46 0 40 "
              "l 0 10 b 0 4 4 0 10 0");
}

// Default metrics: every character 0.58 em, a space 0.28 em.
CaptionPage three_words(std::int64_t page_end) {
    // The gaps between the words are deliberate: they show that a highlight lasts until the next
    // word starts. The page end is a parameter because it decides whether a tail is left.
    return CaptionPage{{{"one", 0, 400}, {"two", 500, 900}, {"six", 1000, 1400}}, 0, page_end};
}

TEST(CaptionDocument, ActiveSpansAndTail) {
    CaptionStyle style = domain::default_caption_style();
    auto events = events_of(*emit::caption_document({three_words(2000)}, style, {}, "F", std::nullopt, 1080, 1920));
    ASSERT_EQ(events.size(), 4u);
    // The last word ends at 1400 ms and stays highlighted for 150 ms more, until 1550. The rest of
    // the page up to 2000 shows the line without a highlight.
    const std::vector<std::pair<std::string, std::string>> spans = {{"0:00:00.00", "0:00:00.50"},
                                                                    {"0:00:00.50", "0:00:01.00"},
                                                                    {"0:00:01.00", "0:00:01.55"},
                                                                    {"0:00:01.55", "0:00:02.00"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].start, spans[i].first);
        EXPECT_EQ(events[i].end, spans[i].second);
    }
    EXPECT_EQ(events[3].text, "{\\q2\\an5\\pos(540,1574)}ONE TWO SIX");

    // The page ends before the last word's tail: no tail event.
    events = events_of(*emit::caption_document({three_words(1500)}, style, {}, "F", std::nullopt, 1080, 1920));
    ASSERT_EQ(events.size(), 3u);
    // 1400 + 150 would pass the page end, so the last highlight is cut at 1500 ms and no time
    // remains for a plain line.
    EXPECT_EQ(events[2].end, "0:00:01.50");

    // Without an active look: one event per line over the whole page.
    style.active.reset();
    events = events_of(*emit::caption_document({three_words(2000)}, style, {}, "F", std::nullopt, 1080, 1920));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start, "0:00:00.00");
    EXPECT_EQ(events[0].end, "0:00:02.00");

    // A word whose successor starts with it is never drawn active.
    style = domain::default_caption_style();
    // Both words start at 500 ms, so the span of the first is empty and gives no event. The second
    // is highlighted until 700 + 150 = 850 ms, then the plain line follows.
    const CaptionPage same{{{"a", 500, 600}, {"b", 500, 700}}, 0, 1000};
    events = events_of(*emit::caption_document({same}, style, {}, "F", std::nullopt, 1080, 1920));
    ASSERT_EQ(events.size(), 2u);
    // Nothing is shown between the page start at 0 and the first word at 500 ms when the style has
    // an active look.
    EXPECT_EQ(events[0].start, "0:00:00.50");
    EXPECT_EQ(events[0].text, "{\\q2\\an5\\pos(540,1574)}A {\\1c&H0AD6FF&}B{\\1c&HFFFFFF&}");
    EXPECT_EQ(events[1].start, "0:00:00.85");

    // Pages without words or duration are left out; none left, no document.
    EXPECT_FALSE(emit::caption_document({CaptionPage{{}, 0, 1000}, CaptionPage{{{"a", 0, 10}}, 500, 500}}, style,
                                        {}, "F", std::nullopt, 1080, 1920));
}

TEST(CaptionDocument, LinesWrapAtTheMeasuredWidth) {
    CaptionStyle style = domain::default_caption_style();
    style.active.reset();
    // Each 8-letter word: 108 x 8 x 0.58 + 1.08 x 7 = 508.68 px; two with the
    // gap exceed 0.88 x 1080 = 950.4 px, so every word gets its own line.
    const CaptionPage page{{{"abcdefgh", 0, 100}, {"abcdefgh", 100, 200}, {"ab", 200, 300}}, 0, 300};
    const auto events = events_of(*emit::caption_document({page}, style, {}, "F", std::nullopt, 1080, 1920));
    ASSERT_EQ(events.size(), 2u);
    // Two lines 124.2 px apart around 1574: 1511.9 and 1636.1.
    EXPECT_EQ(events[0].text, "{\\q2\\an5\\pos(540,1512)}ABCDEFGH");
    // The short word takes 108 × 2 × 0.58 + 1.08 = 126.36 px. Together with the second long word
    // and the gap that stays well below 950.4, so the two share a line.
    EXPECT_EQ(events[1].text, "{\\q2\\an5\\pos(540,1636)}ABCDEFGH AB");
}

// A block box lies behind the whole page and turns with the text about the caption's centre. The
// active box follows the words and has its own style row, so the two can differ in colour and
// opacity.
TEST(CaptionDocument, RotationAndBoxes) {
    CaptionStyle style = domain::default_caption_style();
    style.base.rotation = 5;
    style.base.box = TextBox{.color = "#000000", .opacity = 0.5, .pad_x = 0.2, .pad_y = 0.1, .radius = 0.1};
    style.active = CaptionActive{.box = TextBox{.color = "#ff0000", .opacity = 1, .pad_x = 0.1, .pad_y = 0.1,
                                                .radius = 0.2}};
    const CaptionPage page{{{"hi", 0, 400}, {"yo", 500, 900}}, 0, 1200};
    const std::string doc = *emit::caption_document({page}, style, {}, "F", std::nullopt, 1080, 1920);
    EXPECT_NE(doc.find("Style: Blk,F,108,&H80000000,"), std::string::npos);
    EXPECT_NE(doc.find("Style: CapBox,F,108,&H000000FF,"), std::string::npos);

    const auto events = events_of(doc);
    // Block box, then per word its box and its line.
    ASSERT_EQ(events.size(), 6u);
    // Higher layers are drawn on top: the block box on 0, the word box on 2 and the text on 3.
    // With other numbers a box could cover the words.
    EXPECT_EQ(events[0].layer, "0");
    EXPECT_EQ(events[0].style, "Blk");
    // "HI YO": 108 x 2.6 em + 1.08 x 4 = 285.12 px; hw = 142.56 + 21.6,
    // hh = 62.1 + 10.8, radius 11 with its bezier handles 6 from the corner.
    EXPECT_EQ(events[0].text,
              "{\\an7\\pos(0,0)\\org(540,1574)\\frz-5.00\\p1}m 387 1501 l 693 1501 b 699 1501 704 1506 704 1512 "
              "l 704 1636 b 704 1642 699 1647 693 1647 l 387 1647 b 381 1647 376 1642 376 1636 l 376 1512 "
              "b 376 1506 381 1501 387 1501{\\p0}");
    EXPECT_EQ(events[1].layer, "2");
    EXPECT_EQ(events[1].style, "CapBox");
    // The word box is visible for exactly the time its word is active, here until the second word
    // starts at 500 ms.
    EXPECT_EQ(events[1].start, "0:00:00.00");
    EXPECT_EQ(events[1].end, "0:00:00.50");
    EXPECT_EQ(events[1].text.rfind("{\\an7\\pos(0,0)\\p1}m ", 0), 0u) << "the word box is not rotated";
    EXPECT_EQ(events[2].layer, "3");
    // The word gap grows by the active box's padding: round(0.1 x 108) = 11.
    EXPECT_EQ(events[2].text, "{\\q2\\an5\\pos(540,1574)\\org(540,1574)\\frz-5.00}HI{\\fsp11.00} {\\fsp1.08}YO");
    EXPECT_EQ(events[3].style, "CapBox");
    // The second word ends at 900 ms, and 150 ms later the plain line takes over. No word box
    // belongs to this part.
    EXPECT_EQ(events[5].start, "0:00:01.05");  // the tail
}

// Text from the transcript, the page or a font file may hold line breaks,
// commas, braces and backslashes: the documents keep the same lines, fields
// and override blocks as with plain text.
TEST(CaptionDocument, HostileTextCannotChangeTheStructure) {
    // Line feeds start new paragraphs in overlays, so those get their own list.
    const std::vector<std::string> one_line = {
        "cr\rreturn", "com,ma", "{\\b1}", "back\\slash", "\\N", "{\\pos(0,0)}x", std::string("nul\0l", 5),
        "sep\u2028arator", "}{x", "\xff\xfe bytes", "Dialogue: 0,0:00:00.00,x"};
    // Captions have to cope with both lists, since a line feed inside a word must not start a new
    // line in the document.
    std::vector<std::string> hostile = one_line;
    hostile.push_back("new\nline");
    hostile.push_back("\n\r\n");
    // Font names go into the style rows, where a comma would add a field and a line feed would add
    // a row.
    const std::vector<std::string> fonts = {"Plain", "Evil,Font,1,2", "Line\nStyle: X", "{\\b1}"};

    // Captions: one word per page, so layout cannot differ.
    auto caption_doc = [](const std::vector<std::string>& words, const std::string& font) {
        // Each word gets its own second and is active for its first half, so each page produces
        // the same kinds of events whatever the word is.
        std::vector<CaptionPage> pages;
        std::int64_t t = 0;
        for (const std::string& w : words) {
            pages.push_back(CaptionPage{{{w, t, t + 500}}, t, t + 1000});
            t += 1000;
        }
        CaptionStyle style = domain::default_caption_style();
        // An active box adds drawn events and a second style row, so the font name and the text
        // are checked on those paths too.
        style.active->box = TextBox{.color = "#00ff00", .opacity = 1, .pad_x = 0.1};
        return *emit::caption_document(pages, style, {}, font, std::nullopt, 1080, 1920);
    };
    // Overlays: each text holds one line once cleaned.
    auto text_doc = [](const std::vector<std::string>& contents, const std::string& font) {
        std::vector<std::pair<domain::plan::PlanText, export_::OverlayFont>> texts;
        for (const std::string& c : contents)
            texts.push_back({domain::plan::PlanText{.tl_start_ms = 0, .tl_end_ms = 1000, .content = c,
                                                    .style = {.box = TextBox{}}, .x = 0.5, .y = 0.5, .size = 1},
                             export_::OverlayFont{font, "/fonts", std::nullopt}});
        const auto docs = export_::build_export_text_docs(texts, 1080, 1920);
        return docs.empty() ? std::string() : docs.front().first;
    };

    // The shape of a document: per line its kind and field count, and the
    // override blocks of each event text.
    auto shape = [](const std::string& doc) {
        EXPECT_EQ(doc.find('\0'), std::string::npos);
        EXPECT_EQ(doc.find('\r'), std::string::npos);
        std::vector<std::string> out;
        for (const std::string& line : split(doc, '\n')) {
            if (line.rfind("Style: ", 0) == 0) {
                // The field count stands for the whole row. A comma let through from a font name
                // would raise it and make the comparison fail.
                out.push_back("Style/" + std::to_string(split(line, ',').size()));
            } else if (line.rfind("Dialogue: ", 0) == 0) {
                std::size_t pos = 0;
                // Each step moves just behind the next comma, so after nine of them pos is at the
                // start of the text.
                for (int i = 0; i < 9; ++i) pos = line.find(',', pos) + 1;
                const std::string text = line.substr(pos);
                std::string blocks;
                std::size_t open = 0;
                // The override blocks are kept word for word. A brace from the input that survived
                // would appear here as an extra or changed block.
                while ((open = text.find('{', open)) != std::string::npos) {
                    const std::size_t close = text.find('}', open);
                    blocks += text.substr(open, close - open + 1);
                    open = close;
                }
                // Outside the blocks no backslash may remain.
                std::string outside;
                bool in_block = false;
                for (char c : text) {
                    // The flag is set before the character is tested and cleared after it, so both
                    // braces count as part of the block and do not end up in the outside text.
                    if (c == '{') in_block = true;
                    if (!in_block) outside += c;
                    if (c == '}') in_block = false;
                }
                EXPECT_EQ(outside.find('\\'), std::string::npos) << line;
                // Drawing coordinates depend on widths: compare only the tags.
                if (blocks.find("\\p1}") != std::string::npos) blocks = "box";
                out.push_back("Dialogue/" + blocks);
            } else {
                // Other lines are cut at the colon, so "PlayResX: 1080" is kept as "PlayResX", and
                // a line without a colon is kept whole. An injected line would show up as an
                // additional entry.
                out.push_back(line.empty() ? "" : line.substr(0, line.find(':') == std::string::npos
                                                                    ? line.size()
                                                                    : line.find(':')));
            }
        }
        return out;
    };

    // The reference has as many plain words as the hostile list has entries. Equal shapes
    // therefore also show that no entry loses its page, not even the one made of line breaks
    // alone.
    const auto caption_shape = shape(caption_doc(std::vector<std::string>(hostile.size(), "word"), "Plain"));
    const auto text_shape = shape(text_doc(std::vector<std::string>(one_line.size(), "word"), "Plain"));
    ASSERT_FALSE(text_shape.empty());
    for (const std::string& font : fonts) {
        SCOPED_TRACE(font);
        // Each font name is combined with the full word list and compared with the same plain
        // reference, so neither input may leave a trace in the structure.
        EXPECT_EQ(shape(caption_doc(hostile, font)), caption_shape);
        EXPECT_EQ(shape(text_doc(one_line, font)), text_shape);
    }
}

}  // namespace
}  // namespace vorlane::pipeline::captions
