/*
 * Checks the log of recently shown errors and the scrubbing that takes paths and links out of its
 * details. Text given to record reaches standard error unchanged, while the stored detail is
 * scrubbed first and compared with the newest entry to skip repeats. The log tests use a local
 * RecentLog, so they start empty whatever ran before.
 */
#include <gtest/gtest.h>

#include "error/recent.h"

namespace vorlane::error::recent {
namespace {

// A match runs on over spaces until a stop such as a colon, bracket, quote, dash or line end. Two
// paths joined by " and " therefore become one placeholder, and a link takes " failed with 500"
// with it. A path directly after a letter or underscore is kept, as are /usr and /etc. A drive
// needs a letter, so 1:/y stays.
TEST(Scrub, ReplacesPathsAndLinksUpToTheirStop) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/Users/ann/My Videos/a.mp4: Permission denied", "<path>: Permission denied"},
        {"open /home/ann/a b.mp4 \u2014 retry", "open <path> \u2014 retry"},
        {"GET https://example.org/x?y=1 failed with 500", "GET <link>"},
        {"see http://a.b/c", "see <link>"},
        {"x/tmp/a is kept", "x/tmp/a is kept"},
        {"_/tmp/a is kept", "_/tmp/a is kept"},
        {"\u00e9/tmp/a is kept", "\u00e9/tmp/a is kept"},
        // Stray bytes that are not UTF-8 are not letters: the path after them goes.
        {"caf\xe9/home/ann/x", "caf\xe9<path>"},
        {"\xff/home/ann/x: gone", "\xff<path>: gone"},
        {"(/tmp/a.wav) missing", "(<path>) missing"},
        {"'/var/lib/x' and \"/opt/y\"", "'<path>' and \"<path>\""},
        {"`~/x` [/mnt/d/e] </run/u>", "`<path>` [<path>] <<path>>"},
        {"\u201c/media/usb/x\u201d", "\u201c<path>\u201d"},
        {"C:\\Users\\ann\\a.mp4: denied", "<path>: denied"},
        {"d:/x", "<path>"},
        {"\\\\server\\share\\x\nnext line", "<path>\nnext line"},
        {"/root/x\r\n", "<path>\r\n"},
        {"/private/var/x", "<path>"},
        {"/Volumes/Disk/x and /Applications/V.app", "<path>"},
        {"/usr/bin/ffmpeg failed", "/usr/bin/ffmpeg failed"},
        {"ftp://host/x", "ftp://host/x"},
        {"a:b /etc/x 1:/y", "a:b /etc/x 1:/y"},
        {"in c:/y", "in <path>"},
        {"", ""},
    };
    for (const auto& [in, out] : table) {
        EXPECT_EQ(scrub(in), out) << in;
    }
}

// The ellipsis comes on top of the limit: 601 letters give 600 and the mark.
TEST(Scrub, DetailIsCutAt600Characters) {
    const std::string exact(600, 'a');
    EXPECT_EQ(detail_of(exact), exact);
    EXPECT_EQ(detail_of(exact + "b"), exact + "\u2026");
    // Characters, not bytes: 600 two-byte letters stay whole.
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\u00e9";
    EXPECT_EQ(detail_of(wide), wide);
    EXPECT_EQ(detail_of(wide + "\u00e9"), wide + "\u2026");
    // The cut applies after scrubbing.
    EXPECT_EQ(detail_of("/home/" + std::string(700, 'x')), "<path>");
}

TEST(RecentLog, KeepsTheLastTenSkippingRepeats) {
    RecentLog log;
    testing::internal::CaptureStderr();
    log.record("A", "a");
    // Only the detail decides what a repeat is, so the new shown text is skipped. Only the newest
    // entry is compared: further down, "a" is stored again once "b" lies between.
    log.record("A again", "a");
    EXPECT_EQ(log.entries().size(), 1u);
    log.record("B", "b");
    log.record("A", "a");
    EXPECT_EQ(log.entries().size(), 3u);
    // Differences inside a scrubbed path do not make a new entry.
    log.record("C", "open /home/ann/x.mp4: denied");
    log.record("C", "open /home/bob/y.mp4: denied");
    EXPECT_EQ(log.entries().size(), 4u);
    // 4 entries and 11 more make 15; the oldest five go, e0 among them, which leaves e1 to e10.
    for (int i = 0; i < 11; ++i) log.record("S", "e" + std::to_string(i));
    testing::internal::GetCapturedStderr();

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries.front().detail, "e1");
    EXPECT_EQ(entries.back().detail, "e10");
    // Checked on its own because an empty text would also pass the digits check below.
    EXPECT_FALSE(entries.back().at.empty());
    EXPECT_EQ(entries.back().at.find_first_not_of("0123456789"), std::string::npos);
}

TEST(RecentLog, StandardErrorCarriesTheTextBeforeScrubbing) {
    RecentLog log;
    testing::internal::CaptureStderr();
    log.record("Shown.", "read https://example.org/a failed");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "error shown to user: read https://example.org/a failed\n");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].detail, "read <link>");
    EXPECT_EQ(log.entries()[0].shown, "Shown.");
}

}  // namespace
}  // namespace vorlane::error::recent
