/*
 * Feeds JSON text to the Calibration reader and compares the result with either the full record
 * written back or the exact error text. One parameterized test runs the whole table of cases
 * through read_text_outcome, and two macros hold the JSON that those cases share. Separate tests
 * send a filled record out and back, first without an error and then with each of three kinds of
 * failure, and check the form of the timestamp that measured_at_now returns.
 */
#include "domain/calibration.h"
#include "record_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace vorlane;
using namespace vorlane::domain::calibration;
using domain_test::read_text_outcome;
using domain_test::ReadCase;

// A macro rather than a constant, because the compiler joins only adjacent string literals. It has
// no braces and no trailing comma, so a case adds "{" before it and its own keys after it. It is
// 53 characters long, which the column numbers below depend on.
#define HEAD R"("schema_version":3,"fingerprint":"f","measured_at":"")"
// Ends in a comma because every use goes on with "error" and "attempts". Absent sections are
// written as null, but absent samples as an empty list.
#define EMPTY_TAIL R"("faces":null,"asd":null,"render":null,"detect":null,"edit":null,"samples":[],)"

class CalibrationRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CalibrationRead, FromText) {
    EXPECT_EQ(read_text_outcome<Calibration>(GetParam().input), GetParam().outcome);
}

// Columns count from 1 and mark where reading stopped. A bad value is reported at its last
// character: "GPU" closes at column 80. A missing key is noticed at the closing brace of its
// object, and a repeated key at the end of its second name (78), before the second value is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationRead,
    ::testing::Values(
        ReadCase{"only the required keys", "{" HEAD "}", "{" HEAD "," EMPTY_TAIL R"("error":null,"attempts":0})"},
        ReadCase{"another schema version still reads", R"({"schema_version":2,"fingerprint":"x","measured_at":"1","z":[]})",
                 R"({"schema_version":2,"fingerprint":"x","measured_at":"1",)" EMPTY_TAIL R"("error":null,"attempts":0})"},
        ReadCase{"without measured_at", R"({"schema_version":3,"fingerprint":"f"})",
                 "error: missing field `measured_at` at line 1 column 38"},
        ReadCase{"provider in capitals", "{" HEAD R"(,"faces":{"provider":"GPU"}})",
                 "error: unknown variant `GPU`, expected `gpu` or `cpu` at line 1 column 80"},
        ReadCase{"inference section with only its provider", "{" HEAD R"(,"asd":{"provider":"cpu"}})",
                 "{" HEAD R"(,"faces":null,"asd":{"provider":"cpu","workers":null},"render":null,"detect":null,)"
                 R"("edit":null,"samples":[],"error":null,"attempts":0})"},
        ReadCase{"slot section without slots", "{" HEAD R"(,"detect":{"model":"m.gguf"}})",
                 "error: missing field `slots` at line 1 column 82"},
        ReadCase{"negative workers", "{" HEAD R"(,"render":{"encoder":"libx264","workers":-1}})",
                 "error: invalid value: integer `-1`, expected u64 at line 1 column 97"},
        ReadCase{"interrupted", "{" HEAD R"(,"error":"interrupted","attempts":2})",
                 "{" HEAD "," EMPTY_TAIL R"("error":"interrupted","attempts":2})"},
        ReadCase{"plain-text failure", "{" HEAD R"(,"error":"ffmpeg crashed"})",
                 "{" HEAD "," EMPTY_TAIL R"("error":"ffmpeg crashed","attempts":0})"},
        ReadCase{"message failure", "{" HEAD R"(,"error":{"support":true,"msg":{"key":"error.db.failed"}}})",
                 "{" HEAD "," EMPTY_TAIL R"("error":{"msg":{"key":"error.db.failed"},"support":true},"attempts":0})"},
        ReadCase{"message kept as text", "{" HEAD R"(,"error":"{\"msg\":{\"key\":\"k\"},\"support\":false}"})",
                 "{" HEAD "," EMPTY_TAIL R"("error":{"msg":{"key":"k"},"support":false},"attempts":0})"},
        ReadCase{"failure of another type", "{" HEAD R"(,"error":5})",
                 "error: data did not match any variant of untagged enum StoredRepr at line 1 column 64"},
        ReadCase{"key twice", "{" HEAD R"(,"attempts":1,"attempts":2})",
                 "error: duplicate field `attempts` at line 1 column 78"},
        ReadCase{"sample without workers", "{" HEAD R"(,"samples":[{"stage":"faces","backend":"cpu","throughput":1}]})",
                 "error: missing field `workers` at line 1 column 114"},
        ReadCase{"sample throughput as text", "{" HEAD R"(,"samples":[["faces","cpu",1,"fast"]]})",
                 "error: invalid type: string \"fast\", expected f64 at line 1 column 89"}));

TEST(Calibration, RoundTrip) {
    Calibration record;
    record.fingerprint = "v3|m1|release|linux|x86_64|8c|960px|kvq8|YuNet-2023mar-dynamic|ArcFace-w600k_mbf|LR-ASD";
    record.measured_at = "1700000000";
    record.faces = InferenceCalibration{.provider = Provider::Gpu, .workers = 4};
    record.asd = InferenceCalibration{.provider = Provider::Cpu, .workers = std::nullopt};
    record.render = RenderCalibration{.encoder = "libx264", .workers = 3, .ceiling = 4};
    record.detect = SlotCalibration{.model = "Qwen3.5-9B-UD-Q4_K_XL.gguf", .slots = 2, .ceiling = std::nullopt};
    // 31.25 is exact in binary and 0.1 is not, so the second sample shows whether the writer
    // prints enough digits to get the same double back.
    record.samples = {{.stage = "faces", .backend = "gpu", .workers = 4, .throughput = 31.25},
                      {.stage = "render", .backend = "libx264", .workers = 3, .throughput = 0.1}};
    record.attempts = 1;
    domain_test::expect_round_trip(record);

    // The same record is reused, so each failure form travels together with filled sections and
    // samples.
    record.error = CalibrationFailure{StoredError::message(
        UserMessage{.msg = i18n::Msg("error.calibration.failed").with("stage", "faces"), .support = true})};
    domain_test::expect_round_trip(record);
    record.error = CalibrationFailure{StoredError::legacy("ffmpeg: exit 1")};
    domain_test::expect_round_trip(record);
    record.error = CalibrationFailure{Interrupted{}};
    domain_test::expect_round_trip(record);
}

TEST(Calibration, MeasuredAtIsWholeSecondsInDecimal) {
    std::string now = measured_at_now();
    // Must stop the test here: all_of is true for an empty string, and stoll throws on one.
    ASSERT_FALSE(now.empty());
    // Digits alone rule out a sign, a fraction and spaces. The parameter is unsigned char because
    // isdigit is undefined for negative values.
    EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](unsigned char c) { return std::isdigit(c); })) << now;
    EXPECT_GT(std::stoll(now), 1600000000);
}

}  // namespace
