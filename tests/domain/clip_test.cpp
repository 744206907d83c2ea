/*
 * Pins the JSON form of clip records in both directions. A table of texts goes through one
 * parameterized test, where each case brings the read function for its own record type, so ranges,
 * candidates, decisions and edited clips share the same check. Other tests send whole lists out
 * and back, and compare the written text of Clip and ClipDraft, including values that Clip works
 * out from its segments. Key order is part of every comparison of written text, so reordering
 * fields breaks these tests.
 */
#include "domain/clip.h"
#include "record_cases.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::read_text_outcome;
using domain_test::ReadCase;

// Carries a plain function pointer beside the input, which lets one fixture type serve several
// record types. The views do not own their text; the table passes string literals, which live as
// long as the program.
struct TextCase {
    std::string_view name;
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view outcome;
};
// GoogleTest uses this operator to print a failing parameter, so the report shows the case name
// instead of raw bytes. It has to stay in the namespace of TextCase to be found by argument
// lookup.
std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.name; }

// Short names for the instantiated readers, to keep the table legible. Each must convert to the
// exact pointer type of TextCase::read.
constexpr auto range = &read_text_outcome<TimeRange>;
constexpr auto candidate = &read_text_outcome<ClipCandidate>;
constexpr auto decisions = &read_text_outcome<EditDecisions>;
constexpr auto edited = &read_text_outcome<EditedClip>;
constexpr auto segments = &read_text_outcome<std::vector<TimeRange>>;

class ClipRecordRead : public ::testing::TestWithParam<TextCase> {};

TEST_P(ClipRecordRead, FromText) {
    EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Records can be given as objects or as arrays in field order, even mixed in one list, and are
// written back as objects. Unknown keys are dropped. A missing key is not the same as null:
// without color_effect the result is "", while an explicit null is an error. Likewise
// "decisions":{} is filled with defaults, but leaving out "decisions" itself fails. An array that
// is too short is reported at its closing bracket, so [1000] fails at column 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipRecordRead,
    ::testing::Values(
        TextCase{"empty decisions", decisions, "{}",
                 R"({"music_asset_id":null,"color_effect":"","sfx":false,"broll":[],"emphasis_ms":[]})"},
        TextCase{"full decisions", decisions,
                 R"({"emphasis_ms":[-40,1200],"broll":[{"asset_id":"a","at_ms":500,"duration_ms":1500},["b",0,10]],)"
                 R"("sfx":true,"music_asset_id":"song-1","color_effect":"warm"})",
                 R"({"music_asset_id":"song-1","color_effect":"warm","sfx":true,"broll":[{"asset_id":"a","at_ms":500,)"
                 R"("duration_ms":1500},{"asset_id":"b","at_ms":0,"duration_ms":10}],"emphasis_ms":[-40,1200]})"},
        TextCase{"sfx as text", decisions, R"({"sfx":"yes"})",
                 "error: invalid type: string \"yes\", expected a boolean at line 1 column 12"},
        TextCase{"colour effect null", decisions, R"({"color_effect":null})",
                 "error: invalid type: null, expected a string at line 1 column 20"},
        TextCase{"b-roll insert too short", decisions, R"({"broll":[["a",1]]})",
                 "error: invalid length 2, expected struct BrollInsert with 3 elements at line 1 column 17"},
        TextCase{"range without end", range, R"({"start_ms":1000})",
                 "error: missing field `end_ms` at line 1 column 17"},
        TextCase{"range with an extra key", range, R"({"start_ms":1000,"end_ms":2500,"extra":1})",
                 R"({"start_ms":1000,"end_ms":2500})"},
        TextCase{"positional range", range, "[1000,2500]", R"({"start_ms":1000,"end_ms":2500})"},
        TextCase{"positional range too short", range, "[1000]",
                 "error: invalid length 1, expected struct TimeRange with 2 elements at line 1 column 6"},
        TextCase{"time with a fraction", range, R"({"start_ms":1000.5,"end_ms":2})",
                 "error: invalid type: floating point `1000.5`, expected i64 at line 1 column 18"},
        TextCase{"key twice", range, R"({"start_ms":1,"start_ms":2,"end_ms":3})",
                 "error: duplicate field `start_ms` at line 1 column 24"},
        TextCase{"range of the wrong type", range, R"("0-1")",
                 "error: invalid type: string \"0-1\", expected struct TimeRange at line 1 column 5"},
        TextCase{"segments column", segments, R"([{"start_ms":5000,"end_ms":9000},[12000,15000]])",
                 R"([{"start_ms":5000,"end_ms":9000},{"start_ms":12000,"end_ms":15000}])"},
        TextCase{"candidate without reason", candidate, R"({"start_ms":0,"end_ms":1,"title":"t"})",
                 "error: missing field `reason` at line 1 column 37"},
        TextCase{"positional candidate", candidate, R"([0,30000,"Hook","Strong opener"])",
                 R"({"start_ms":0,"end_ms":30000,"title":"Hook","reason":"Strong opener"})"},
        TextCase{"edited clip needs its decisions", edited, R"({"segments":[],"title":"t","reason":"r"})",
                 "error: missing field `decisions` at line 1 column 40"},
        TextCase{"edited clip with empty decisions", edited,
                 R"({"segments":[[0,1]],"title":"t","reason":"r","decisions":{}})",
                 R"({"segments":[{"start_ms":0,"end_ms":1}],"title":"t","reason":"r","decisions":{"music_asset_id":null,)"
                 R"("color_effect":"","sfx":false,"broll":[],"emphasis_ms":[]}})"},
        TextCase{"positional edited clip too short", edited, R"([[],"t"])",
                 "error: invalid length 2, expected struct EditedClip with 4 elements at line 1 column 8"}));

TEST(ClipRecords, RoundTrip) {
    // The first clip holds what is easily damaged on the way: quotes and a line break that need
    // escaping, letters outside ASCII, a negative time, and the largest int64, which would change
    // if it passed through a double. The second has nothing but empty members.
    std::vector<EditedClip> plan{
        {.segments = {{0, 1500}, {4000, 9000}},
         .title = "Ünïcode \"quoted\"",
         .reason = "line\nbreak",
         .decisions = {.music_asset_id = "m", .color_effect = "cold", .sfx = true,
                       .broll = {{.asset_id = "f", .at_ms = 100, .duration_ms = 900}},
                       .emphasis_ms = {-40, std::numeric_limits<std::int64_t>::max()}}},
        {.segments = {}, .title = "", .reason = "", .decisions = {}}};
    domain_test::expect_round_trip(plan);
    domain_test::expect_round_trip(std::vector<ClipCandidate>{{.start_ms = -5, .end_ms = 0, .title = "a", .reason = "b"}});
}

TEST(Clip, StartAndEndComeFromTheSegments) {
    // No start or end is set here; both are derived when the clip is written. The segments run
    // 5000 to 9000 and 12000 to 15000, giving start_ms 5000 and end_ms 15000, with the gap between
    // them inside that span.
    Clip clip{.id = "c1", .video_id = "v1", .job_id = "j1", .title = "T", .description = "D",
              .score = 0.85f, .segments = {{5000, 9000}, {12000, 15000}}};
    // The score is a float and must be printed as one: widened to double first, 0.85f would come
    // out as 0.8500000238418579.
    EXPECT_EQ(json::write(clip),
              R"({"id":"c1","video_id":"v1","job_id":"j1","title":"T","description":"D","hook":null,"score":0.85,)"
              R"("segments":[{"start_ms":5000,"end_ms":9000},{"start_ms":12000,"end_ms":15000}],"start_ms":5000,)"
              R"("end_ms":15000,"edit":{"music_asset_id":null,"color_effect":"","sfx":false,"broll":[],"emphasis_ms":[]},)"
              R"("status":"detected","output_path":null,"quality":null})");

    // With no segments to derive from, both times fall back to 0.
    clip.segments.clear();
    // JSON has no NaN, so the writer puts null in its place and the text stays parseable.
    clip.score = std::numeric_limits<float>::quiet_NaN();
    clip.hook = "Wait for it";
    clip.status = "rendered";
    clip.output_path = "/d/clips/c1.mp4";
    clip.quality = Quality::FullHd;
    std::string text = json::write(clip);
    EXPECT_NE(text.find(R"("hook":"Wait for it","score":null,"segments":[],"start_ms":0,"end_ms":0,)"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(R"("status":"rendered","output_path":"/d/clips/c1.mp4","quality":"full_hd"})")) << text;
}

TEST(ClipDraft, DraftComesBackWithSortedKeys) {
    auto draft = json::read_value<nlohmann::json>(nlohmann::json::parse(R"({"b":1,"a":2})"));
    ASSERT_TRUE(draft);
    // The draft is embedded as a JSON object, not as quoted text. nlohmann::json keeps object keys
    // in a sorted map, so the input order b, a is already lost after parsing.
    ClipDraft saved{.clip_id = "c1", .draft = *draft, .created_at = "t0", .updated_at = "t1"};
    EXPECT_EQ(json::write(saved), R"({"clip_id":"c1","draft":{"a":2,"b":1},"created_at":"t0","updated_at":"t1"})");
}

}  // namespace
