// The export documents: the caption track clipped to its span, and the text
// overlays grouped by fonts directory.

#include "pipeline/captions/export.h"
#include "support/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::pipeline::captions::export_ {
namespace {

namespace fs = std::filesystem;
using domain::plan::PlanCaption;
using domain::plan::PlanPage;
using domain::plan::PlanText;

// Splits the document on newlines and keeps the lines that begin with the prefix, in document
// order, so a test can count or compare just the Style or Dialogue rows. A last line without a
// newline still counts, and a final newline adds no empty line.
std::vector<std::string> lines_starting(const std::string& doc, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < doc.size()) {
        std::size_t end = doc.find('\n', pos);
        if (end == std::string::npos) end = doc.size();
        const std::string line = doc.substr(pos, end - pos);
        // Searching backwards from position 0 can match only at the start of the line, so a prefix
        // found later in a row does not count.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// The default span of 0 to 2000 ms is not empty, so a text with visible content gets exported
// unless a test narrows the span.
PlanText text(std::string content, std::int64_t start = 0, std::int64_t end = 2000) {
    return PlanText{.tl_start_ms = start, .tl_end_ms = end, .content = std::move(content), .style = {.color = "#ffffff"},
                    .x = 0.5, .y = 0.3, .size = 30};
}

// Neither font carries file bytes, so the expected sizes rest on the default metrics rather than
// on an installed font. The two directories differ, which is what the grouping test relies on.
const OverlayFont kBuiltin{"Anton", "/assets/fonts", std::nullopt};
const OverlayFont kUser{"Mine", "/data/fonts", std::nullopt};

TEST(ExportTexts, OneDocumentPerFontsDirectory) {
    // The fonts alternate between the directories, so the first and third texts have to be
    // gathered across the second. Documents come out in the order their directory first appears.
    const auto docs =
        build_export_text_docs({{text("first"), kBuiltin}, {text("second"), kUser}, {text("third"), kBuiltin}}, 1080, 1920);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].second, fs::path("/assets/fonts"));
    EXPECT_EQ(docs[1].second, fs::path("/data/fonts"));

    auto style_names = [](const std::string& doc) {
        std::vector<std::string> names;
        // "Style: " is 7 characters long. In "Style: T0,Anton" the comma sits at index 9, so 9 - 7
        // = 2 characters are taken, giving "T0".
        for (const std::string& row : lines_starting(doc, "Style: ")) names.push_back(row.substr(7, row.find(',') - 7));
        return names;
    };
    // Style numbers follow a text's position in the whole input, not within its document: the
    // third text stays T2 although it is the second one here.
    EXPECT_EQ(style_names(docs[0].first), (std::vector<std::string>{"T0", "T2"}));
    EXPECT_EQ(style_names(docs[1].first), (std::vector<std::string>{"T1"}));
    EXPECT_EQ(lines_starting(docs[1].first, "Style: T1,Mine,91,").size(), 1u);  // 90.72 px, 1 em tall
    // Centred at (540, 576) on layer 1 over the text's span.
    EXPECT_EQ(lines_starting(docs[1].first, "Dialogue: "),
              std::vector<std::string>{"Dialogue: 1,0:00:00.00,0:00:02.00,T1,,0,0,0,,{\\q2\\an5\\pos(540,576)}second"});
}

TEST(ExportTexts, InvisibleTextsAreSkipped) {
    EXPECT_TRUE(build_export_text_docs({{text(" \n \t\n"), kUser}}, 1080, 1920).empty());
    // A span that starts and ends at 500 ms has no duration, so the text is dropped even though
    // its content is visible.
    EXPECT_TRUE(build_export_text_docs({{text("late", 500, 500), kUser}}, 1080, 1920).empty());
    const auto docs = build_export_text_docs({{text(" \n"), kBuiltin}, {text("shown"), kBuiltin}}, 1080, 1920);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(lines_starting(docs[0].first, "Style: ").size(), 1u);
    // The blank text still uses up index 0, so the shown one is T1.
    EXPECT_EQ(lines_starting(docs[0].first, "Style: T1,").size(), 1u);
}

TEST(ExportTexts, BoxedTwoLineText) {
    PlanText boxed = text("top\nbottom");
    // A box adds a style of its own, B0, with the same number as the text's T0.
    boxed.style.box = domain::TextBox{.color = "#000000", .opacity = 0.5, .pad_x = 0.1, .pad_y = 0.1, .radius = 0};
    const auto docs = build_export_text_docs({{boxed, kBuiltin}}, 1080, 1920);
    ASSERT_EQ(docs.size(), 1u);
    const auto styles = lines_starting(docs[0].first, "Style: ");
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].rfind("Style: B0,", 0), 0u);
    EXPECT_EQ(styles[1].rfind("Style: T0,", 0), 0u);
    const auto events = lines_starting(docs[0].first, "Dialogue: ");
    ASSERT_EQ(events.size(), 3u);
    // The box sits on layer 0, below the text on layer 1. Anchored top left at (0,0), its drawing
    // uses frame coordinates directly. The match stops after the first move command, so the
    // outline's coordinates are not checked here.
    EXPECT_EQ(events[0].rfind("Dialogue: 0,0:00:00.00,0:00:02.00,B0,,0,0,0,,{\\an7\\pos(0,0)\\p1}m ", 0), 0u);
    // Lines 104.33 px apart around 576.
    EXPECT_EQ(events[1], "Dialogue: 1,0:00:00.00,0:00:02.00,T0,,0,0,0,,{\\q2\\an5\\pos(540,524)}top");
    // 90.72 px x 1.15 = 104.33 px. Half of that on either side of 576 gives 523.84 and 628.16,
    // rounded to 524 and 628.
    EXPECT_EQ(events[2], "Dialogue: 1,0:00:00.00,0:00:02.00,T0,,0,0,0,,{\\q2\\an5\\pos(540,628)}bottom");
}

TEST(ExportCaption, PagesAreClippedToTheTrack) {
    PlanCaption caption{.tl_start_ms = 1000, .tl_end_ms = 5000, .x = 0.5, .y = 0.82, .size = 50,
                        .style = domain::default_caption_style()};
    // Without an active-word style the page is expected as one plain event.
    caption.style.active.reset();
    // Against the track's 1000 to 5000 ms, the first page keeps 1000 to 1500, the second starts
    // after the end, and the third lies inside but has no words. Only the first may produce an
    // event.
    caption.pages = {PlanPage{.start_ms = 500, .end_ms = 1500, .words = {{"early", 500, 1400}}},
                     PlanPage{.start_ms = 6000, .end_ms = 7000, .words = {{"late", 6000, 6500}}},
                     PlanPage{.start_ms = 2000, .end_ms = 2500, .words = {}}};
    const auto doc = build_export_caption_ass(caption, kBuiltin, 1080, 1920);
    ASSERT_TRUE(doc);
    EXPECT_EQ(lines_starting(*doc, "Style: Cap,Anton,108,").size(), 1u);
    EXPECT_EQ(lines_starting(*doc, "Dialogue: "),
              std::vector<std::string>{"Dialogue: 3,0:00:01.00,0:00:01.50,Cap,,0,0,0,,{\\q2\\an5\\pos(540,1574)}EARLY"});

    // What remains is the late page and the wordless one. With nothing to show, the builder
    // returns no document instead of one without events.
    caption.pages.erase(caption.pages.begin());
    EXPECT_FALSE(build_export_caption_ass(caption, kBuiltin, 1080, 1920));
}

TEST(ExportFonts, OverlayFontReadsTheChosenFile) {
    test::TempDir dir;
    fs::create_directories(dir / "builtin");
    // The neutral name b.ttf shows that family and weight are read from the font itself, not from
    // the file name. The user directory is never created, so the lookup also has to cope with a
    // missing folder.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", dir / "builtin" / "b.ttf");
    const OverlayFont bold = overlay_font("DejaVu Sans", 700, dir / "builtin", dir / "user");
    EXPECT_EQ(bold.font_name, "DejaVu Sans Bold");
    EXPECT_EQ(bold.fonts_dir, dir / "builtin");
    ASSERT_TRUE(bold.bytes);
    EXPECT_EQ(bold.bytes->size(), fs::file_size(dir / "builtin" / "b.ttf"));

    // No face matches this family, so the requested name and the builtin directory come back
    // without bytes.
    const OverlayFont missing = overlay_font("Anton", 400, dir / "builtin", dir / "user");
    EXPECT_EQ(missing.font_name, "Anton");
    EXPECT_EQ(missing.fonts_dir, dir / "builtin");
    EXPECT_FALSE(missing.bytes);
}

}  // namespace
}  // namespace vorlane::pipeline::captions::export_
