// One clip's render: the command it builds from a plan (inputs, sound plan,
// documents, bit rate), real renders on generated media, the software retry
// after a failing hardware encoder and the final rename.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <optional>

#include "clients/ffmpeg/encoder.h"
#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "clients/tool_root.h"
#include "config/process.h"
#include "pipeline/render/run.h"
#include "support/testkit.h"

namespace vorlane::pipeline::render::run {
namespace {

using namespace domain::plan;
using clients::ffmpeg::Encoder;

// Checks a clip's render at two levels, starting from the smallest valid pair of plan and inputs,
// to which each test adds what it needs. The command tests call build_command and read the filter
// graph and flags back out of its argument list, so their media paths need not exist. The
// RealRender tests run render_to on a short generated source, with the real ffmpeg or a script put
// in its place, and judge it by the files and text left behind. The logo test changes the
// descriptor limit of the whole process and has to put it back before it can fail.
RenderPlan simple_plan(std::int64_t start = 0, std::int64_t end = 1500) {
    RenderPlan p;
    p.ratio = "9:16";
    PlanWindow w;
    w.frame = {0, 0, 1, 1};
    p.segments.push_back({start, end, {w}});
    return p;
}

// The preview size equals the 320x240 media that RealRender generates, and 180x320 is the 9:16 of
// simple_plan. The encoder is left at its default, which the software retry test relies on.
Inputs simple_inputs(const fs::path& source) {
    Inputs in;
    in.source = source.string();
    in.preview_w = 320;
    in.preview_h = 240;
    in.fps = 25;
    in.out_w = 180;
    in.out_h = 320;
    return in;
}

// Yields an empty string when there is no graph. A search for absent text would then pass by
// itself, so pair it with a search for text that must be there.
std::string graph_of(const clients::ffmpeg::Args& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-filter_complex") return args[i + 1];
    return "";
}

// Takes the argument after the first match of the flag. Comparing i + 1 with the size keeps the
// read in range when the flag comes last, and also holds for an empty list.
std::string arg_after(const clients::ffmpeg::Args& args, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return "";
}

// Four times the pixels of 1080x1920 gives four times the rate (2500 to 10000, 8000 to 32000),
// while a smaller frame stays at the base rate. The last case must saturate: the product of both
// sides and the rate goes beyond 64 bits, and a wrapped result would be some arbitrary low number.
TEST(RenderRun, BitRateGrowsWithTheFrame) {
    EXPECT_EQ(bitrate_kbps(1080, 1920, false), 2500u);
    EXPECT_EQ(bitrate_kbps(1080, 1920, true), 8000u);
    EXPECT_EQ(bitrate_kbps(2160, 3840, false), 10000u);
    EXPECT_EQ(bitrate_kbps(2160, 3840, true), 32000u);
    EXPECT_EQ(bitrate_kbps(320, 240, false), 2500u);
    EXPECT_EQ(bitrate_kbps(0xFFFFFFFFu, 0xFFFFFFFFu, true), 0xFFFFFFFFu);
}

// The work directory has to exist even when nothing is written into it, because fs::is_empty
// throws on a missing path. The duration comes from the segment: 0 to 1500 ms gives 1.5 s.
TEST(RenderRun, PlainPlanHasNoPostChainAndWritesNoDocument) {
    test::TempDir dir;
    const auto cmd = build_command(simple_plan(), simple_inputs("/src.mp4"), dir.path() / "c.part.mp4",
                                   dir.path() / "work", Encoder::Libx264);
    ASSERT_TRUE(cmd) << cmd.error().technical_text();
    EXPECT_NE(graph_of(cmd->args).find("[vc]null[v]"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path() / "work"));
    EXPECT_EQ(arg_after(cmd->args, "-g"), "60");
    EXPECT_EQ(arg_after(cmd->args, "-b:v"), "2500k");
    EXPECT_DOUBLE_EQ(cmd->duration_s, 1.5);
}

// Caption events start just before the frame that contains their time (the
// burn-in filter may read a frame at 2000 ms as 1999), in centiseconds.
TEST(RenderRun, CaptionEventsStartJustBeforeTheirFrame) {
    struct Case {
        double fps;
        std::int64_t page_start;
        std::string event_start;
        std::string event_end;  // of the page ending at 3000 ms
    };
    // An event time is the last centisecond strictly before its frame. At 25 fps frame 75 lies
    // exactly on 3000 ms, which gives 2.99; at 29.97 fps frame 90 comes at 3003 ms, so 3000 still
    // belongs to frame 89 at 2969.6 and gives 2.96.
    const std::string at25 = "0:00:02.99", at2997 = "0:00:02.96";  // frame 75 at 3000, frame 89 at 2969.6
    // Pairs of page starts probe both sides of a frame boundary: 2000 and 2039 share frame 50,
    // which lasts until 2040, while 1000 and 1001 at 29.97 fps fall into frames 29 and 30. Frame 0
    // has nothing before it, so its event stays at zero.
    const Case cases[] = {
        {25, 0, "0:00:00.00", at25},    {25, 30, "0:00:00.00", at25},    // frame 0
        {25, 500, "0:00:00.47", at25},                                   // frame 12 at 480
        {25, 2000, "0:00:01.99", at25}, {25, 2039, "0:00:01.99", at25},  // frame 50 at 2000
        {30000.0 / 1001.0, 1001, "0:00:01.00", at2997},                  // frame 30 at 1001.0
        {30000.0 / 1001.0, 1000, "0:00:00.96", at2997},                  // frame 29 at 967.6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps, page at " + std::to_string(c.page_start));
        test::TempDir dir;
        // The clip and the caption run to 4000 ms, past the page's end at 3000, so the expected
        // end time can come from the page alone.
        RenderPlan plan = simple_plan(0, 4000);
        PlanCaption caption;
        caption.tl_end_ms = 4000;
        caption.x = 0.5;
        caption.y = 0.8;
        caption.size = 50;
        caption.style = domain::default_caption_style();
        caption.style.active.reset();
        caption.pages = {{c.page_start, 3000, {{"WORD", c.page_start, 3000}}}};
        plan.caption = caption;
        Inputs in = simple_inputs("/src.mp4");
        in.fps = c.fps;
        in.caption_font = captions::export_::OverlayFont{"DejaVu Sans", "/usr/share/fonts/truetype/dejavu", std::nullopt};
        // Building the command is also what writes caption.ass, so this has to come before the
        // file is read.
        ASSERT_TRUE(build_command(plan, in, dir.path() / "c.part.mp4", dir.path() / "work", Encoder::Libx264));
        std::ifstream doc(dir.path() / "work" / "caption.ass");
        std::string line, events;
        // Cutting at ",Cap" keeps the layer, start and end of each event and drops the style and
        // text. The comparison below therefore also fixes the layer and demands exactly one event.
        while (std::getline(doc, line))
            if (line.starts_with("Dialogue:")) events += line.substr(0, line.find(",Cap")) + "\n";
        EXPECT_EQ(events, "Dialogue: 3," + c.event_start + "," + c.event_end + "\n");
    }
}

TEST(RenderRun, SoundPlanOfMusicCensorAndBroll) {
    test::TempDir dir;
    RenderPlan plan = simple_plan(0, 4000);
    // The single volume point applies to the whole clip, not just from 1000 ms on: -25 dB and -3
    // dB make the one constant -28.0 dB expected below.
    plan.segments[0].windows[0].broll = PlanBroll{.asset_id = "clip", .media = BrollMedia::Footage, .dims = {320, 240},
                                                 .src_start_ms = 0, .src_end_ms = 4000, .view = {}, .keys = {},
                                                 .muted = false, .volume = {{1000, -3}}};
    // Only the first placement may sound: "gone" has no entry in the inputs, and the third starts
    // and ends at 2000. The first lasts 3000 ms from offset 500, so the song is cut from 0.500 to
    // 3.500.
    plan.music = {{"song", 0, 3000, 500, {}}, {"gone", 0, 3000, 0, {}}, {"song", 2000, 2000, 0, {}}};
    // The first span mutes the voice from 1.000 to 1.400 and lays 0.400 s of the censor sound over
    // it, delayed by 1000 ms. The second is empty and must leave no trace in the graph.
    plan.censor = PlanCensor{{{1000, 1400}, {2000, 2000}}, "sfx"};
    plan.voice_volume = {{0, -2}};
    Inputs in = simple_inputs("/src.mp4");
    in.broll = {{"clip", {"/b.mp4", false, true}}};
    in.music = {{"song", "/song.mp3", -12}};
    in.censor_sfx = "/beep.wav";
    // No speech level: the b-roll sound plays at -25 dB before its points.
    const auto cmd = build_command(plan, in, dir.path() / "c.part.mp4", dir.path() / "work", Encoder::Libx264);
    ASSERT_TRUE(cmd) << cmd.error().technical_text();
    const std::string g = graph_of(cmd->args);
    // Inputs: 1 b-roll, 2 censor sound, 3 song.
    EXPECT_NE(g.find("volume=0:enable='between(t,1.000,1.400)'"), std::string::npos) << g;
    EXPECT_EQ(g.find("between(t,2.000,2.000)"), std::string::npos) << g;
    EXPECT_NE(g.find("[2:a]atrim=duration=0.400,asetpts=PTS-STARTPTS,adelay=1000:all=1"), std::string::npos) << g;
    EXPECT_NE(g.find("[3:a]atrim=start=0.500:end=3.500,asetpts=PTS-STARTPTS,volume=-12.0dB,adelay=0:all=1"),
              std::string::npos) << g;
    EXPECT_NE(g.find("[1:a]atrim=start=0.000:end=4.000,asetpts=PTS-STARTPTS,volume=-28.0dB"), std::string::npos) << g;
    EXPECT_NE(g.find("volume=-2.0dB[xa_v]"), std::string::npos) << g;
    EXPECT_EQ(g.find("xa_m1"), std::string::npos) << g;  // one song placement only
}

// A song loops; an offset past its end is taken within one loop of it, so
// ffmpeg never decodes loop after loop to reach it.
TEST(RenderRun, ASongOffsetBeyondTheSongWrapsAroundItsLength) {
    // The start is the offset modulo the length: 2^31 is 536870 loops of 4000 ms plus 3648.
    // Negative offsets are raised to zero, not wrapped, so -5 does not become 3.995. With an
    // unknown or zero length there is nothing to divide by, and the offset is used as it stands.
    const struct {
        std::int64_t offset_ms;
        std::optional<std::int64_t> length_ms;
        std::string start;
    } cases[] = {
        {std::int64_t{1} << 31, 4000, "3.648"},
        {std::numeric_limits<std::int64_t>::max(), 3000, "1.807"},
        {4000, 4000, "0.000"},
        {3999, 4000, "3.999"},
        {-5, 4000, "0.000"},
        {std::numeric_limits<std::int64_t>::min(), 4000, "0.000"},
        {7000, std::nullopt, "7.000"},  // a song whose length could not be read
        {7000, 0, "7.000"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        RenderPlan plan = simple_plan(0, 1000);
        plan.music = {{"song", 0, 1000, c.offset_ms, {}}};
        Inputs in = simple_inputs("/src.mp4");
        in.music = {{.asset_id = "song", .path = "/song.mp3", .gain_db = 0, .length_ms = c.length_ms}};
        const auto cmd = build_command(plan, in, dir.path() / "c.part.mp4", dir.path() / "work", Encoder::Libx264);
        ASSERT_TRUE(cmd) << cmd.error().technical_text();
        // The colon after the start value ends the match, so a start with further digits does not
        // pass.
        EXPECT_NE(graph_of(cmd->args).find("[1:a]atrim=start=" + c.start + ":"), std::string::npos)
            << c.offset_ms << ": " << graph_of(cmd->args);
    }
}

// A segment without windows leaves the label [exp0_b0] with no consumer. The error has to name
// that label when the command is built, instead of leaving it to ffmpeg to reject the graph. A
// plan with no segments is refused too.
TEST(RenderRun, RefusesAPlanThatWouldLeaveALinkOpen) {
    test::TempDir dir;
    RenderPlan plan = simple_plan();
    plan.segments[0].windows.clear();
    const auto cmd = build_command(plan, simple_inputs("/src.mp4"), dir.path() / "c.part.mp4", dir.path() / "w",
                                   Encoder::Libx264);
    ASSERT_FALSE(cmd);
    EXPECT_NE(cmd.error().technical_text().find("[exp0_b0] unconnected"), std::string::npos);
    EXPECT_FALSE(build_command(RenderPlan{}, simple_inputs("/src.mp4"), dir.path() / "c.part.mp4", dir.path() / "w",
                               Encoder::Libx264));
}

// final_ is built from dir_, so it must stay declared after it. The source lasts 2 s, which covers
// the spans the tests cut from it, the latest ending at 1700 ms.
class RealRender : public ::testing::Test {
protected:
    fs::path source_ = test::make_media({.seconds = 2.0, .width = 320, .height = 240});
    test::TempDir dir_;
    fs::path final_ = dir_.path() / "clip.mp4";
};

TEST_F(RealRender, CaptionsGradesAndALogoRenderIntoPlace) {
    test::ToolRoot root;
    RenderPlan plan = simple_plan(200, 1700);
    // Effect and caption times count from the start of the clip, not of the source: the segment
    // takes 200 to 1700 ms of the source, and the caption runs from 0 to 1500.
    plan.color_fx = {{0, 1000, "warm"}};
    PlanCaption caption;
    caption.tl_start_ms = 0;
    caption.tl_end_ms = 1500;
    caption.x = 0.5;
    caption.y = 0.8;
    caption.size = 50;
    caption.style = domain::default_caption_style();
    caption.pages = {{0, 1500, {{"HELLO", 0, 700}, {"THERE", 700, 1500}}}};
    plan.caption = caption;
    Inputs in = simple_inputs(source_);
    in.caption_font = captions::export_::OverlayFont{"DejaVu Sans", "/usr/share/fonts/truetype/dejavu", std::nullopt};
    const fs::path logo = dir_.path() / "logo.png";
    ASSERT_EQ(test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1",
                                 logo.string()})
                  .exit_code,
              0);
    in.watermarks = {{logo.string(), "format=rgba,scale=40:-1", "x=(W*50.00/100)-(w/2):y=(H*10.00/100)-(h/2):eval=init"}};
    // The unnamed stream closes at the end of this statement, so the old text is on disk before
    // the render has to replace it.
    std::ofstream(final_) << "older render";
    double last = 0;
    const auto r = render_to(plan, in, final_, dir_.path() / "work", [&](double f) { last = f; });
    ASSERT_TRUE(r) << r.error().technical_text();
    // The exact listing also proves that no partial output stays beside the clip.
    EXPECT_EQ(test::names_in(dir_.path()), (std::vector<std::string>{"clip.mp4", "logo.png", "work"}));
    EXPECT_TRUE(fs::exists(dir_.path() / "work" / "caption.ass"));
    EXPECT_GT(last, 0.5);
    const auto probe = clients::ffprobe::parse_proxy_inputs(clients::ffprobe::run_ffprobe(final_.string()).value_or(""));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 180u);
    EXPECT_EQ(probe->height, 320u);
    EXPECT_NEAR(probe->duration_secs, 1.5, 0.1);
}

// A logo path where a pipe or a device stands (named like an image) is
// refused when the render opens its inputs, before ffmpeg starts: a clear
// error and the old file kept, never a render that waits for a writer.
TEST_F(RealRender, ALogoThatIsNotARegularFileIsAClearErrorNotAStall) {
    test::ToolRoot root;
    const fs::path fifo = dir_.path() / "logo.png";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = dir_.path() / "zero.png";
    // The link has an image's name but leads to an endless device, so the check has to look at the
    // target and not at the link.
    fs::create_symlink("/dev/zero", device);
    std::ofstream(final_) << "older render";
    for (const fs::path& logo : {fifo, device}) {
        Inputs in = simple_inputs(source_);
        in.watermarks = {{logo.string(), "format=rgba,scale=40:-1", "x=0:y=0:eval=init"}};
        const auto r = render_to(simple_plan(), in, final_, dir_.path() / "work", nullptr);
        ASSERT_FALSE(r) << logo;
        EXPECT_TRUE(r.error().is(Error::Kind::InvalidInput)) << r.error().technical_text();
        EXPECT_EQ(test::read_file(final_), "older render");
    }
}

TEST_F(RealRender, FailingHardwareEncodeIsRetriedInSoftwareOnce) {
    test::ToolRoot root;
    // The script's empty loop leaves the last argument in "out", so it relies on the output path
    // coming last. It resolves that path with readlink, since two runs could be given the same
    // path for different files. Runs without the hardware encoder go on to the real ffmpeg.
    const fs::path calls = dir_.path() / "calls";
    // A stand-in that fails every hardware encode (after writing into its
    // output) and notes, for each run, whether its output was there already.
    root.install("ffmpeg", "for out; do :; done\n"
                           "if [ -e \"$out\" ]; then echo \"made $(readlink -f \"$out\")\"; else echo \"absent $out\"; fi >> '" +
                               calls.string() +
                               "'\ncase \"$*\" in *h264_nvenc*) echo half > \"$out\"; "
                               "echo 'Cannot load nvcuda.so.1' >&2; exit 1;; esac\n"
                               "exec /usr/bin/ffmpeg \"$@\"");
    Inputs in = simple_inputs(source_);
    in.encoder = Encoder::H264Nvenc;
    const auto r = render_to(simple_plan(), in, final_, dir_.path() / "work", nullptr);
    ASSERT_TRUE(r) << r.error().technical_text();
    EXPECT_TRUE(fs::exists(final_));
    // Two runs, each into a file of its own that the render made new; the
    // failed one's file is gone.
    std::ifstream log(calls);
    std::vector<std::string> states, outputs;
    // The first word is the state and the rest of the line is the path, so a path with spaces
    // stays whole.
    for (std::string state, out; log >> state && std::getline(log >> std::ws, out);) {
        states.push_back(state);
        outputs.push_back(out);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"made", "made"}));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_EQ(test::names_in(dir_.path()), (std::vector<std::string>{"calls", "clip.mp4", "work"}));
}

TEST_F(RealRender, FailingSoftwareEncodeIsNotRetriedAndKeepsTheOldFile) {
    test::ToolRoot root;
    const fs::path calls = dir_.path() / "calls";
    // Each start appends one line, so the number of lines is the number of runs.
    root.install("ffmpeg", "echo run >> '" + calls.string() + "'\necho 'Error initializing output stream' >&2\nexit 1");
    std::ofstream(final_) << "older render";
    const auto r = render_to(simple_plan(), simple_inputs(source_), final_, dir_.path() / "work", nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().technical_text().find("Error initializing output stream"), std::string::npos);
    std::ifstream log(calls);
    int runs = 0;
    for (std::string line; std::getline(log, line);) ++runs;
    EXPECT_EQ(runs, 1);
    std::ifstream old(final_);
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "older render");
}

// Each logo file is opened and handed on once, however many items name it
// (by one path or by another path of the same file); more distinct files
// than one ffmpeg can be handed under the descriptor limit are refused as
// the caller's, saying how many it takes, before more are opened.
TEST(RenderRun, InputsTakeOneDescriptorPerLogoFile) {
    test::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir.path() / ("logo-" + std::to_string(i) + ".png"));
        std::ofstream(files.back()) << "logo " << i;
    }
    const fs::path again = dir.path() / "again.png";
    // A hard link has another path but the same file underneath, so comparing path strings would
    // not be enough to find the duplicate.
    fs::create_hard_link(files[0], again);
    // The source file is never created here: open_inputs has to succeed without it.
    const auto with_logos = [&](const std::vector<fs::path>& logos) {
        Inputs in = simple_inputs(dir.path() / "source.mp4");
        for (const fs::path& logo : logos) in.watermarks.push_back({logo.string(), "format=rgba", "x=0:y=0"});
        return in;
    };

    // Twenty items name two files: files[0] nineteen times, once of these through the link, and
    // files[1] once.
    std::vector<fs::path> items(17, files[0]);
    items.push_back(again);
    items.push_back(files[1]);
    items.push_back(files[0]);
    const auto opened = open_inputs(with_logos(items));
    ASSERT_TRUE(opened) << opened.error().technical_text();
    EXPECT_EQ(opened->files.size(), 2u);
    // Each item's path carries the index of its file in order of first use, so a repeat after
    // files[1] still points back to 0.
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(opened->inputs.watermarks[i].path, config::process::passed_fd_path(items[i] == files[1] ? 1 : 0)) << i;

    // Under a limit of 64 descriptors a program takes 29: 28 logos and the
    // file it writes.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit drops. Keeping the hard limit lets the old value be restored without
    // privileges.
    const rlimit lowered{64, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Both calls are made before either result is asserted, because a failed ASSERT leaves the
    // test at once and the low limit would stay for the rest of the process.
    const auto fits = open_inputs(with_logos(std::vector<fs::path>(files.begin(), files.begin() + 28)));
    const auto refused = open_inputs(with_logos(files));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(fits) << fits.error().technical_text();
    EXPECT_EQ(fits->files.size(), 28u);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Error::Kind::InvalidInput));
    EXPECT_EQ(refused.error().to_shown().message,
              i18n::Msg("error.export.tooManyLogos").with("count", 40).with("max", 28).render(i18n::Locale::En));
}

// Existence alone counts as done, whatever the content: one byte is enough here. A render may
// therefore put its file under the final name only once it is complete.
TEST(RenderRun, NeedsRenderUntilTheFileExists) {
    test::TempDir dir;
    EXPECT_TRUE(needs_render(dir.path(), "abc"));
    std::ofstream(output_path(dir.path(), "abc")) << "x";
    EXPECT_FALSE(needs_render(dir.path(), "abc"));
    EXPECT_EQ(output_path(dir.path(), "abc").filename(), "abc.mp4");
}

}  // namespace
}  // namespace vorlane::pipeline::render::run
