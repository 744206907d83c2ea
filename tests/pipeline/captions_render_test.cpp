// Rendered proof: documents burned by ffmpeg's libass filter onto a black
// frame put their pixels where the documents place them.

#include "clients/ffmpeg/args.h"
#include "pipeline/captions/emit.h"
#include "pipeline/captions/export.h"
#include "support/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

namespace vorlane::pipeline::captions {
namespace {

namespace fs = std::filesystem;

// Renders generated subtitle documents with ffmpeg and checks where coloured pixels land. burn()
// turns a document and a fonts directory into one raw RGB frame, and Frame::find() reduces the
// pixels of one colour to a bounding box. That box is compared with positions worked out from font
// metrics, or with the drawing path that drawn_box() reads from the same document. The fixture
// provides a single font for both measuring and drawing, so the two can agree to within a few
// pixels.
constexpr std::uint32_t kW = 540;
constexpr std::uint32_t kH = 960;

// The edges start inverted so that the first add() sets all four. A box without points keeps those
// extreme values, which is why the tests check count before they look at edges. Edges are
// inclusive, so right - left is one less than the width in pixels.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    int count = 0;
    void add(int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        ++count;
    }
};

struct Frame {
    // Three bytes per pixel, row after row from the top without padding: 540 * 960 * 3 = 1'555'200
    // bytes.
    std::vector<std::uint8_t> rgb;
    // The bounding box of the pixels that pass `keep(r, g, b)`.
    Box find(const std::function<bool(int, int, int)>& keep) const {
        Box box;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                // Pixel (270, 787) is at (787 * 540 + 270) * 3 = 1'275'750.
                const std::size_t at = (y * kW + x) * 3;
                if (keep(rgb[at], rgb[at + 1], rgb[at + 2])) box.add(static_cast<int>(x), static_cast<int>(y));
            }
        return box;
    }
};

// Burns `doc` onto a black kW x kH frame and returns the frame at `seconds`.
Frame burn(const std::string& doc, const fs::path& fonts_dir, double seconds) {
    test::TempDir dir;
    const fs::path ass = dir / "doc.ass";
    // The temporary stream is closed at the end of this statement, so the whole document is on
    // disk before ffmpeg opens it.
    std::ofstream(ass, std::ios::binary) << doc;
    const fs::path out = dir / "frame.rgb";
    const std::string filter = clients::ffmpeg::ass_burn_filter(ass.string(), fonts_dir.string());
    std::ostringstream when;
    when << seconds;
    // "-ss" stands after the input, so frames are decoded from 0 and the filter sees their true
    // times; before the input it would shift the timestamps the captions are matched against. The
    // source lasts 3 s, so `seconds` must stay below that. Its size is written out here and must
    // change together with kW and kH.
    const auto result = test::run_command({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                           "-i", "color=c=black:s=540x960:r=25:d=3", "-vf", filter, "-ss", when.str(),
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out.string()});
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::ifstream in(out, std::ios::binary);
    Frame frame{{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    EXPECT_EQ(frame.rgb.size(), std::size_t{kW} * kH * 3);
    // Short output is filled up with black, so the pixel lookups stay in bounds after a failed
    // run.
    frame.rgb.resize(std::size_t{kW} * kH * 3);
    return frame;
}

// The extent of the first drawing path of a given style in a document.
Box drawn_box(const std::string& doc, const std::string& style) {
    Box box;
    std::istringstream lines(doc);
    std::string line;
    while (std::getline(lines, line)) {
        // In an event line the style stands between commas, followed by an empty name field. The
        // leading comma keeps the style's own definition line, where the name follows "Style: ",
        // from matching.
        if (line.find("," + style + ",,") == std::string::npos) continue;
        // Skips the four characters of the tag that switches drawing on; the path runs from there
        // to the tag that switches it off.
        const std::size_t from = line.find("\\p1}") + 4;
        std::istringstream path(line.substr(from, line.find("{\\p0}") - from));
        std::string token;
        std::vector<int> numbers;
        // Drops the move, line and curve commands; what remains must be whole numbers in x, y
        // order.
        while (path >> token)
            if (token != "m" && token != "l" && token != "b") numbers.push_back(std::stoi(token));
        // Control points of curves count like end points. The tests compare these coordinates
        // directly with pixel positions.
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) box.add(numbers[i], numbers[i + 1]);
        return box;
    }
    ADD_FAILURE() << "no drawing of style " << style;
    return box;
}

// The limits of the colour tests leave gaps between them, so blended edge pixels belong to no
// colour: (255, 255, 128) is lit but neither yellow nor white.
bool lit(int r, int g, int b) { return std::max({r, g, b}) > 80; }
bool yellow(int r, int g, int b) { return r > 180 && g > 150 && b < 90; }
bool white(int r, int g, int b) { return r > 180 && g > 180 && b > 180; }
bool green(int r, int g, int b) { return g > 180 && r < 90 && b < 90; }
bool blue(int r, int g, int b) { return b > 180 && r < 90 && g < 90; }

class CaptionRender : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fonts_);
        // Needs the DejaVu font installed at this path; copy_file throws if it is missing. The
        // copy comes before the font lookup, which searches this directory.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts_ / "DejaVuSans.ttf");
        font_ = export_::overlay_font("DejaVu Sans", 400, fonts_, dir_ / "user");
        // A fatal failure in SetUp keeps the test body from running without font data.
        ASSERT_TRUE(font_.bytes);
    }
    test::TempDir dir_;
    // Initialised from dir_, so it must be declared after it.
    fs::path fonts_ = dir_ / "fonts";
    export_::OverlayFont font_;
};

TEST_F(CaptionRender, CaptionLineAndActiveWord) {
    domain::CaptionStyle style = domain::default_caption_style();
    style.base.font = "DejaVu Sans";
    const emit::CaptionPage page{{{"hello", 0, 500}, {"world", 600, 1100}}, 0, 1500};
    // The centre is given as fractions of the frame: 0.5 * 540 = 270 and 0.82 * 960 = 787.2,
    // written as 787.
    const auto doc = emit::caption_document({page}, style, {0.5, 0.82, 50}, font_.font_name, font_.bytes, kW, kH);
    ASSERT_TRUE(doc);
    ASSERT_NE(doc->find("\\pos(270,787)"), std::string::npos) << *doc;

    // Where the text should stand: the measured line centred at (270, 787),
    // its capitals standing on the baseline.
    const TextMetrics m = text_metrics(metrics::FontMetrics::parse(font_.bytes), style.base, 50, kW, kH);
    // Five letters have four spacings between them. The capitals are measured because the style
    // draws the words in upper case.
    const double hello = m.size_px * m.font.advance("HELLO") + 4 * m.spacing_px;
    const double gap = m.size_px * m.font.advance(" ") + m.spacing_px;
    const double line = hello + gap + m.size_px * m.font.advance("WORLD") + 4 * m.spacing_px;
    const double between = 270 - line / 2 + hello + gap / 2;  // the middle of the space
    // The line's height, ascent plus descent, is centred on 787, which puts the baseline half
    // their difference lower. With 0.9, 0.2 and a size of 50 px that would be 787 + 17.5 = 804.5.
    const double baseline = 787 + (m.font.ascent - m.font.descent) * m.size_px / 2;

    // 0.2 s falls into "hello" (0-500 ms) and 0.8 s into "world" (600-1100 ms).
    for (const double t : {0.2, 0.8}) {
        SCOPED_TRACE(t);
        const Frame frame = burn(*doc, font_.fonts_dir, t);
        const Box ink = frame.find(lit);
        ASSERT_GT(ink.count, 100);
        EXPECT_GE(ink.left, 270 - line / 2 - 2);
        EXPECT_LE(ink.right, 270 + line / 2 + 2);
        // Ink is a little narrower than the advances, since glyphs have blank space at their
        // sides; hence the loose lower bound.
        EXPECT_GE(ink.right - ink.left, line - 0.3 * m.size_px) << "the measured width matches the drawn one";
        EXPECT_NEAR(ink.bottom, baseline, 3);
        EXPECT_NEAR(ink.top, baseline - 0.73 * m.size_px, 4);  // DejaVu's capitals are 0.73 em tall

        // The active word is yellow, the other white.
        const Box active = frame.find(yellow);
        const Box plain = frame.find(white);
        ASSERT_GT(active.count, 50);
        ASSERT_GT(plain.count, 50);
        if (t < 0.5) {
            EXPECT_LT(active.right, between);
            EXPECT_GT(plain.left, between);
        } else {
            EXPECT_GT(active.left, between);
            EXPECT_LT(plain.right, between);
        }
    }
}

TEST_F(CaptionRender, ActiveWordBox) {
    domain::CaptionStyle style = domain::default_caption_style();
    // Replaces the whole active setting, default colour included, so the boxed letters are white
    // like the others and can be found by white().
    style.active = domain::CaptionActive{
        .box = domain::TextBox{.color = "#00ff00", .opacity = 1, .pad_x = 0.15, .pad_y = 0.12, .radius = 0.2}};
    const emit::CaptionPage page{{{"big", 0, 500}, {"word", 600, 1100}}, 0, 1500};
    const auto doc = emit::caption_document({page}, style, {0.5, 0.5, 50}, font_.font_name, font_.bytes, kW, kH);
    ASSERT_TRUE(doc);
    const Box expected = drawn_box(*doc, "CapBox");  // the box of "BIG"

    const Frame frame = burn(*doc, font_.fonts_dir, 0.2);
    const Box box = frame.find(green);
    ASSERT_GT(box.count, 100);
    EXPECT_NEAR(box.left, expected.left, 2);
    EXPECT_NEAR(box.right, expected.right, 2);
    EXPECT_NEAR(box.top, expected.top, 2);
    EXPECT_NEAR(box.bottom, expected.bottom, 2);
    // The active word's letters lie inside its box; the next word starts
    // beyond it, since the gap after a boxed word grows by the padding.
    Box inside;
    // White pixels are split at the box's right edge: up to it they count as the active word, past
    // it as the next one.
    Box beyond;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const std::size_t at = (y * kW + x) * 3;
            if (!white(frame.rgb[at], frame.rgb[at + 1], frame.rgb[at + 2])) continue;
            (static_cast<int>(x) <= expected.right ? inside : beyond).add(static_cast<int>(x), static_cast<int>(y));
        }
    ASSERT_GT(inside.count, 50);
    ASSERT_GT(beyond.count, 50);
    EXPECT_GT(inside.left, expected.left);
    EXPECT_GT(inside.top, expected.top);
    EXPECT_LT(inside.bottom, expected.bottom);
    // The 3 px exceed the tolerance of the edge checks above, so the next word is clear of the box
    // as drawn.
    EXPECT_GT(beyond.left, expected.right + 3);
}

TEST_F(CaptionRender, BoxedTextOverlay) {
    domain::plan::PlanText title{.tl_start_ms = 0, .tl_end_ms = 2000, .content = "Top line\nSecond"};
    title.style.color = "#ffffff";
    title.style.box = domain::TextBox{.color = "#0000ff", .opacity = 1, .pad_x = 0.3, .pad_y = 0.2, .radius = 0.3};
    title.x = 0.5;
    // 0.25 * 960 = 240, the block's centre that the last two checks use.
    title.y = 0.25;
    title.size = 60;
    const auto docs = export_::build_export_text_docs({{title, font_}}, kW, kH);
    ASSERT_EQ(docs.size(), 1u);
    const Box expected = drawn_box(docs[0].first, "B0");

    // The second member of the pair is the fonts directory for this document; 1.0 s is the middle
    // of the title's 0-2000 ms.
    const Frame frame = burn(docs[0].first, docs[0].second, 1.0);
    const Box box = frame.find(blue);
    ASSERT_GT(box.count, 1000);
    EXPECT_NEAR(box.left, expected.left, 2);
    EXPECT_NEAR(box.right, expected.right, 2);
    EXPECT_NEAR(box.top, expected.top, 2);
    EXPECT_NEAR(box.bottom, expected.bottom, 2);
    const Box letters = frame.find(white);
    ASSERT_GT(letters.count, 100);
    EXPECT_GT(letters.left, expected.left);
    EXPECT_LT(letters.right, expected.right);
    EXPECT_GT(letters.top, expected.top);
    EXPECT_LT(letters.bottom, expected.bottom);
    // Two lines: ink above and below the block's centre.
    EXPECT_LT(letters.top, 240 - 10);
    EXPECT_GT(letters.bottom, 240 + 10);
}

}  // namespace
}  // namespace vorlane::pipeline::captions
