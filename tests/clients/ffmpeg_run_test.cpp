// The guarded runner with stand-in tools: progress, error summary, lossy
// pipe reading, cancellation.

#include "clients/ffmpeg/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "tool_root.h"

namespace vorlane::clients::ffmpeg {
namespace {

using config::process::Command;

Command shell(std::string script) { return Command("/bin/sh", {"-c", std::move(script)}); }

// The stand-in ffmpeg runs its first argument as a shell script.
class FfmpegRunTest : public ::testing::Test {
protected:
    void SetUp() override { root_.install("ffmpeg", "eval \"$1\""); }
    test::ToolRoot root_;
};

TEST(StderrSummary, Truncate) {
    EXPECT_EQ(truncate(std::string(240, 'a')), std::string(240, 'a'));
    EXPECT_EQ(truncate(std::string(241, 'a')), std::string(240, 'a') + "\xE2\x80\xA6");
    std::string umlauts;
    for (int i = 0; i < 240; ++i) umlauts += "\xC3\xA4";  // 480 bytes, 240 characters
    EXPECT_EQ(truncate(umlauts), umlauts);
    EXPECT_EQ(truncate(umlauts + "\xC3\xA4"), umlauts + "\xE2\x80\xA6");
}

TEST(StderrSummary, FirstErrorAndLastLine) {
    struct Case {
        std::vector<std::string> lines;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"frame=1", "done"}, "done"},
        {{"ERROR: first", "noise", "ERROR: second", "Conversion failed!"}, "ERROR: first (Conversion failed!)"},
        {{"noise", "x.mp4: No such file or directory"}, "x.mp4: No such file or directory"},
        {{"error: lower case", "end"}, "end"},
        {{"[Eval @ 0x1] Undefined constant", "Error initializing filter 'select'"},
         "[Eval @ 0x1] Undefined constant (Error initializing filter 'select')"},
        {{"Error opening output file /x", "Error opening output files: Invalid argument"},
         "Error opening output file /x (Error opening output files: Invalid argument)"},
        {{"[AVFormatContext] Invalid data found when processing input"},
         "[AVFormatContext] Invalid data found when processing input"},
        {{"Cannot load libcuda.so.1", std::string(300, 'z')},
         "Cannot load libcuda.so.1 (" + std::string(240, 'z') + "\xE2\x80\xA6)"},
        {{"Unable to find a suitable output format for 'x'", "x: Invalid argument"},
         "Unable to find a suitable output format for 'x' (x: Invalid argument)"},
    };
    for (const auto& c : cases) {
        StderrContext context;
        for (const auto& line : c.lines) context.take(line);
        EXPECT_EQ(context.summary(), c.summary);
    }
    // A long error line that is also the last line appears once.
    StderrContext context;
    context.take("ERROR: " + std::string(300, 'e'));
    EXPECT_EQ(context.summary(), "ERROR: " + std::string(233, 'e') + "\xE2\x80\xA6");
    EXPECT_EQ(context.last_line.size(), 307u);  // kept whole
}

TEST_F(FfmpegRunTest, ProgressFractionsAreCappedAtOne) {
    std::vector<double> fractions;
    const auto result = run_ffmpeg_with(
        {"echo frame=1; echo out_time_us=0; echo out_time_us=500000; echo out_time_us=N/A; "
         "echo ' out_time_us=1000000 '; echo out_time_us=3000000; echo progress=end"},
        [&](double f) { fractions.push_back(f); }, 2.0);
    ASSERT_TRUE(result) << result.error().technical_text();
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25, 0.5, 1.0}));
}

TEST_F(FfmpegRunTest, WithoutATotalNothingIsReportedButOutputIsDrained) {
    // 3 MB on standard output and 1 MB on standard error: far beyond both
    // pipe buffers, so the child finishes only when both are read.
    const std::string script =
        "i=0; while [ $i -lt 30000 ]; do echo out_time_us=$i; i=$((i+1)); done | "
        "awk '{print $0 \"                                                                                \"}'; "
        "head -c 1000000 /dev/zero | tr '\\0' 'x' >&2; echo >&2; echo finished >&2";
    for (double total : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
        int calls = 0;
        const auto result = run_ffmpeg_with({script}, [&](double) { ++calls; }, total);
        EXPECT_TRUE(result) << result.error().technical_text();
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(FfmpegRunTest, FailureCarriesTheSummary) {
    const auto result = run_ffmpeg_with(
        {"echo 'Input #0' >&2; echo '  ' >&2; echo 'ERROR: first' >&2; echo 'ERROR: second' >&2; "
         "echo 'Conversion failed!' >&2; exit 1"},
        {}, 10);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(Error::Kind::Ffmpeg));
    EXPECT_EQ(result.error().text(), "ERROR: first (Conversion failed!)");
    EXPECT_EQ(result.error().technical_text(), "ffmpeg error: ERROR: first (Conversion failed!)");

    const auto blank = run_ffmpeg_with({"echo >&2; echo '   ' >&2; exit 3"}, {}, 10);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "ffmpeg failed.");
}

// A line that is not UTF-8 must not end the reading: the child keeps writing
// well past the pipe buffers and must still finish normally, with the
// progress and the summary of what came after the bad line.
TEST_F(FfmpegRunTest, InvalidUtf8DoesNotStopTheReading) {
    const std::string script =
        "printf 'caf\\351 \\377\\376 broken\\n'; printf 'bad \\377\\n' >&2; "
        "i=0; while [ $i -lt 4000 ]; do "
        "echo \"out_time_us=$((i*250))\"; echo \"line $i of standard error with some padding text\" >&2; "
        "i=$((i+1)); done; printf 'Cannot load \\377lib\\n' >&2; echo out_time_us=1000000; echo last >&2";
    std::vector<double> fractions;
    const auto ok = run_ffmpeg_with({script}, [&](double f) { fractions.push_back(f); }, 1.0);
    ASSERT_TRUE(ok) << ok.error().technical_text();
    ASSERT_EQ(fractions.size(), 4001u);
    EXPECT_EQ(fractions.back(), 1.0);

    const auto streamed = stream_child(shell(script + "; exit 2"), [](std::string_view) {});
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(streamed->success);
    EXPECT_EQ(streamed->summary, "Cannot load \xEF\xBF\xBDlib (last)");
}

TEST(StreamChild, LinesReachTheHandlerInOrder) {
    std::vector<std::string> lines;
    const auto outcome = stream_child(shell("printf 'a\\r\\nb\\n\\nc'; echo oops >&2"),
                                      [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success);
    EXPECT_EQ(outcome->summary, "oops");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(StreamChild, AProgramThatCannotStartIsAnIoError) {
    const auto outcome = stream_child(Command("/nonexistent/tool", {}), [](std::string_view) {});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(Error::Kind::Io));
}

// A cancel request kills the child's process group; the run then ends as a
// failure with what was collected, before the child could end on its own
// (it would end by saying "never", with success).
TEST_F(FfmpegRunTest, CancelKillsTheRun) {
    const std::string key = "ffmpeg-run-test";
    const config::current_run::Scope run(key);  // this thread runs for it
    // Each child marks its start with a file; the cancel comes once it is there.
    const auto cancel_once = [&](const std::filesystem::path& started) {
        return std::thread([&key, started] {
            if (test::eventually([&] { return std::filesystem::exists(started); })) config::cancel::request(key);
        });
    };
    const std::filesystem::path first_started = root_.path() / "first-started";
    ASSERT_TRUE(config::cancel::try_begin(key));
    std::thread canceller = cancel_once(first_started);
    const auto result = run_ffmpeg_with(
        {"echo 'Press [q] to stop' >&2; : > '" + first_started.string() + "'; sleep 30; echo never >&2"}, {}, 30);
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(Error::Kind::Ffmpeg));
    EXPECT_EQ(result.error().text(), "Press [q] to stop");

    const std::filesystem::path second_started = root_.path() / "second-started";
    ASSERT_TRUE(config::cancel::try_begin(key));  // clears the flag
    std::thread second = cancel_once(second_started);
    const auto streamed =
        stream_child(shell(": > '" + second_started.string() + "'; sleep 30"), [](std::string_view) {});
    second.join();
    config::cancel::end(key);
    { auto clear = config::cancel::claim("reset-after-cancel-test"); }  // clears the cancel flag
    EXPECT_FALSE(config::cancel::requested());
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(streamed->success);
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
}

// A cancel that comes once the child's program runs, but before its start
// has returned to the runner, still kills it: on a busy machine the thread
// that started the child may run again only after the child has long begun.
// Each round holds the runner at that moment until the cancel was asked.
TEST_F(FfmpegRunTest, ACancelWhileTheChildStartsIsNotLost) {
    const std::string key = "ffmpeg-start-cancel-test";
    const config::current_run::Scope run(key);  // this thread runs for it
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(config::cancel::try_begin(key));  // clears the flag
        const std::filesystem::path started = root_.path() / ("started-" + std::to_string(round));
        std::thread canceller([&key, started] {
            if (test::eventually([&] { return std::filesystem::exists(started); })) config::cancel::request(key);
        });
        config::process::seams::set_after_start(
            [](pid_t) { (void)test::eventually([] { return config::cancel::requested(); }); });
        const auto result =
            run_ffmpeg_with({": > '" + started.string() + "'; sleep 30; echo never >&2"}, {}, 30);
        config::process::seams::set_after_start(nullptr);
        canceller.join();
        ASSERT_FALSE(result) << "the cancel was lost: the child ran to its end";
        EXPECT_TRUE(result.error().is(Error::Kind::Ffmpeg));
    }
    config::cancel::end(key);
    { auto clear = config::cancel::claim("reset-after-cancel-test"); }  // clears the cancel flag
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
}

// A cancel that lands after the runner last looked at the flag but before
// its child was started (its kill_all found nothing to kill) still ends the
// child: the start itself sees that the run is being cancelled.
TEST_F(FfmpegRunTest, ACancelJustBeforeTheStartStillEndsTheChild) {
    const std::string key = "ffmpeg-cancel-before-start-test";
    const config::current_run::Scope run(key);  // this thread runs for it
    ASSERT_TRUE(config::cancel::try_begin(key));
    ASSERT_TRUE(config::cancel::request(key));
    const auto result = run_ffmpeg_with({"sleep 30; echo never >&2"}, {}, 30);
    ASSERT_FALSE(result) << "the cancel was lost: the child ran to its end";
    EXPECT_TRUE(result.error().is(Error::Kind::Ffmpeg));
    config::cancel::end(key);

    // Once the cancelled run has given the slot back, starts run as usual.
    const auto after = run_ffmpeg_with({"echo done >&2"}, {}, 30);
    EXPECT_TRUE(after) << after.error().technical_text();
    { auto clear = config::cancel::claim("reset-after-cancel-test"); }  // clears the cancel flag
    EXPECT_EQ(config::process::GUARD().registered(), 0u);
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
