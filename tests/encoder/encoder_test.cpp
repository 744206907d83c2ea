// H.264 encoder detection against fake ffmpeg scripts, and once against the
// system's real ffmpeg.

#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace vorlane::encoder {
namespace {

namespace fs = std::filesystem;

// Ends with a software entry, so every listing built from it offers libx264 whatever hardware is
// added. A line holds flags, the name and a description, in the layout ffmpeg prints.
const std::string kListingHead =
    "Encoders:\n V..... = Video\n A..... = Audio\n ------\n"
    " V....D libx264              libx264 H.264 / AVC\n";

std::string encoder_listing(const std::vector<std::string>& hardware) {
    std::string text = kListingHead;
    for (const auto& name : hardware) text += " V..... " + name + "             hardware H.264\n";
    return text;
}

// Unlike the encoder listing, this one has no built-in entry: a filter not in names is missing
// from the fake altogether.
std::string filter_listing(const std::vector<std::string>& names) {
    std::string text = "Filters:\n  T.. = Timeline support\n";
    for (const auto& name : names) text += " ... " + name + "            V->V       some filter\n";
    return text;
}

// A shell script standing in for ffmpeg: answers -encoders and -filters from
// files (failing when the file is absent), passes the test encode for the
// encoders named in `working`, and logs every call, one line per call.
struct FakeFfmpeg {
    // Has to stay the first member: path and log are built from it, and members are initialised in
    // the order of their declaration.
    test::TempDir dir{"vorlane-fake-ffmpeg"};
    fs::path path = dir / "ffmpeg";
    fs::path log = dir / "calls.log";

    // A failing listing is asked for with nullopt, not with an empty text: no file is written, and
    // the script then exits with 1 for that option. An encoder can be listed without being in
    // working, which gives a candidate that is offered but fails.
    FakeFfmpeg(std::optional<std::string> encoders, std::optional<std::string> filters,
               const std::vector<std::string>& working = {}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script can read it.
        if (encoders) std::ofstream(dir / "encoders.txt") << *encoders;
        if (filters) std::ofstream(dir / "filters.txt") << *filters;
        std::ofstream script(path);
        // Arguments are picked by position. In a listing call the option is the second one, after
        // -hide_banner. In a test encode the second is -f, which matches neither listing, and the
        // encoder name is the ninth, right after -c:v. A change to the order of that command must
        // be matched here. The noise line would turn up in the captured text if detection let the
        // child's standard error through.
        script << "#!/bin/sh\n"
               << "d='" << dir.path().string() << "'\n"
               << "echo \"$*\" >> \"$d/calls.log\"\n"
               << "case \"$2\" in\n"
               << "  -encoders) [ -f \"$d/encoders.txt\" ] && cat \"$d/encoders.txt\" && exit 0; exit 1;;\n"
               << "  -filters) [ -f \"$d/filters.txt\" ] && cat \"$d/filters.txt\" && exit 0; exit 1;;\n"
               << "esac\n"
               << "echo 'noise on standard error' >&2\n"
               << "case \"$9\" in\n";
        // With nothing in working the case has no branches, which sh accepts, and every test
        // encode reaches the final exit 1.
        for (const auto& name : working) script << "  " << name << ") exit 0;;\n";
        script << "esac\nexit 1\n";
        // Needed before the first run: it flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        // A file made by a stream has no execute bit, and the script could not be started without
        // one.
        fs::permissions(path, fs::perms::owner_all);
    }

    // A log that was never created reads as no calls at all.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

struct Detected {
    EncoderSelection selection;
    std::string err;
};

// The capture spans a single detection and is always fetched afterwards, since gtest allows only
// one capture of a stream at a time.
Detected detect(const fs::path& ffmpeg, std::span<const Encoder> candidates = platform_candidates()) {
    testing::internal::CaptureStderr();
    EncoderSelection selection = detect_with(ffmpeg, candidates);
    return {selection, testing::internal::GetCapturedStderr()};
}

// A missing program and one that exits with 1 give the same result and message. The broken fake
// does offer zscale and tonemap, yet tonemap stays false and the log holds a single call: after
// the first failure the filters are not even asked for.
TEST(EncoderDetect, WithoutAWorkingFfmpegFallsBackToSoftwareAndRunsNothingMore) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    const std::string line = "encoder detect: `ffmpeg -encoders` failed; using software\n";

    test::TempDir dir;
    const Detected missing = detect(dir / "not-downloaded-yet" / "ffmpeg");
    EXPECT_EQ(missing.selection, (EncoderSelection{Encoder::Libx264, false, false}));
    EXPECT_EQ(missing.err, line);

    FakeFfmpeg broken(std::nullopt, filter_listing({"zscale", "tonemap"}));
    const Detected failing = detect(broken.path);
    EXPECT_EQ(failing.selection, (EncoderSelection{Encoder::Libx264, false, false}));
    EXPECT_EQ(failing.err, line);
    EXPECT_EQ(broken.calls(), (std::vector<std::string>{"-hide_banner -encoders"}));
}

// Both listings are read first, then candidates are tried one by one until a test encode passes:
// -encoders, -filters, h264_nvenc and h264_qsv make four calls. h264_nvenc is listed but not in
// working, so it fails and the next one is taken.
TEST(EncoderDetect, ChoosesTheFirstListedCandidateThatPassesItsTestEncode) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    FakeFfmpeg ffmpeg(encoder_listing({"h264_nvenc", "h264_qsv"}),
                      filter_listing({"scale_cuda", "scale_qsv", "zscale", "tonemap"}), {"h264_qsv"});
    const Detected d = detect(ffmpeg.path);
    EXPECT_EQ(d.selection, (EncoderSelection{Encoder::H264Qsv, true, true}));
    EXPECT_EQ(d.err,
              "encoder detect: h264_nvenc listed but failed smoke test; trying next\n"
              "encoder detect: using h264_qsv (gpu scale: true, tonemap: true)\n");
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size(), 4u);
    // Index 2 is the first test encode, after the two listings. The command is compared whole
    // because the fake finds the encoder by its place in it.
    EXPECT_EQ(calls[2],
              "-hide_banner -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -frames:v 1 -c:v h264_nvenc -f null -");
}

// GPU scaling needs the scale filter that belongs to the chosen encoder: scale_qsv does not count
// for h264_nvenc. Tone mapping needs zscale and tonemap together. A failing filter listing costs
// both abilities but not the encoder.
TEST(EncoderDetect, AbilitiesFollowTheFilterListing) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> filters;
        EncoderSelection expected;
        const char* line;
    } cases[] = {
        {"all listed", std::vector<std::string>{"scale_cuda", "zscale", "tonemap"},
         {Encoder::H264Nvenc, true, true}, "encoder detect: using h264_nvenc (gpu scale: true, tonemap: true)\n"},
        {"tonemap without zscale", std::vector<std::string>{"tonemap", "scale_qsv"},
         {Encoder::H264Nvenc, false, false}, "encoder detect: using h264_nvenc (gpu scale: false, tonemap: false)\n"},
        {"filter listing fails", std::nullopt,
         {Encoder::H264Nvenc, false, false}, "encoder detect: using h264_nvenc (gpu scale: false, tonemap: false)\n"},
    };
    for (const Case& c : cases) {
        FakeFfmpeg ffmpeg(encoder_listing({"h264_nvenc"}),
                          c.filters ? std::optional(filter_listing(*c.filters)) : std::nullopt, {"h264_nvenc"});
        const Detected d = detect(ffmpeg.path);
        EXPECT_EQ(d.selection, c.expected) << c.what;
        EXPECT_EQ(d.err, c.line) << c.what;
    }
}

// Tone mapping does not depend on hardware, so it stays true with libx264 in the first half. In
// the second half scale_cuda is listed, but GPU scaling is false because the encoder it serves
// failed. Falling back to software adds no line of its own.
TEST(EncoderDetect, SoftwareWhenNoCandidateIsListedOrNoneWorks) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    // The listing offers only encoders of other platforms: nothing is tested
    // and nothing is written.
    FakeFfmpeg unlisted(encoder_listing({"h264_videotoolbox", "h264_amf"}), filter_listing({"zscale", "tonemap"}),
                        {"h264_videotoolbox", "h264_amf"});
    const Detected none = detect(unlisted.path);
    EXPECT_EQ(none.selection, (EncoderSelection{Encoder::Libx264, false, true}));
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(unlisted.calls().size(), 2u);

    FakeFfmpeg failing(encoder_listing({"h264_nvenc"}), filter_listing({"scale_cuda"}));
    const Detected failed = detect(failing.path);
    EXPECT_EQ(failed.selection, (EncoderSelection{Encoder::Libx264, false, false}));
    EXPECT_EQ(failed.err, "encoder detect: h264_nvenc listed but failed smoke test; trying next\n");
}

// With the default candidates this encoder was passed over in the test above, although listed and
// working. Passing a list lets the choice be tested away from its own platform.
TEST(EncoderDetect, CandidateListIsInjectable) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    FakeFfmpeg ffmpeg(encoder_listing({"h264_videotoolbox"}), filter_listing({"scale_vt", "zscale", "tonemap"}),
                      {"h264_videotoolbox"});
    const Encoder mac[] = {Encoder::H264Videotoolbox};
    const Detected d = detect(ffmpeg.path, mac);
    EXPECT_EQ(d.selection, (EncoderSelection{Encoder::H264Videotoolbox, true, true}));
    EXPECT_EQ(d.err, "encoder detect: using h264_videotoolbox (gpu scale: true, tonemap: true)\n");
}

// The value is trimmed and compared without regard to case, as " TRUE " shows. The filters still
// count, since tonemap remains true, while scale_cuda no longer brings GPU scaling.
TEST(EncoderDetect, EnvFlagSkipsTheHardwareButKeepsTonemap) {
    FakeFfmpeg ffmpeg(encoder_listing({"h264_nvenc"}), filter_listing({"scale_cuda", "zscale", "tonemap"}),
                      {"h264_nvenc"});
    for (const char* value : {"1", " TRUE ", "yes"}) {
        test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", value);
        const Detected d = detect(ffmpeg.path);
        EXPECT_EQ(d.selection, (EncoderSelection{Encoder::Libx264, false, true})) << value;
        EXPECT_EQ(d.err, "encoder detect: using libx264 (GPU disabled by env)\n") << value;
    }
    // One fake serves all three rounds, so its log covers them together. This check has to come
    // before the detection below, which does run a test encode.
    for (const std::string& call : ffmpeg.calls()) EXPECT_EQ(call.find("-c:v"), std::string::npos) << call;

    test::ScopedEnv off("VORLANE_ENCODE_DISABLE_GPU", "on");  // not a flag value
    EXPECT_EQ(detect(ffmpeg.path).selection.encoder, Encoder::H264Nvenc);
}

// 300000 bytes are more than a Linux pipe holds by default, so a child writing to a pipe nobody
// reads would hang. The read in the script returns at once only when standard input is at its end;
// a terminal passed on would keep it waiting. "two words" arrives as one argument, without
// splitting by a shell. A non-zero exit and a program that cannot be started both give nullopt.
TEST(EncoderRun, ReturnsStandardOutputOnlyOnSuccess) {
    test::TempDir dir;
    const fs::path script = dir / "tool";
    std::ofstream(script) << "#!/bin/sh\n"
                             "# a lot on standard error must not block the reader\n"
                             "head -c 300000 /dev/zero | tr '\\0' 'e' >&2\n"
                             "[ \"$1\" = ok ] && { printf 'out:%s' \"$2\"; exit 0; }\n"
                             "read line && echo \"stdin was not empty\"\n"
                             "exit 3\n";
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(run(script, "ok", "two words"), "out:two words");
    EXPECT_EQ(run(script, "fail", "x"), std::nullopt);
    EXPECT_EQ(run(dir / "absent", "ok", "x"), std::nullopt);
}

// Holds on a machine where no hardware encoder passes its test encode; elsewhere detection would
// choose one. An encoder may still be listed and fail, so messages about failed tests are
// tolerated and only a line with "using" is ruled out.
TEST(EncoderDetect, RealFfmpegSelectsSoftwareOnThisMachine) {
    test::ScopedEnv env("VORLANE_ENCODE_DISABLE_GPU", std::nullopt);
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no system ffmpeg";
    const Detected d = detect("/usr/bin/ffmpeg");
    EXPECT_EQ(d.selection.encoder, Encoder::Libx264);
    EXPECT_FALSE(d.selection.gpu_scale);
    EXPECT_TRUE(d.selection.tonemap);  // Debian's build has zscale and tonemap
    EXPECT_EQ(d.err.find("using"), std::string::npos) << d.err;
}

}  // namespace
}  // namespace vorlane::encoder
