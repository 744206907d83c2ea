// The render filter graph: golden texts of small plans, the span cuts and
// b-roll sound, and every graph run by ffmpeg on generated input.

#include <gtest/gtest.h>

#include <regex>

#include "pipeline/render/graph.h"
#include "support/testkit.h"

namespace vorlane::pipeline::render {
namespace {

using namespace domain::plan;

// Builds small plans by hand, compares the filter graphs made from them with exact texts, and then
// has ffmpeg run graphs of the same kinds. assign_broll_inputs gives the assets their ffmpeg input
// numbers, and build_video_plan takes that map to cut segments into spans, each with its own
// graph, and to list the b-roll sounds. Labels carry the span's number, as in exp3_s0 for span 3,
// which keeps them distinct between spans. check_links tests the wiring of a graph without
// starting ffmpeg, and run_span calls it first.
PlanWindow full_window() {
    PlanWindow w;
    w.frame = {0, 0, 1, 1};
    return w;
}

// The start and end are times on the source video's clock, the same one the segments use, and not
// positions inside the b-roll file. The 320x240 size decides the crops expected below.
PlanBroll broll(std::string id, std::int64_t start, std::int64_t end, bool muted = false) {
    PlanBroll b;
    b.asset_id = std::move(id);
    b.dims = {320, 240};
    b.src_start_ms = start;
    b.src_end_ms = end;
    b.muted = muted;
    b.volume = {{0, -3}};
    return b;
}

RenderPlan plan_of(std::vector<PlanSegment> segments) {
    RenderPlan p;
    p.ratio = "9:16";
    p.segments = std::move(segments);
    return p;
}

TEST(SpanGraph, FullFrameWindowIsOneChain) {
    // A 9:16 cut from 720 rows is 720 * 9 / 16 = 405 columns wide. It starts at (1280 - 405) / 2 =
    // 437.5, rounded to 438.
    const PlanWindow w = full_window();
    // The whole 16:9 source into a 9:16 frame: a centred crop.
    EXPECT_EQ(span_graph(0, 0, 1000, {w}, 1080, 1920, {}, 1280, 720, 25),
              "crop=405:720:438:0,scale=1080:1920,setsar=1");
    // The whole source at the output size needs nothing.
    EXPECT_EQ(span_graph(0, 0, 1000, {w}, 1280, 720, {}, 1280, 720, 25), "null,setsar=1");
}

TEST(SpanGraph, SplitsForTwoWindowsAndDrawsFaceCamerasLast) {
    PlanWindow face;
    face.frame = {0.1, 0.1, 0.3, 0.3};
    face.facecam = true;
    PlanWindow main = full_window();
    main.frame = {0, 0, 1, 1};
    // The face camera is passed first, yet its overlay must come last, or the full-frame window
    // would cover it.
    const std::string g = span_graph(3, 0, 1000, {face, main}, 1080, 1920, {}, 1280, 720, 25);
    // Three copies are needed: one painted black as the background and one for each window. The
    // face box is 324 by 576 pixels and the shorter side gives a 324 square, placed at the box's
    // corner, 108 and 192. The alpha term draws a circle of radius 162 with a soft edge one pixel
    // wide: 255 inside, about 128 at distance 161.5, and 0 from 162 outwards.
    EXPECT_EQ(g,
              "split=3[exp3_s0][exp3_s1][exp3_s2];[exp3_s0]scale=1080:1920,drawbox=x=0:y=0:w=iw:h=ih:c=black:t=fill,"
              "setsar=1[exp3_b0];[exp3_s1]crop=405:720:438:0,scale=1080:1920[exp3_w0];[exp3_b0][exp3_w0]overlay=x=0:"
              "y=0[exp3_b1];[exp3_s2]crop=720:720:280:0,scale=324:324,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)'"
              ":a='255*clip(162-hypot(X-162,Y-162),0,1)'[exp3_w1];[exp3_b1][exp3_w1]overlay=x=108:y=192,setsar=1");
    EXPECT_TRUE(check_links(g, {}));
}

TEST(SpanGraph, BrollOnlySpanReadsItsInputWithoutSplit) {
    PlanWindow w = full_window();
    w.broll = broll("a", 0, 5000);
    const std::string g = span_graph(0, 1000, 2000, {w}, 1080, 1920, {{"a", 1}}, 1280, 720, 30);
    // The span begins 1 s after the b-roll does, so the file is read from 1.000. The trim runs to
    // 3.000, a second more than the span needs, and shortest=1 ends the overlay with the
    // background. The source feeds only that background, so no split is needed. The crop keeps 240
    // * 9 / 16 = 135 columns from (320 - 135) / 2 = 92.5, rounded to 93.
    EXPECT_EQ(g,
              "scale=1080:1920,drawbox=x=0:y=0:w=iw:h=ih:c=black:t=fill,setsar=1[exp0_b0];[1:v]fps=30.000,settb=AVTB,"
              "trim=start=1.000:end=3.000,setpts=PTS-STARTPTS,crop=135:240:93:0,scale=1080:1920,format=yuv420p,"
              "setsar=1[exp0_w0];[exp0_b0][exp0_w0]overlay=x=0:y=0:shortest=1,setsar=1");
    // An asset without an input shows the window's own source.
    EXPECT_EQ(span_graph(0, 1000, 2000, {w}, 1080, 1920, {}, 1280, 720, 30),
              "crop=405:720:438:0,scale=1080:1920,setsar=1");
}

TEST(SpanGraph, ContainWindowIsLetterboxedInItsBox) {
    PlanWindow w = full_window();
    w.contain = true;
    w.src.aspect = 16.0 / 9;
    const std::string g = span_graph(0, 0, 1000, {w}, 1080, 1920, {}, 1280, 720, 25);
    // At the full width of 1080 a 16:9 picture is 607.5 high, rounded to 608. The bars share the
    // rest: (1920 - 608) / 2 = 656 is the vertical offset.
    EXPECT_NE(g.find("crop=1280:720:0:0,scale=1080:608[exp0_w0]"), std::string::npos) << g;
    EXPECT_NE(g.find("overlay=x=0:y=656,setsar=1"), std::string::npos) << g;
}

TEST(VideoPlan, CutsSpansAtBrollChangesButNotShorterThan120Ms) {
    PlanWindow w = full_window();
    w.broll = broll("a", 1100, 3000);
    PlanWindow late = full_window();
    late.broll = broll("b", 10100, 10500);
    const RenderPlan p = plan_of({{1000, 4000, {w}}, {10000, 11000, {late}}});
    const std::map<std::string, BrollInput> resolved{{"a", {"/a.mp4", false, true}}, {"b", {"/b.png", true, false}}};
    const auto [inputs, map] = assign_broll_inputs(p, resolved);
    ASSERT_EQ(inputs.size(), 2u);
    // B-roll numbering starts at 1 because input 0 is the source video.
    EXPECT_EQ(map.at("a"), 1u);
    EXPECT_EQ(map.at("b"), 2u);
    const EncodePlan e = build_video_plan(p, 1280, 720, 1080, 1920, map, inputs, 25);
    // Segment 1: 1100 is 100 ms in, so no cut there; 3000 cuts. Segment 2: 10100 and 10500.
    ASSERT_EQ(e.spans.size(), 4u);
    EXPECT_EQ(e.spans[0].start_s, 1.0);
    EXPECT_EQ(e.spans[0].end_s, 3.0);
    EXPECT_EQ(e.spans[1].end_s, 4.0);
    // The b-roll change at 10100 is too close to the segment's start to cut, so this span runs
    // from 10.0 to 10.5. Its middle, 10.25, lies inside b, which therefore supplies the picture.
    EXPECT_EQ(e.spans[2].end_s, 10.5);
    EXPECT_EQ(e.spans[3].start_s, 10.5);
    EXPECT_NE(e.spans[2].graph.find("[exp2_b0]"), std::string::npos);
    // The duration is the sum of the segments, 3 s and 1 s; the gap between them in the source
    // does not count.
    EXPECT_DOUBLE_EQ(e.duration_s, 4.0);
    // Span 0 (mid 2000) plays asset a's sound from 0.0 s into the file; the
    // still of span 2 has none.
    ASSERT_EQ(e.broll_audio.size(), 1u);
    EXPECT_EQ(e.broll_audio[0].input, 1u);
    // The span starts 0.1 s before its b-roll, and the offset is held at 0 instead of going
    // negative.
    EXPECT_DOUBLE_EQ(e.broll_audio[0].offset_s, 0.0);
    EXPECT_DOUBLE_EQ(e.broll_audio[0].duration_s, 2.0);
    EXPECT_EQ(e.broll_audio[0].tl_ms, 0);
}

TEST(VideoPlan, MutedStillAndSilentBrollMakeNoSound) {
    // Each case breaks one condition and meets the others: a muted video with sound, a still even
    // though it is flagged as having sound, and a video without sound. B-roll is heard only when
    // all three conditions hold.
    for (const auto& [muted, input] : std::vector<std::pair<bool, BrollInput>>{
             {true, {"/a.mp4", false, true}}, {false, {"/a.png", true, true}}, {false, {"/a.mp4", false, false}}}) {
        PlanWindow w = full_window();
        w.broll = broll("a", 0, 2000, muted);
        const RenderPlan p = plan_of({{0, 2000, {w}}});
        const auto [inputs, map] = assign_broll_inputs(p, {{"a", input}});
        EXPECT_TRUE(build_video_plan(p, 1280, 720, 1080, 1920, map, inputs, 25).broll_audio.empty());
    }
}

TEST(OutputDims, FromRatioOrFallback) {
    using D = std::pair<std::uint32_t, std::uint32_t>;
    // The longer side becomes 1920 and the other follows from the ratio: 1920 * 9 / 16 = 1080, and
    // for 4:5 1920 * 4 / 5 = 1536. Spaces and a plus sign are tolerated.
    EXPECT_EQ(output_dims("9:16", 1, 1), (D{1080, 1920}));
    EXPECT_EQ(output_dims(" +1 : 1 ", 1, 1), (D{1920, 1920}));
    EXPECT_EQ(output_dims("16:9", 1, 1), (D{1920, 1080}));
    EXPECT_EQ(output_dims("4:5", 1, 1), (D{1536, 1920}));
    // A ratio that cannot be read, or that has a zero or negative part, gives way to the fallback
    // size. Its sides are rounded down to even numbers, 1081 to 1080, but never below 2.
    EXPECT_EQ(output_dims("wide", 1081, 1921), (D{1080, 1920}));
    EXPECT_EQ(output_dims("0:16", 720, 1280), (D{720, 1280}));
    EXPECT_EQ(output_dims("-9:16", 1, 1), (D{2, 2}));
}

TEST(GradeChain, EnablesEachGradeOverItsStretch) {
    EXPECT_EQ(grade_chain({{1000, 2500, "vivid"}}),
              "eq=saturation=1.6:contrast=1.08:enable='between(t,1.000,2.500)'");
    // An empty stretch and an unknown grade are both skipped. With nothing left the result is
    // nullopt, so the caller adds no filter at all.
    EXPECT_EQ(grade_chain({{1000, 1000, "vivid"}, {0, 500, "none"}}), std::nullopt);
    EXPECT_EQ(grade_chain({{2000, 3000, "bw"}, {0, 1000, "warm"}}).value_or("").find("colorchannelmixer"), 0u);
}

TEST(CheckLinks, RefusesOpenAndUnwrittenLinks) {
    // The second argument names the links that may stay open as outputs. A label such as [0:v] is
    // an input stream and needs no writer.
    EXPECT_TRUE(check_links("[0:v]split=2[a][b];[a][b]overlay[v]", {"v"}));
    const auto open = check_links("[0:v]scale=2:2[exp0_b0]", {});
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().technical_text().find("[exp0_b0] unconnected"), std::string::npos);
    // Here x is read but nothing writes it. The next case writes the label a twice, which is
    // refused as well.
    EXPECT_FALSE(check_links("[x]null[v]", {"v"}));
    EXPECT_FALSE(check_links("[0:v]split[a][a];[a]null[v]", {"v"}));
    // Quoted and escaped text is not a label.
    EXPECT_TRUE(check_links("[0:v]drawtext=text='[a]':x=if(lt(t\\,1)\\,0\\,1)[v]", {"v"}));
    // A segment without windows leaves its background open.
    const RenderPlan p = plan_of({{0, 1000, {}}});
    const auto e = build_video_plan(p, 1280, 720, 1080, 1920, {}, {}, 25);
    EXPECT_FALSE(check_links("[0:v]" + e.spans[0].graph + "[v]", {"v"}));
}

// Runs a span graph after a trim of a 2 s generated input, with generated
// b-roll inputs, and returns the output size ffmpeg reports.
std::string run_span(const std::string& graph, std::uint32_t broll_inputs) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2"};
    for (std::uint32_t i = 0; i < broll_inputs; ++i) {
        // These follow the source on the command line and so become inputs 1, 2 and on, matching
        // labels like [1:v] in the graph.
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=3"});
    }
    const std::string full = "[0:v]trim=start=0:end=2,setpts=PTS-STARTPTS," + graph + ",setpts=PTS-STARTPTS[v]";
    EXPECT_TRUE(check_links(full, {"v"})) << full;
    argv.insert(argv.end(), {"-filter_complex", full, "-map", "[v]", "-f", "null", "-"});
    const auto r = test::run_command(argv);
    EXPECT_EQ(r.exit_code, 0) << graph << "\n" << r.err;
    std::smatch m;
    // Sizes are also printed for the inputs, so the search starts at the output section. If that
    // section is missing, find returns npos and min turns it into the text's length; substr would
    // throw on a larger value.
    const std::string out = r.err.substr(std::min(r.err.find("Output #0"), r.err.size()));
    if (std::regex_search(out, m, std::regex(R"(, (\d+)x(\d+))"))) return m[1].str() + "x" + m[2].str();
    return "";
}

TEST(SpanGraph, EveryKindOfGraphRunsInFfmpeg) {
    PlanWindow still = full_window();
    PlanWindow pan = full_window();
    pan.frame = {0, 0, 1, 0.5};
    // The last keys lie at 1500 ms in a span of 2000 ms, so the expressions are also evaluated
    // after the motion has ended.
    pan.keys = std::vector<PlanKey>{{0, {0.3, 0.5, 1, {}}, Ease::Linear}, {1500, {0.7, 0.5, 1, {}}, Ease::EaseInOut}};
    PlanWindow zoom = full_window();
    zoom.frame = {0, 0.5, 1, 0.5};
    zoom.keys = std::vector<PlanKey>{{0, {0.5, 0.5, 1, {}}, Ease::Linear}, {1500, {0.6, 0.4, 2.5, {}}, Ease::EaseOut}};
    PlanWindow face;
    face.frame = {0.6, 0.05, 0.35, 0.35};
    face.facecam = true;
    PlanWindow contain = full_window();
    contain.contain = true;
    contain.src.aspect = 16.0 / 9;
    contain.keys = zoom.keys;
    PlanWindow cut = full_window();
    // The b-roll stops at 1200 of 2000 ms, which cuts the segment into a span with b-roll and one
    // without, and both are run.
    cut.broll = broll("a", 0, 1200);
    cut.broll->keys = std::vector<PlanKey>{{0, {0.5, 0.5, 1, {}}, Ease::Linear}, {1000, {0.5, 0.5, 1.6, {}}, Ease::Linear}};
    const std::vector<std::pair<std::string, std::vector<PlanWindow>>> cases{
        {"still", {still}}, {"pan and zoom", {pan, zoom, face}}, {"contain", {contain}}, {"b-roll", {cut, face}}};
    for (const auto& [name, windows] : cases) {
        SCOPED_TRACE(name);
        const RenderPlan p = plan_of({{0, 2000, windows}});
        // The path is never opened here: run_span uses only the number of inputs and generates
        // pictures in their place.
        const auto [inputs, map] = assign_broll_inputs(p, {{"a", {"/a.mp4", false, false}}});
        // The source size must match the 320x180 that run_span generates, since the crops are
        // computed from it.
        const EncodePlan e = build_video_plan(p, 320, 180, 180, 320, map, inputs, 25);
        for (const auto& span : e.spans)
            EXPECT_EQ(run_span(span.graph, static_cast<std::uint32_t>(inputs.size())), "180x320") << span.graph;
    }
}

}  // namespace
}  // namespace vorlane::pipeline::render
