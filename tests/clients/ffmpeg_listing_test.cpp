// Readers of ffmpeg's encoder and filter listings.

#include "clients/ffmpeg/parse.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorlane::clients::ffmpeg {
namespace {

using Names = std::set<std::string>;

// A line counts when its first word is six bytes long and begins with V, A or S; the second word
// is the name. The five- and seven-character columns, the leading point and the X line each break
// that rule, and a line without a second word gives no name.
TEST(FfmpegListing, EncodersTakeTheSecondWordOfCapabilityLines) {
    const std::string listing =
        "Encoders:\n"
        " V..... = Video\n"
        " A..... = Audio\n"
        " .F.... = Frame-level multithreading\n"
        " ------\n"
        " V....D libx264              libx264 H.264 / AVC (codec h264)\r\n"
        " A....D aac                  AAC (Advanced Audio Coding)\n"
        " S..... ass                  ASS (Advanced SubStation Alpha) subtitle\n"
        " V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration)\n"
        " V.... short                 five-character column\n"
        " V...... long                seven-character column\n"
        " .V.... dotted               begins with a point\n"
        " X..... other                unknown kind\n"
        " V.....\n"
        "\tV..F..\t\th264_nvenc\tNVIDIA NVENC";  // last line without a line feed
    // The = comes from the legend lines for Video and Audio, which have the same shape as encoder
    // lines; the set holds it once.
    EXPECT_EQ(parse_encoders(listing), (Names{"=", "libx264", "aac", "ass", "h264_qsv", "h264_nvenc"}));
}

// The name is the word before the first arrow column, so a->b in the description of amix changes
// nothing, and the legend lines, which have no arrow, drop out.
TEST(FfmpegListing, FiltersTakeTheWordBeforeTheFirstArrowColumn) {
    const std::string listing =
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  | = Source or sink filter\n"
        " ..C scale             V->V       Scale the input video size.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " ... nullsrc           |->V       Null video source.\n"
        " ... amix              N->A       Audio mixing, maps a->b.\n"
        " V->V orphan            no name before the arrow\n"
        "\n"
        " .SC zscale            V->V       Apply resizing";
    EXPECT_EQ(parse_filters(listing), (Names{"scale", "tonemap", "nullsrc", "amix", "zscale"}));
}

TEST(FfmpegListing, InvalidUtf8IsReplacedNotRefused) {
    // The invalid byte becomes U+FFFD (3 bytes): the 6-byte first column
    // grows to 8 bytes and the line no longer counts.
    const std::string listing = " V....\xff libbroken  x\n V..... libx264  ok\n ... sc\xffle V->V x\n";
    EXPECT_EQ(parse_encoders(listing), (Names{"libx264"}));
    // Here the bad byte sits in the name, not in the first column, so the line still counts and
    // the name carries U+FFFD.
    EXPECT_EQ(parse_filters(listing), (Names{"sc\xEF\xBF\xBDle"}));
    EXPECT_TRUE(parse_encoders("").empty());
}

}  // namespace
}  // namespace vorlane::clients::ffmpeg
