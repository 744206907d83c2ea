// Running yt-dlp: a real download and metadata probe from a loopback server,
// and fake programs in the asset tree where a fault must be provoked
// (transient failures, a permanent one, a cancel request).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "clients/ytdlp/output.h"
#include "clients/ytdlp/run.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "support/testkit.h"

namespace vorlane::clients::ytdlp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A file that does not exist reads as an empty string, so attempts() gives 0 when the fake never
// ran.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count_lines(const std::string& text, std::string_view needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Points the asset root at a folder of its own for each test. A test that installs a fake runs
// that script; one that does not runs the system's yt-dlp.
class YtdlpRun : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(tmp_.path() / "assets");
    }
    // The root outlives the fixture object, so a later test in the same process that sets none
    // would otherwise still see this folder.
    void TearDown() override { config::assets::reset_root_for_testing(); }

    // Puts a shell script at the asset tree's bin/yt-dlp, which then wins
    // over the system's yt-dlp.
    void install_fake(const std::string& body) {
        // Has to be the bin folder under the root given in SetUp, or the fake would not be found.
        const fs::path bin = tmp_.path() / "assets" / "bin";
        fs::create_directories(bin);
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before it is run.
        std::ofstream(bin / "yt-dlp") << "#!/bin/sh\n" << body;
        ::chmod((bin / "yt-dlp").c_str(), 0755);
    }

    // A download list for a fake: any web link after the separator.
    static Args fake_download_args() { return {"--newline", "--", "https://example.com/v"}; }

    // Lies beside the asset tree and not in it. The file comes into being with the first counted
    // attempt, so its absence shows that nothing ran.
    fs::path count_file() const { return tmp_.path() / "attempts"; }
    // Shell text that counts one attempt.
    std::string count_attempt() const { return "echo x >> '" + count_file().string() + "'\n"; }
    // The fake appends one "x" line for each start, so the number of x's is the number of
    // attempts.
    int attempts() const { return count_lines(read_file(count_file()), "x"); }

    test::TempDir tmp_{"vorlane-ytdlp"};
};

// A server that offers a short generated MP4 under /media.mp4.
class MediaServer {
public:
    MediaServer() {
        const fs::path media = test::make_media({.seconds = 2.0, .width = 320, .height = 240});
        // The folder of the generated file is mounted as the server's root, so the file's own name
        // completes the link.
        server_.server().set_mount_point("/", media.parent_path().string());
        server_.start();
        link_ = server_.base_url() + "/" + media.filename().string();
    }
    const std::string& link() const { return link_; }

private:
    test::LoopbackServer server_;
    std::string link_;
};

TEST_F(YtdlpRun, DownloadsADirectMediaLinkIntoAFolderWithPercentSigns) {
    MediaServer server;
    // Holds both a yt-dlp field and a bare percent sign. Without the doubling in output_template,
    // yt-dlp would expand the field and the file would not be at the path checked below.
    const fs::path dir = tmp_.path() / "cache %(title)s 100%";
    fs::create_directories(dir);
    std::vector<double> fractions;
    const Args args = video_download_args(server.link(), output_template(dir, "v1"), 720, std::nullopt, 4,
                                          config::assets::bin("ffmpeg").string());

    // No fake is installed here, so this needs a yt-dlp and an ffmpeg on the machine.
    const auto done = with_retries(kDownloadPolicy, args, [&](double f) { fractions.push_back(f); });

    ASSERT_TRUE(done) << done.error().technical_text();
    // The template leaves the extension open; the merge and remux arguments make it mp4.
    EXPECT_TRUE(fs::exists(dir / "v1.mp4"));
    ASSERT_FALSE(fractions.empty());
    // The last report has to be exactly full, so that a progress bar fed by it does not stop
    // short.
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    for (double f : fractions) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;
}

TEST_F(YtdlpRun, ProbesTheMetadataOfADirectMediaLink) {
    MediaServer server;
    // This overload takes a link where the other takes an argument list, builds the probe's
    // arguments itself and returns the JSON text.
    const auto json = with_retries(kProbePolicy, server.link());
    ASSERT_TRUE(json) << json.error().technical_text();
    const auto meta = parse_output(*json, server.link());
    ASSERT_TRUE(meta) << meta.error().technical_text();
    EXPECT_EQ(meta->url, server.link());
    // A bare media file has no page title, so yt-dlp derives one from the file name.
    EXPECT_EQ(meta->title, "media");
    EXPECT_EQ(meta->extractor, "Generic");
}

TEST_F(YtdlpRun, TransientFailuresAreRetriedWithDoublingWaits) {
    // The warning goes to standard output and the error to standard error. "Connection reset by
    // peer" is the text that marks the failure as worth another try.
    install_fake(count_attempt() + "echo 'WARNING: slow'; echo 'ERROR: Connection reset by peer' >&2\nexit 1\n");
    // The 3 counts attempts in total, not retries after the first: the waits are 10ms and then
    // 20ms.
    const RetryPolicy quick{10ms, 3};

    ::testing::internal::CaptureStderr();
    const auto done = with_retries(quick, fake_download_args(), nullptr);
    // Taken before the first assertion, since an ASSERT that returned early would leave standard
    // error captured.
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), Error::Kind::YtDlp);
    EXPECT_EQ(done.error().text(), "ERROR: Connection reset by peer");
    EXPECT_EQ(attempts(), 3);
    // Three attempts log two lines, because the last failure is returned and no wait follows it.
    EXPECT_EQ(count_lines(log, "yt-dlp: attempt "), 2);
    EXPECT_THAT(log, HasSubstr("yt-dlp: attempt 1 of 3 failed (yt-dlp error: ERROR: Connection reset by peer); "
                               "retrying in 0.01s\n"));
    EXPECT_THAT(log, HasSubstr("yt-dlp: attempt 2 of 3 failed (yt-dlp error: ERROR: Connection reset by peer); "
                               "retrying in 0.02s\n"));
}

TEST_F(YtdlpRun, RetryDelaysDoubleUpToSixteenTimesAndAtMostThirtySeconds) {
    // The second argument is the number of the attempt that just failed, so the first failure
    // waits the policy's base time.
    EXPECT_EQ(retry_delay(kDownloadPolicy, 1), 3s);
    EXPECT_EQ(retry_delay(kDownloadPolicy, 2), 6s);
    // Four doublings of 1s make 16s. The factor stops there, so attempt 8 gives the same.
    EXPECT_EQ(retry_delay(RetryPolicy{1s, 9}, 5), 16s);
    EXPECT_EQ(retry_delay(RetryPolicy{1s, 9}, 8), 16s);
    // 16 times 3s would be 48s, which the upper limit cuts to 30s.
    EXPECT_EQ(retry_delay(RetryPolicy{3s, 9}, 5), 30s);
    // Twice the largest duration does not fit its type. The answer must be the limit and not a
    // wrapped, negative wait.
    EXPECT_EQ(retry_delay(RetryPolicy{std::chrono::nanoseconds::max(), 9}, 2), 30s);
}

TEST_F(YtdlpRun, APermanentFailureIsNotRetried) {
    install_fake(count_attempt() + "echo 'ERROR: [site] 1: Private video. Sign in' >&2\nexit 1\n");
    const auto done = with_retries(RetryPolicy{10ms, 3}, fake_download_args(), nullptr);
    ASSERT_FALSE(done);
    // The policy allows three attempts, but a private video stays private, so the first failure is
    // final.
    EXPECT_EQ(attempts(), 1);
}

TEST_F(YtdlpRun, ABlankFailureStillNamesYtDlp) {
    // The script prints nothing, so there are no error lines to show and a fixed sentence takes
    // their place.
    install_fake("exit 3\n");
    const auto done = with_retries(RetryPolicy{0ms, 1}, fake_download_args(), nullptr);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "yt-dlp failed.");
}

TEST_F(YtdlpRun, ACancelRequestKillsTheAttemptAndEndsTheRetries) {
    // An attempt that would outlast the test unless the cancel kills it.
    install_fake(count_attempt() + "echo '[vlprog] 10%'\necho 'ERROR: Connection reset' >&2\nsleep 600\n");
    // with_retries is given no run name. The claim, the scope and the request below must therefore
    // use the same one, or the cancel would not reach this run.
    auto claim = config::cancel::claim("job-cancel-test");
    const config::current_run::Scope run("job-cancel-test");
    ASSERT_TRUE(claim);
    // The cancel comes once the attempt has reported its progress.
    std::vector<double> fractions;
    // Set by the progress callback and read by the canceller thread, hence atomic.
    std::atomic<bool> reported{false};
    std::thread canceller([&] {
        // If the wait for the first report gives up, no cancel is sent and the checks below fail.
        if (test::eventually([&] { return reported.load(); })) config::cancel::request("job-cancel-test");
    });

    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    // The fake prints a transient error and two more attempts are allowed, so a killed attempt
    // would look worth retrying if the cancel were not checked first.
    const auto done = with_retries(RetryPolicy{5s, 3}, fake_download_args(), [&](double f) {
        fractions.push_back(f);
        reported = true;
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ::testing::internal::GetCapturedStderr();
    // Joined before the first ASSERT: returning with a joinable std::thread would end the whole
    // process.
    canceller.join();
    // This claim is given back before the next line takes another.
    claim.reset();
    { auto clear = config::cancel::claim("reset-after-cancel-test"); }  // clears the cancel flag

    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), Error::Kind::YtDlp);
    EXPECT_EQ(attempts(), 1);
    EXPECT_LT(elapsed, test::kHangGuard) << "the attempt ran on after the cancel";
    EXPECT_EQ(fractions, std::vector<double>{0.1});
}

TEST_F(YtdlpRun, ListsWithoutAWebLinkAfterTheSeparatorAreNotRun) {
    install_fake(count_attempt());
    // In order: a link that is no web link, a web link without the separator, options after the
    // link that yt-dlp would read as links, and an empty list.
    for (const Args& args : {Args{"--", "file:///etc/passwd"}, Args{"https://a.com/v"},
                             Args{"--", "https://a.com/v", "--download-sections", "*1-2"}, Args{}}) {
        const auto done = with_retries(RetryPolicy{0ms, 1}, args, nullptr);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind(), Error::Kind::InvalidInput);
    }
    // The probe overload builds its own list, so it needs the same refusal for a link that looks
    // like an option.
    const auto probe = with_retries(kProbePolicy, std::string("-o/tmp/x"));
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().kind(), Error::Kind::InvalidInput);
    EXPECT_FALSE(fs::exists(count_file()));
}

TEST_F(YtdlpRun, MetadataProbeRunsWithTheToolEnvironmentAndTheLinkAfterTheSeparator) {
    const fs::path args_file = tmp_.path() / "args";
    // The fake writes its arguments one to a line, then hands two environment variables back
    // through the title and webpage_url fields. They go into the JSON unescaped, so this works as
    // long as neither holds a quote or a backslash.
    install_fake("printf '%s\\n' \"$@\" > '" + args_file.string() +
                 "'\nprintf '{\"title\":\"%s\",\"webpage_url\":\"%s\",\"duration\":3}' \"$DENO_DIR\" \"$PATH\"\n");
    const auto json = with_retries(kProbePolicy, std::string("https://example.com/v?a=1"));
    ASSERT_TRUE(json) << json.error().technical_text();
    const auto meta = parse_output(*json, "https://example.com/v?a=1");
    ASSERT_TRUE(meta);
    // The tool is told to keep its Deno cache inside the asset tree.
    EXPECT_EQ(meta->title, (tmp_.path() / "assets" / "deno-cache").string());
    // The application's own PATH: nothing of the asset tree's bin folder is found by name.
    EXPECT_EQ(meta->url, std::string(std::getenv("PATH")));
    EXPECT_EQ(read_file(args_file), "--dump-json\n--no-download\n--no-playlist\n--extractor-args\n"
                                    "generic:impersonate\n--\nhttps://example.com/v?a=1\n");
}

TEST_F(YtdlpRun, MetadataProbeFailureCarriesTheErrorLinesAndIsRetriedWhenTransient) {
    install_fake(count_attempt() +
                 "echo 'WARNING: w' >&2\necho 'ERROR: first' >&2\necho 'ERROR: Read timed out' >&2\nexit 1\n");
    ::testing::internal::CaptureStderr();
    const auto json = with_retries(RetryPolicy{10ms, 2}, std::string("https://example.com/v"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().kind(), Error::Kind::YtDlp);
    // The warning is dropped and both errors are kept. The transient text stands in the second, so
    // a retry does not depend on the first error line alone.
    EXPECT_EQ(json.error().text(), "ERROR: first\nERROR: Read timed out");
    EXPECT_EQ(attempts(), 2);
}

}  // namespace
}  // namespace vorlane::clients::ytdlp
