/*
 * Checks how jobs are written as JSON and how the values around them are read. Job and StageTiming
 * are built in memory and their written text is compared, whole or in parts. The stored artifacts
 * text is parsed by a reader that gives an empty map on bad input, whereas the scope argument goes
 * through a strict one that reports an exact error. Job kinds are tested by name and by the scope
 * they belong to.
 */
#include "domain/job.h"
#include "record_cases.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::ReadCase;

TEST(Job, NewTranscriptionJobIsWrittenWithEveryKey) {
    // Only the identity, kind and dates are given, so the rest of the expected text shows the
    // defaults: status "queued", progress 0.0 with its decimal, and an empty object for artifacts.
    // Unset optional members still appear, as null.
    Job job{.id = "j1", .video_id = "v1", .kind = JobKind::Transcribe, .created_at = "2024-05-01 10:00:00",
            .updated_at = "2024-05-01 10:00:00"};
    EXPECT_EQ(json::write(job),
              R"({"id":"j1","video_id":"v1","kind":"transcribe","pipeline_config":null,"status":"queued",)"
              R"("current_stage":null,"progress":0.0,"artifacts":{},"error_message":null,"started_at":null,)"
              R"("completed_at":null,"created_at":"2024-05-01 10:00:00","updated_at":"2024-05-01 10:00:00"})");
}

TEST(Job, FailedClipJobNestsItsConfigurationAndShowsItsError) {
    // An engaged but default configuration must be written as a nested object, in contrast to the
    // null of the transcription job above.
    Job job{.id = "j2", .video_id = "v2", .kind = JobKind::RerunGetClips, .pipeline_config = PipelineConfig{}};
    job.status = "failed";
    job.current_stage = "detect";
    job.progress = 0.5;
    // Recorded by the stages in this order; written in ascending key order.
    job.artifacts["transcript"] = "v2/transcript.json";
    job.artifacts["candidates"] = "v2/jobs/j2/candidates.json";
    job.artifacts["active_speaker"] = "v2/active_speaker.json";
    // The sentence about contacting support does not reach the output as text. It turns into
    // "support":true, and only "The model did not answer." remains as the message.
    job.error_message = StoredError::legacy("The model did not answer. If this keeps happening, contact support.");
    job.started_at = "2024-05-01 10:00:01";

    // Compared in two pieces, which leaves the rest of the configuration free to change without
    // breaking this test.
    std::string text = json::write(job);
    EXPECT_TRUE(text.starts_with(R"({"id":"j2","video_id":"v2","kind":"rerun-get-clips","pipeline_config":{"range":[0.0,0.0],)"))
        << text;
    EXPECT_NE(text.find(R"("status":"failed","current_stage":"detect","progress":0.5,"artifacts":{)"
                        R"("active_speaker":"v2/active_speaker.json","candidates":"v2/jobs/j2/candidates.json",)"
                        R"("transcript":"v2/transcript.json"},)"
                        R"("error_message":{"message":"The model did not answer.","support":true},)"
                        R"("started_at":"2024-05-01 10:00:01","completed_at":null,)"),
              std::string::npos)
        << text;
}

TEST(Job, ArtifactsColumnReadsLeniently) {
    // The expected map stands in extra parentheses because the preprocessor would otherwise split
    // the macro argument at the comma between the template arguments.
    EXPECT_EQ(parse_artifacts(R"({"peaks":"v/peaks.bin","diarize":"v/diarize.json"})"),
              (std::map<std::string, std::string>{{"diarize", "v/diarize.json"}, {"peaks", "v/peaks.bin"}}));
    EXPECT_TRUE(parse_artifacts("{}").empty());
    // Wrong value types, a wrong outer type and broken text all give an empty map, and none of
    // them raises an error to the caller.
    EXPECT_TRUE(parse_artifacts(R"({"peaks":1})").empty());
    EXPECT_TRUE(parse_artifacts(R"(["v/peaks.bin"])").empty());
    EXPECT_TRUE(parse_artifacts("not json").empty());
    // The final brace is missing. Although the one pair is complete, nothing of a truncated text
    // is kept.
    EXPECT_TRUE(parse_artifacts(R"({"peaks":"v/peaks.bin")").empty());
}

TEST(JobKind, StringsAndScopes) {
    EXPECT_EQ(json::name_of(JobKind::GetClips), "get-clips");
    EXPECT_EQ(json::enum_from_name<JobKind>("rerun-get-clips"), JobKind::RerunGetClips);
    // Names match by exact case, and an unknown one gives nullopt instead of a default kind.
    EXPECT_EQ(json::enum_from_name<JobKind>("Transcribe"), std::nullopt);
    EXPECT_EQ(scope_of(JobKind::GetClips), JobScope::Clips);
    EXPECT_EQ(scope_of(JobKind::RerunGetClips), JobScope::Clips);
    EXPECT_EQ(scope_of(JobKind::Transcribe), JobScope::Transcribe);
}

class JobScopeRead : public ::testing::TestWithParam<ReadCase> {};

// The "scope" argument: null (or missing, which the router passes as null)
// means no scope.
TEST_P(JobScopeRead, FromArgument) {
    // The argument arrives as a parsed value, so these errors carry no line and column.
    EXPECT_EQ(domain_test::read_value_outcome<std::optional<JobScope>>(GetParam().input), GetParam().outcome);
}

// A scope may be its bare name or an object whose single key is that name and whose value is null.
// No keys and two keys give the same error, while {"clips":1} passes the key count and then fails
// on its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobScopeRead,
    ::testing::Values(ReadCase{"null", "null", "null"}, ReadCase{"clips", R"("clips")", R"("clips")"},
                      ReadCase{"transcribe", R"("transcribe")", R"("transcribe")"},
                      ReadCase{"one-key object", R"({"clips":null})", R"("clips")"},
                      ReadCase{"capitalised", R"("Clips")",
                               "error: unknown variant `Clips`, expected `clips` or `transcribe`"},
                      ReadCase{"empty object", "{}", "error: invalid value: map, expected map with a single key"},
                      ReadCase{"two keys", R"({"clips":null,"transcribe":null})",
                               "error: invalid value: map, expected map with a single key"},
                      ReadCase{"one key with a value", R"({"clips":1})",
                               "error: invalid type: integer `1`, expected unit"},
                      ReadCase{"a number", "1", "error: invalid type: integer `1`, expected string or map"}));

TEST(StageTiming, WrittenInItsKeyOrder) {
    // The duration is given, not computed by this test; it agrees with the two stamps, as 01.250
    // to 01.262 is 12 ms.
    StageTiming timing{.stage = "peaks",
                       .label = "Extracting audio peaks",
                       .status = "skipped",
                       .duration_ms = 12,
                       .started_at = "2024-05-01 10:00:01.250",
                       .ended_at = "2024-05-01 10:00:01.262"};
    EXPECT_EQ(json::write(timing),
              R"({"stage":"peaks","label":"Extracting audio peaks","status":"skipped","duration_ms":12,)"
              R"("started_at":"2024-05-01 10:00:01.250","ended_at":"2024-05-01 10:00:01.262"})");
}

}  // namespace
