/*
 * Checks how the support-ticket records and the diagnostics report are read from and written as
 * JSON. The ticket tests are table driven: each row pairs a typed reader with an input and the one
 * string it must yield, either the record written back as JSON or an error with its position. The
 * diagnostics tests build a calibration or an environment by hand, pass it to the conversion
 * functions and mostly compare the written JSON whole, so key order and defaults count as well as
 * values. The sample calibration is built afresh on each call, so a test may change its copy.
 */
#include "domain/support.h"
#include "record_cases.h"
#include "support/testkit.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <map>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using namespace vorlane::domain::support;
using domain_test::read_text_outcome;

// Success and failure share the single outcome string, so a row needs no flag: text starting with
// "error: " is a failure, anything else is the record written back as JSON. The views point at
// string literals, which outlive the registered tests.
struct ReplyCase {
    std::string_view name;
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view outcome;
};
// gtest prints the parameter of a failing test through this operator; without it a row would show
// up as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }

// Each constant fixes the template to one record type. All readers then have the same plain
// function pointer type, so rows for different records fit in one table.
constexpr auto ticket = &read_text_outcome<Ticket>;
constexpr auto tickets = &read_text_outcome<std::vector<Ticket>>;
constexpr auto thread = &read_text_outcome<TicketThread>;
constexpr auto message = &read_text_outcome<TicketMessage>;
constexpr auto attachment = &read_text_outcome<Attachment>;
constexpr auto upload = &read_text_outcome<PresignedUpload>;
constexpr auto maybe_thread = &read_text_outcome<std::optional<TicketThread>>;

// Has to be a macro: the rows join it with neighbouring literals, which works for literals only.
// The text is 93 characters long, and expected columns below depend on that. In the ticket list, 1
// for the bracket, 93 for this ticket, 1 for the comma and 83 for the ticket without id give
// column 178.
#define TICKET_A R"({"id":"t1","kind":"bug","subject":"S","status":"open","created_at":"c","last_message_at":"l"})"
// Differs from the input only by the trailing unread, which reading fills in as false when the key
// is absent.
#define TICKET_A_OUT \
    R"({"id":"t1","kind":"bug","subject":"S","status":"open","created_at":"c","last_message_at":"l","unread":false})"

class ReplyRead : public ::testing::TestWithParam<ReplyCase> {};

// The column in an error tells where reading stopped: for a wrong scalar its last character, for a
// missing field the closing brace of its object. In {"id":"t1","unread":null} the null ends at
// column 24.
TEST_P(ReplyRead, FromText) {
    EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Rows that look alike differ in their rule. An absent unread becomes false, yet a null one is an
// error. A repeated key is refused once the second key is read, at column 22, before its value.
// Arrays are taken by position: six texts suffice because the seventh field, unread, has a
// default, two are too few, and an eighth element at column 37 counts as trailing. An opening
// brace where a list is expected is reported at column 0, before it is consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyRead,
    ::testing::Values(
        ReplyCase{"ticket without unread, with an unknown key", ticket,
                  R"({"id":"t1","kind":"bug","subject":"S","status":"open","created_at":"c","last_message_at":"l","x":{}})",
                  TICKET_A_OUT},
        ReplyCase{"unread null", ticket, R"({"id":"t1","unread":null})",
                  "error: invalid type: null, expected a boolean at line 1 column 24"},
        ReplyCase{"ticket without status", ticket,
                  R"({"id":"t1","kind":"bug","subject":"S","created_at":"c","last_message_at":"l"})",
                  "error: missing field `status` at line 1 column 77"},
        ReplyCase{"ticket without status and kind", ticket,
                  R"({"id":"t1","subject":"S","created_at":"c","last_message_at":"l","unread":true})",
                  "error: missing field `kind` at line 1 column 78"},
        ReplyCase{"status twice", ticket, R"({"status":"a","status":"b"})",
                  "error: duplicate field `status` at line 1 column 22"},
        ReplyCase{"positional ticket of six texts", ticket, R"(["t1","bug","S","open","c","l"])", TICKET_A_OUT},
        ReplyCase{"positional ticket of two texts", ticket, R"(["t1","bug"])",
                  "error: invalid length 2, expected struct Ticket with 7 elements at line 1 column 12"},
        ReplyCase{"positional ticket too long", ticket, R"(["t1","bug","S","open","c","l",true,1])",
                  "error: trailing characters at line 1 column 37"},
        ReplyCase{"ticket not an object", ticket, "null",
                  "error: invalid type: null, expected struct Ticket at line 1 column 4"},
        ReplyCase{"thread without messages", thread, R"({"ticket":)" TICKET_A "}",
                  R"({"ticket":)" TICKET_A_OUT R"(,"messages":[]})"},
        ReplyCase{"messages not a list", thread, R"({"ticket":)" TICKET_A R"(,"messages":null})",
                  "error: invalid type: null, expected a sequence at line 1 column 119"},
        ReplyCase{"message with defaults", message, R"({"id":"m1","author_kind":"staff","body":"Hi","created_at":"c"})",
                  R"({"id":"m1","author_kind":"staff","author_label":"","body":"Hi","diagnostics":"","created_at":"c",)"
                  R"("attachments":[]})"},
        ReplyCase{"message without body", message, R"({"id":"m1","author_kind":"user","created_at":"c"})",
                  "error: missing field `body` at line 1 column 49"},
        ReplyCase{"attachment of negative size, without state and url", attachment,
                  R"({"id":"a1","content_type":"image/png","byte_size":-1})",
                  R"({"id":"a1","content_type":"image/png","byte_size":-1,"state":"","url":""})"},
        ReplyCase{"attachment size with a fraction", attachment, R"({"byte_size":1.5})",
                  "error: invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
        ReplyCase{"attachment size beyond i64", attachment, R"({"byte_size":9223372036854775808})",
                  "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
        ReplyCase{"attachment list with a bad element", message,
                  R"({"id":"m","author_kind":"u","body":"b","created_at":"c","attachments":[{"id":"a"}]})",
                  "error: missing field `content_type` at line 1 column 81"},
        ReplyCase{"upload permission", upload, R"({"upload_url":"https://s/x","attachment_id":"a1"})",
                  R"({"attachment_id":"a1","upload_url":"https://s/x"})"},
        ReplyCase{"upload permission too short", upload, R"(["a1"])",
                  "error: invalid length 1, expected struct PresignedUpload with 2 elements at line 1 column 6"},
        ReplyCase{"ticket list with a ticket lacking its id", tickets,
                  "[" TICKET_A R"(,{"kind":"bug","subject":"S","status":"open","created_at":"c","last_message_at":"l"}])",
                  "error: missing field `id` at line 1 column 178"},
        ReplyCase{"empty ticket list", tickets, "[]", "[]"},
        ReplyCase{"ticket list not a list", tickets, "{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
        ReplyCase{"no payload", maybe_thread, " null", "null"},
        ReplyCase{"payload beginning with n", maybe_thread, "nulx", "error: expected ident at line 1 column 4"}));

// Gives the report a mix to work on: worker counts known and unknown, ceilings present and absent,
// a GPU stage and a CPU stage. The stored fingerprint differs from the ones the tests pass in, so
// a mix-up of the two would show.
calibration::Calibration stored_calibration() {
    calibration::Calibration stored;
    stored.fingerprint = "v3|m1|release|linux|x86_64|8c|960px|kvq8|a|b|c";
    stored.measured_at = "1700000000";
    stored.faces = calibration::InferenceCalibration{.provider = calibration::Provider::Gpu, .workers = std::nullopt};
    stored.asd = calibration::InferenceCalibration{.provider = calibration::Provider::Cpu, .workers = 3};
    stored.render = calibration::RenderCalibration{.encoder = "libx264", .workers = 2, .ceiling = std::nullopt};
    stored.detect = calibration::SlotCalibration{.model = "m.gguf", .slots = 2, .ceiling = 2};
    stored.edit = calibration::SlotCalibration{.model = "m.gguf", .slots = 4, .ceiling = std::nullopt};
    return stored;
}

// The fingerprint is written even without a record, since it comes from the argument. The stage
// list is then empty rather than null.
TEST(DiagnosticsCalibration, WithoutAStoredRecord) {
    EXPECT_EQ(json::write(diagnostics_calibration(std::nullopt, "fp-now")),
              R"({"measured_at":null,"error":null,"fingerprint":"fp-now","stages":[]})");
}

// A limit appears when a ceiling is stored, whether or not the workers reach it: detect has 2 of 2
// and gets one, edit has 4 and no ceiling and gets none, and render further down has 2 of 3 and
// still gets one. The slot stages report their slots as workers and llm as backend. The ceiling of
// detect is put down to memory, that of render to the encoder.
TEST(DiagnosticsCalibration, StagesInTheirOrderWithLimits) {
    EXPECT_EQ(json::write(diagnostics_calibration(stored_calibration(), "fp-now")),
              R"({"measured_at":"1700000000","error":null,"fingerprint":"fp-now","stages":[)"
              R"({"stage":"faces","label":"Face detection","backend":"gpu","workers":null,"note":null,"limit":null},)"
              R"({"stage":"asd","label":"Active speaker","backend":"cpu","workers":3,"note":null,"limit":null},)"
              R"({"stage":"render","label":"Video export","backend":"libx264","workers":2,"note":null,"limit":null},)"
              R"({"stage":"detect","label":"Finding moments","backend":"llm","workers":2,)"
              R"("note":"your memory allows at most 2 at once","limit":{"kind":"memory","max":2}},)"
              R"({"stage":"edit","label":"Editing clips","backend":"llm","workers":4,"note":null,"limit":null}]})");

    // A stage whose record is reset drops out of the list instead of appearing with nulls.
    // measured_at and the remaining stage are still written next to the error.
    auto stored = stored_calibration();
    stored.faces.reset();
    stored.asd.reset();
    stored.detect.reset();
    stored.edit.reset();
    stored.render->ceiling = 3;
    stored.error = calibration::CalibrationFailure{calibration::Interrupted{}};
    EXPECT_EQ(json::write(diagnostics_calibration(stored, "fp")),
              R"({"measured_at":"1700000000","error":"interrupted","fingerprint":"fp","stages":[)"
              R"({"stage":"render","label":"Video export","backend":"libx264","workers":2,)"
              R"("note":"your encoder allows at most 3 at once","limit":{"kind":"encoder","max":3}}]})");

    // A legacy text comes out word for word, while the interruption above is turned into a fixed
    // word.
    stored.error = calibration::CalibrationFailure{StoredError::legacy("ffmpeg crashed")};
    EXPECT_EQ(diagnostics_calibration(stored, "fp").error, "ffmpeg crashed");
}

// The result follows the function's own order, not the alphabetical one of the map, where the
// asset address would come first. An empty value counts as set and is reported as "". The faces
// value is not valid UTF-8 and its variable is left out, as is the unrelated name. The asset
// address and the profile path are listed with a null value: the report tells that they are set,
// but not what they hold.
TEST(EnvOverrides, SetVariablesInTheirOrder) {
    std::map<std::string, std::string> env{{"VORLANE_ORT_PROFILE", "/tmp/p"},
                                           {"VORLANE_RENDER_WORKERS", "3"},
                                           {"VORLANE_CPU_MAX_PERCENT", ""},
                                           {"VORLANE_FACES_WORKERS", "\xff\xfe"},
                                           {"VORLANE_ASSET_BASE_URL", "https://assets.example/"},
                                           {"VORLANE_UNRELATED", "1"}};
    // Takes the place of the process environment. nullopt means unset and an empty string means
    // set but empty; the two lead to different results.
    auto overrides = env_overrides([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(json::write(overrides),
              R"([{"name":"VORLANE_CPU_MAX_PERCENT","value":""},{"name":"VORLANE_RENDER_WORKERS","value":"3"},)"
              R"({"name":"VORLANE_ASSET_BASE_URL","value":null},{"name":"VORLANE_ORT_PROFILE","value":null}])");

    // The call without arguments reads the real process environment, which may hold further
    // overrides on a developer's machine, so the test looks for its own entry instead of comparing
    // the whole list. The spaces around the 4 survive: the value is reported as it was set, not as
    // parsed.
    vorlane::test::ScopedEnv workers("VORLANE_DIARIZE_WORKERS", std::string(" 4 "));
    auto from_process = env_overrides();
    auto found = std::find_if(from_process.begin(), from_process.end(),
                              [](const EnvOverride& o) { return o.name == "VORLANE_DIARIZE_WORKERS"; });
    // Has to end the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(found, from_process.end());
    EXPECT_EQ(found->value, " 4 ");
}

// A freshly constructed Diagnostics already has its platform fields filled. The expected processor
// name is taken from uname at run time, so the test is not tied to one architecture; on x86_64 the
// platform reads linux-x86_64.
TEST(Diagnostics, ReportsThisBuildsPlatform) {
    Diagnostics diagnostics;
    struct utsname machine {};
    ASSERT_EQ(uname(&machine), 0);
    EXPECT_EQ(diagnostics.os, "linux");
    EXPECT_EQ(diagnostics.arch, machine.machine);
    EXPECT_EQ(diagnostics.platform, "linux-" + std::string(machine.machine));

    // Only some fields are set. The flags left alone are expected as false and inference_device as
    // null, so an unset field is written out rather than omitted.
    diagnostics.app_version = "0.1.0";
    diagnostics.logical_cores = 8;
    diagnostics.cpu_budget = 6;
    diagnostics.encoder = "libx264";
    diagnostics.calibration = diagnostics_calibration(std::nullopt, "fp");
    diagnostics.env_overrides = {{.name = "VORLANE_ORT_PROFILE", .value = std::nullopt}};
    diagnostics.recent_errors = {{.at = "1700000000", .shown = "Boom.", .detail = "io: <path>: denied"}};
    std::string text = json::write(diagnostics);
    EXPECT_EQ(text, R"({"app_version":"0.1.0","platform":")" + diagnostics.platform + R"(","os":"linux","arch":")" +
                        diagnostics.arch +
                        R"(","debug_build":false,"logical_cores":8,"cpu_budget":6,"encoder":"libx264",)"
                        R"("hardware_encoder":false,"gpu_scale":false,"tonemap":false,"inference_device":null,)"
                        R"("calibration":{"measured_at":null,"error":null,"fingerprint":"fp","stages":[]},)"
                        R"("env_overrides":[{"name":"VORLANE_ORT_PROFILE","value":null}],"openai_key_set":false,)"
                        R"("recent_errors":[{"at":"1700000000","shown":"Boom.","detail":"io: <path>: denied"}]})");
}

// Every field, nested ones included, gets a value other than its default, so one lost on the way
// could not pass as filled in by reading. The non-ASCII subject, the line break in the body and
// the quotes in diagnostics exercise the string handling in both directions.
TEST(SupportRecords, RoundTrip) {
    TicketThread full{.ticket = {.id = "t", .kind = "question", .subject = "Ünï", .status = "s", .created_at = "c",
                                 .last_message_at = "l", .unread = true},
                      .messages = {{.id = "m", .author_kind = "user", .author_label = "Me", .body = "a\nb",
                                    .diagnostics = "{\"x\":1}", .created_at = "c",
                                    .attachments = {{.id = "a", .content_type = "image/png", .byte_size = 12,
                                                     .state = "done", .url = "https://u"}}}}};
    domain_test::expect_round_trip(full);
}

}  // namespace
