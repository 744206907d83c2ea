// The three model stages through the real job runner, against a loopback
// fake of the hosted Responses API that answers each request by its
// prompts: a whole job from detection to the clip rows (with the lines of
// requests lost on the way), a job whose every request is rate-limited, a
// refused key, and a cancel between judge requests that keeps the job's
// clip rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "clients/tool_root.h"
#include "clients/llm/session.h"
#include "commands/job.h"
#include "commands/pipeline.h"
#include "commands/score.h"
#include "pipeline/shots/stage.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "domain/clip.h"
#include "store/clip.h"
#include "store/job.h"
#include "support/recording_sink.h"
#include "support/fake_responses.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

using test::FakeModel;
using test::first_segment;

namespace fs = std::filesystem;
namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The pieces join into one JSON text. With the range [0,0] the whole transcript reaches detection,
// as the chunk starts 0, 150 and 300 in the first test show. The local-model test replaces the
// model after parsing and keeps the rest.
constexpr std::string_view kConfig =
    R"({"range":[0,0],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
    R"("captions":{},"layout":{"ratio":"9:16","mode":"Static","quality":"hd"},)"
    R"("editing_style":{"enabled":true,"music":"auto","color_effect_auto":true},)"
    R"("model":{"provider":"openai","model":"openai-luna"}})";

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Runs detection, editing and scoring for real and fakes the work around them. Tests either send a
// whole job through run or prepare the artifacts by hand and call one stage. The run slot, the
// artifact root and the environment belong to the process, so each test has to give them back.
class ModelStages : public ::testing::Test {
protected:
    void SetUp() override {
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        artifacts::set_root(data_.data_dir() / "artifacts");
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        db_ = std::make_unique<db::Db>(std::move(*opened));
        stub_workers();
    }
    void TearDown() override {
        app::test::reset_process_globals();
        // A test that stops at a failed assertion may leave its run open. It is ended here, so
        // that the next test can begin its own.
        if (auto held = config::cancel::active()) config::cancel::end(*held);
        // One more run is begun and ended at once, so the next test starts from the state an
        // ordinary finished run leaves.
        if (config::cancel::try_begin("reset")) config::cancel::end("reset");
    }

    domain::Job make_job() {
        // No test writes in.mp4. The faked workers never open the source and report any media as
        // usable.
        domain::CreateJobInput input{
            .source = {domain::VideoSourceFile{.path = (data_.data_dir() / "in.mp4").string(),
                                               .file_name = "Talk",
                                               .duration_secs = 600}},
            .pipeline_config = *::vorlane::json::read_text<domain::PipelineConfig>(kConfig)};
        auto job = job::create_job(*db_, input);
        EXPECT_TRUE(job) << job.error().technical_text();
        return *job;
    }

    // Every stage but the model stages writes what its skip test looks for:
    // a transcript of 400 ten-second lines (three detection chunks) and a
    // diarization of two speakers.
    void stub_workers() {
        // Detection, editing, scoring and the shared model handle are taken from the real set;
        // each worker set below them is a fake.
        const pipeline::Workers real = pipeline::default_workers();
        w_.detect = real.detect;
        w_.edit = real.edit;
        w_.score = real.score;
        w_.shared_llm = real.shared_llm;
        // The files written by the fakes hold a single letter, so a real check of the media would
        // turn them down.
        w_.proxy_is_usable = [](const fs::path&) { return true; };
        w_.media_is_usable = [](const fs::path&) { return true; };
        w_.prepare_local_proxy = [](const pipeline::ProgressFn&, std::string_view stem, const fs::path&,
                                    const fs::path& dir, auto) -> Result<fs::path> {
            write(dir / (std::string(stem) + ".mp4"), "x");
            return dir / (std::string(stem) + ".mp4");
        };
        w_.extract_audio = [](const pipeline::ProgressFn&, std::string_view id, const fs::path&,
                              const fs::path& dir) -> Result<void> {
            write(dir / (std::string(id) + ".audio.wav"), "x");
            write(dir / (std::string(id) + ".peaks.wav"), "x");
            return {};
        };
        w_.peaks = [](const pipeline::StageRunner& r, const pipeline::StageProgress&, const fs::path&) -> Result<void> {
            // Deliberately unreadable as loudness data. Scoring then has nothing to blend in, and
            // the tests can expect the judge's own number, such as 0.8.
            write(artifacts::path(r.video(), ArtifactKind::PeaksBin), "not an envelope");
            return {};
        };
        w_.transcribe = [](const pipeline::StageRunner& r, const pipeline::StageProgress&,
                           const fs::path&) -> Result<domain::transcript::Transcript> {
            domain::transcript::Transcript t{.language = "english", .segments = {}};
            json diarization = {{"video_id", r.video_id()}, {"model", "m"}, {"speaker_count", 2}};
            diarization["segments"] = json::array();
            // Line i runs from i * 10 s to (i + 1) * 10 s, and speakers alternate, with speaker 2
            // on odd lines. A segment number thus gives its time directly: segment 310 starts at
            // 3,100,000 ms.
            for (int i = 0; i < 400; ++i) {
                std::string text = "line " + std::to_string(i) + " ";
                // Pads each line to 110 characters. The chunk starts expected by the tests belong
                // to a transcript of this size, so a change to the length or the number of lines
                // may move them.
                text.resize(110, 'w');
                t.segments.push_back({text, i * 10000, i * 10000 + 10000, {}});
                diarization["segments"].push_back({{"start_ms", i * 10000}, {"end_ms", i * 10000 + 10000},
                                                   {"speaker", 1 + i % 2}});
            }
            // One known and one unknown gender, so that the prompt can be checked for a hint about
            // speaker 2 alone.
            diarization["speakers"] = json::array({{{"speaker", 2}, {"gender", "female"}},
                                                   {{"speaker", 1}, {"gender", "unknown"}}});
            // Both artifacts are written in this one step, which leaves the diarize worker below
            // with nothing to do.
            TRY(artifacts::write_json(r.video(), ArtifactKind::Transcript, t));
            write(artifacts::path(r.video(), ArtifactKind::Diarize), diarization.dump());
            return t;
        };
        w_.summarize = [](const domain::transcript::Transcript& t) {
            return store::transcript::Figures{.language = t.language};
        };
        w_.diarize = [](const pipeline::StageRunner&, const pipeline::StageProgress&, const fs::path&) -> Result<void> {
            return {};
        };
        w_.render = [](const pipeline::StageRunner&, const pipeline::StageProgress&, const fs::path&,
                       const std::optional<fs::path>&) -> Result<std::uint32_t> { return 0; };
    }

    void run(const domain::Job& job) {
        // The id must hold the run slot before the job starts. The callback handed to run_job ends
        // it; if an assertion below returns early, TearDown does so instead.
        ASSERT_TRUE(config::cancel::try_begin(job.id));
        const config::current_run::Scope for_run(job.id);  // as the job's worker
        auto stages = ::vorlane::pipeline::stages_for_job(job.kind, job.pipeline_config);
        ASSERT_TRUE(stages);
        pipeline::run_job(rec_.handle(), *db_, job, *stages, pipeline::RunDirs::under(data_.data_dir()), w_,
                          [&] { config::cancel::end(job.id); });
    }

    // Reads the row again, because the job passed in still has the status and stage it was created
    // with.
    domain::Job stored(const domain::Job& job) { return *store::job::get(*db_, job.id); }

    template <class T>
    std::optional<T> job_artifact(const domain::Job& job, ArtifactKind kind) {
        // Two layers come back: a failed read fails the test, while an artifact that was never
        // written gives an empty result, which the caller checks.
        auto read = artifacts::job_read_json<T>(*config::ids::VideoId::parse(job.video_id),
                                               *config::ids::JobId::parse(job.id), kind);
        EXPECT_TRUE(read);
        return read ? *read : std::nullopt;
    }

    test::ScopedDataDir data_;
    // Declared before base_, which takes the server's address from it. Destruction runs the other
    // way, so the variable is given back before the server goes.
    FakeModel model_;
    test::ScopedEnv base_{"VORLANE_OPENAI_BASE_URL", model_.base()};
    test::ScopedEnv key_{"VORLANE_OPENAI_API_KEY", "sk-test-key"};
    // Neither worker count is given a value, so both stages use their own defaults whatever the
    // machine has set.
    test::ScopedEnv detect_workers_{"VORLANE_DETECT_WORKERS", std::nullopt};
    test::ScopedEnv edit_workers_{"VORLANE_EDIT_WORKERS", std::nullopt};
    test::RecordingApp rec_;
    std::unique_ptr<db::Db> db_;
    pipeline::Workers w_;
};

TEST_F(ModelStages, WholeJobFromDetectionToClipRows) {
    // Lost on the way: the second detection chunk, one moment's plan, one moment's judgement.
    model_.refuse = [](const FakeModel::Seen& s) {
        // rfind with position 0 tests only the start of the prompt. The space after the number
        // keeps "#10 " from matching a moment that starts at #100.
        return s.user.rfind("Transcript segments:\n#150 ", 0) == 0 ||
               s.user.rfind("Moment transcript segments:\n#10 ", 0) == 0 ||
               s.user.rfind("Clip title: Moment 300\n", 0) == 0;
    };
    const auto job = make_job();
    ::testing::internal::CaptureStderr();
    run(job);
    // Taken before the first assertion, so that the log can be printed if the job did not
    // complete.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(stored(job).status, "completed") << err;
    EXPECT_THAT(err, HasSubstr("[detect] 1/3 chunks failed and were skipped\n"));
    EXPECT_THAT(err, HasSubstr("[edit] 1/4 moments fell back to a plain cut\n"));
    EXPECT_THAT(err, HasSubstr("[score] 1/4 clips scored neutral \u2014 the judge didn't answer\n"));

    // Detection: three chunks with their overlap, the speaker tags and the gender hint.
    const auto detect = model_.seen_by("vorlane-detect-" + job.id);
    // A set, because a refused chunk may be asked for more than once. It is also sorted, which
    // ElementsAre relies on.
    std::set<int> firsts;
    for (const auto& s : detect) firsts.insert(first_segment(s.user));
    EXPECT_THAT(firsts, ElementsAre(0, 150, 300));
    const auto first = std::find_if(detect.begin(), detect.end(), [](const auto& s) { return first_segment(s.user) == 0; });
    ASSERT_NE(first, detect.end());
    EXPECT_THAT(first->system, HasSubstr("longer talk video"));
    // Speaker 1's gender is unknown, so the hint leaves that speaker out. The language follows the
    // transcript's "english".
    EXPECT_THAT(first->system, HasSubstr("(from voice analysis, a hint only): Speaker 2 is female.\nWrite the "
                                         "title and reason in English."));
    EXPECT_TRUE(first->user.find("\n#1 [0:10] [Speaker 2] line 1 w") != std::string::npos);
    const auto candidates = job_artifact<std::vector<domain::ClipCandidate>>(job, ArtifactKind::Candidates);
    ASSERT_TRUE(candidates);
    std::vector<std::int64_t> starts;
    for (const auto& c : *candidates) starts.push_back(c.start_ms);
    // Two moments from each chunk that was answered: segments 0 and 10, then 300 and 310, times
    // 10,000 ms. The chunk at 150 was lost, so nothing starts at 1,500,000.
    EXPECT_THAT(starts, ElementsAre(0, 100000, 3000000, 3100000));

    // Edit: one request per moment, the song and colour offered; the lost one is a plain cut.
    EXPECT_EQ(model_.users_of("vorlane-edit-" + job.id).size(), 4u);
    const auto plans = job_artifact<std::vector<domain::EditedClip>>(job, ArtifactKind::EditPlan);
    ASSERT_TRUE(plans);
    ASSERT_EQ(plans->size(), 4u);
    // The first moment's plan was answered: it keeps 20 s, with an effect and an emphasis chosen
    // by the model.
    EXPECT_EQ((*plans)[0].segments, (std::vector<domain::TimeRange>{{0, 20000}}));
    EXPECT_EQ((*plans)[0].decisions.color_effect, "dramatic");
    EXPECT_EQ((*plans)[0].decisions.emphasis_ms, (std::vector<std::int64_t>{10000}));
    // The second moment starts at segment 10, whose plan was refused. It stays one uncut 30 s
    // range with the colour left as it was, so a lost plan costs the edit and not the clip.
    EXPECT_EQ((*plans)[1].segments, (std::vector<domain::TimeRange>{{100000, 130000}}));
    EXPECT_EQ((*plans)[1].decisions.color_effect, "original");

    // Score: one judgement per plan; without a readable loudness file the judge's scores stand.
    EXPECT_EQ(model_.users_of("vorlane-score-" + job.id).size(), 4u);
    const auto clips = store::clip::list_for_job(*db_, job.id);
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 4u);
    std::vector<std::string> titles;
    for (const auto& c : *clips) titles.push_back(c.title);
    // Three of the clips share a score of 0.8, so the test doesn't fix their order.
    EXPECT_THAT(titles, ::testing::UnorderedElementsAre("Moment 0", "Moment 10", "Moment 300", "Moment 310"));
    EXPECT_THAT(clips->back().title, "Moment 300");
    // Clips come back with the best score first. The lost judgement left Moment 300 at the neutral
    // 0.5, which puts it behind the three at 0.8.
    EXPECT_FLOAT_EQ(clips->back().score, 0.5f);
    EXPECT_FLOAT_EQ(clips->front().score, 0.8f);
    EXPECT_EQ(clips->front().status, "detected");
}

TEST_F(ModelStages, EveryRequestRateLimitedFailsDetection) {
    // Refuses every request. One lost chunk of three is skipped, as in the test above, but with
    // all of them lost the stage must fail and not pass on an empty list of moments.
    model_.refuse = [](const FakeModel::Seen&) { return true; };
    const auto job = make_job();
    ::testing::internal::CaptureStderr();
    run(job);
    ::testing::internal::GetCapturedStderr();
    const auto after = stored(job);
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(after.current_stage, "detect");
    ASSERT_TRUE(after.error_message);
    // No candidates file may remain, because a later run could take it for the result of a
    // finished stage.
    EXPECT_FALSE(artifacts::job_exists(*config::ids::VideoId::parse(job.video_id), *config::ids::JobId::parse(job.id),
                                       ArtifactKind::Candidates));
    EXPECT_EQ(*store::clip::count_for_job(*db_, job.id), 0u);
}

TEST_F(ModelStages, ARefusedKeyFailsTheStageAtOnce) {
    // Changes the answer for refused requests from a rate limit, which may pass, to a rejected
    // key, which another try can't mend.
    model_.status_for_refused = 401;
    std::atomic<int> judged{0};
    model_.refuse = [&](const FakeModel::Seen& s) {
        // Only the judge's prompt begins this way, and the counter moves only for those requests.
        // The old value is compared, so the second judgement is the one refused.
        return s.system.rfind("You are an expert", 0) == 0 && judged++ == 1;
    };
    const auto job = make_job();
    ::testing::internal::CaptureStderr();
    run(job);
    ::testing::internal::GetCapturedStderr();
    const auto after = stored(job);
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(after.current_stage, "score");
    // Judging stopped at the refusal; no clip row was written.
    EXPECT_EQ(model_.seen_by("vorlane-score-" + job.id).size(), 2u);
    // The first clip already had its score, so rows must be written only when the whole stage has
    // succeeded.
    EXPECT_EQ(*store::clip::count_for_job(*db_, job.id), 0u);
}

TEST_F(ModelStages, CancelBetweenJudgeRequestsKeepsTheClipRows) {
    const auto job = make_job();
    const auto video = *config::ids::VideoId::parse(job.video_id);
    const auto job_id = *config::ids::JobId::parse(job.id);
    // The scoring stage is called on its own here, so its inputs, a transcript and an edit plan,
    // are written by hand.
    domain::transcript::Transcript t{.language = "en", .segments = {{"hello", 0, 30000, {}}, {"more", 30000, 60000, {}}}};
    ASSERT_TRUE(artifacts::write_json(video, ArtifactKind::Transcript, t));
    domain::EditedClip a, b;
    a.segments = {{0, 30000}};
    a.title = "first";
    b.segments = {{30000, 60000}};
    b.title = "second";
    // Two plans, so that one judgement is still to come when the cancel arrives.
    ASSERT_TRUE(artifacts::job_write_json(video, job_id, ArtifactKind::EditPlan, std::vector{a, b}));
    domain::Clip earlier;
    earlier.title = "earlier";
    earlier.score = 0.4f;
    earlier.segments = {{5000, 9000}};
    // A row from an earlier run of the same job. A stage that cleared old rows before judging
    // would lose it on a cancel.
    ASSERT_TRUE(store::clip::replace_for_job(*db_, job.video_id, job.id, std::vector{earlier}));

    ASSERT_TRUE(config::cancel::try_begin(job.id));
    const config::current_run::Scope run(job.id);
    // The refuse hook serves as a signal that the first request has arrived. It returns false, so
    // that request is still answered normally and the cancel can only show before the next one.
    model_.refuse = [&](const FakeModel::Seen&) {
        config::cancel::request(job.id);  // while the first judgement is on its way
        return false;
    };
    clients::llm::SharedLlm shared(std::nullopt);
    const events::pipeline::StageProgress progress(job.id, "score", "Scoring", 0, 1);
    const auto config = *job.pipeline_config;
    auto result = score::run(rec_.handle(), *db_, video, job_id, config.detection, config.model, shared, progress);
    // Ended before the assertions, so the slot is free even if one of them returns early.
    config::cancel::end(job.id);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().technical_text(), HasSubstr("aborted: interrupted"));
    // The second plan was never sent: the stage looks for a cancel between requests.
    EXPECT_EQ(model_.seen().size(), 1u);
    const auto clips = store::clip::list_for_job(*db_, job.id);
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ((*clips)[0].title, "earlier");
}

// The analyses cover each clip's whole span, so that a part the edit cut
// out and the editor restores has faces and speakers too.
TEST_F(ModelStages, AnalysisRangesCoverEachClipsWholeSpan) {
    const auto job = make_job();
    domain::Clip cut, apart, near;
    cut.title = "two kept parts 15 s apart";
    // The 15 s between the two parts were cut out by the edit and must still be inside the range
    // that is analysed.
    cut.segments = {{10'000, 15'000}, {30'000, 35'000}};
    apart.title = "one part";
    apart.segments = {{100'000, 110'000}};
    near.title = "one part 800 ms after the last";
    near.segments = {{110'800, 120'000}};
    ASSERT_TRUE(store::clip::replace_for_job(*db_, job.video_id, job.id, std::vector{cut, apart, near}));
    const auto ranges = vorlane::pipeline::shots::analysis_ranges(*db_, job.video_id, job.id, 600'000);
    ASSERT_TRUE(ranges) << ranges.error().technical_text();
    // Each span gets 1 s on both sides, and ranges that then overlap are joined. The first clip
    // runs from 10,000 to 35,000 and gives 9,000 to 36,000. The others give 99,000 to 111,000 and
    // 109,800 to 121,000, which become one.
    EXPECT_EQ(*ranges, (std::vector<domain::TimeRange>{{9000, 36'000}, {99'000, 121'000}}));
}

TEST_F(ModelStages, WithoutEditPlansTheCandidatesAreScoredAsPlainCuts) {
    const auto job = make_job();
    const auto video = *config::ids::VideoId::parse(job.video_id);
    const auto job_id = *config::ids::JobId::parse(job.id);
    clients::llm::SharedLlm shared(std::nullopt);
    const events::pipeline::StageProgress progress(job.id, "score", "Scoring", 0, 1);
    const auto config = *job.pipeline_config;
    auto score_now = [&] {
        return score::run(rec_.handle(), *db_, video, job_id, config.detection, config.model, shared, progress);
    };

    // Neither artifact exists yet. The error must name both, since either one would have been
    // enough.
    auto nothing = score_now();
    ASSERT_FALSE(nothing);
    EXPECT_THAT(nothing.error().technical_text(), HasSubstr("no edit plan and no candidate artifact"));

    domain::transcript::Transcript t{.language = "en", .segments = {{"hello", 0, 30000, {}}}};
    ASSERT_TRUE(artifacts::write_json(video, ArtifactKind::Transcript, t));
    // A candidate holds start, end, title and reason. The title and the reason become the clip's
    // title and description, and the two times its only segment.
    ASSERT_TRUE(artifacts::job_write_json(video, job_id, ArtifactKind::Candidates,
                                          std::vector<domain::ClipCandidate>{{1000, 29000, "only", "because"}}));
    ASSERT_TRUE(score_now());
    const auto clips = *store::clip::list_for_job(*db_, job.id);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].title, "only");
    EXPECT_EQ(clips[0].description, "because");
    EXPECT_EQ(clips[0].segments, (std::vector<domain::TimeRange>{{1000, 29000}}));
    // No plan was made, so the edit decisions must be the default ones, with no effect or emphasis
    // filled in.
    EXPECT_EQ(clips[0].edit, domain::EditDecisions{});
    EXPECT_FLOAT_EQ(clips[0].score, 0.8f);
    // Counts both calls of score_now: the first failed before it sent anything to the model.
    ASSERT_EQ(model_.seen().size(), 1u);
    // The candidate begins 1 s into the line and ends 1 s before its end, and the line is still
    // sent whole.
    EXPECT_EQ(model_.seen()[0].user, "Clip title: only\nClip transcript:\nhello");
}

// The local model: the job's one shared server (the stand-in llama-server,
// which finds the same moment in every chunk) serves detection, edit
// planning and judging.
TEST_F(ModelStages, LocalModelSharesOneServerThroughTheJob) {
    // A tool folder of the test's own, so that neither an installed server nor a real model is
    // used.
    test::ToolRoot tools;
    fs::copy_file(test::fixtures_dir() / "fake_llama_server.py", tools.path() / "bin" / "llama-server");
    // The copy has to be executable, as it is started as a program.
    fs::permissions(tools.path() / "bin" / "llama-server", fs::perms::owner_all);
    fs::create_directories(tools.path() / "models");
    // Only the file's presence counts here. The fake server answers from the table below and needs
    // no weights.
    std::ofstream(tools.path() / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf") << "GGUF";
    test::ScopedEnv log("FAKE_LLAMA_LOG", (tools.path() / "argv.log").string());
    test::ScopedEnv requests("FAKE_LLAMA_REQUESTS", (tools.path() / "requests.log").string());
    // Each pair holds a piece of prompt text and the reply to it, for the judge, the edit stage
    // and, last, detection. Segments 0 to 1 cover 20 s, which fits the 15 to 60 s asked for in
    // kConfig.
    test::ScopedEnv answers(
        "FAKE_LLAMA_ANSWERS",
        json::array({json::array({"You are an expert short-form", R"({"score":0.8})"}),
                     json::array({"Analyze the transcript segments of ONE", R"({"segments":[{"start_seg":0,"end_seg":1}]})"}),
                     json::array({"", R"({"clips":[{"start_seg":0,"end_seg":1,"title":"First","reason":"r"}]})"})})
            .dump());

    domain::CreateJobInput input{
        .source = {domain::VideoSourceFile{.path = (data_.data_dir() / "in.mp4").string(),
                                           .file_name = "Talk",
                                           .duration_secs = 600}},
        .pipeline_config = *::vorlane::json::read_text<domain::PipelineConfig>(kConfig)};
    // Overrides only the model from kConfig, so the stages and their settings match those of the
    // hosted test.
    input.pipeline_config.model = {"local", "qwen3.5-9b"};
    const auto job = *job::create_job(*db_, input);
    ::testing::internal::CaptureStderr();
    run(job);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored(job).status, "completed") << err;

    // The fake server writes one line with its arguments each time it starts, so the number of
    // lines is the number of starts.
    std::ifstream starts(tools.path() / "argv.log");
    int count = 0;
    for (std::string line; std::getline(starts, line);) {
        ++count;
        // Sized by the job's plan (the edit stage's four slots), not by detection's two.
        EXPECT_THAT(line, HasSubstr(R"("--parallel", "4")"));
    }
    // A second start would mean that a stage had opened a server of its own instead of using the
    // shared one.
    EXPECT_EQ(count, 1);
    std::ifstream sent(tools.path() / "requests.log");
    int detect_requests = 0;
    for (std::string line; std::getline(sent, line);)
        if (line.find("Transcript segments:") != std::string::npos) ++detect_requests;
    // One request for each chunk of the 400-line transcript, as with the hosted model.
    EXPECT_EQ(detect_requests, 3);
    const auto candidates = job_artifact<std::vector<domain::ClipCandidate>>(job, ArtifactKind::Candidates);
    ASSERT_TRUE(candidates);
    EXPECT_FALSE(candidates->empty());
    // All three detection replies name segments 0 to 1, and a single clip comes of them.
    EXPECT_EQ(*store::clip::count_for_job(*db_, job.id), 1u);
    // The hosted address and key are still set in the environment. A local job must not send
    // anything there.
    EXPECT_TRUE(model_.seen().empty());
}

TEST(ScoreLimits, MaxClipCount) {
    // A requested count is held between 1 and 100 and ignores the duration, so 0 becomes 1, 250
    // becomes 100, and 7 stays 7 even for a length of 0.
    EXPECT_EQ(score::max_clip_count(0u, 600), 1u);
    EXPECT_EQ(score::max_clip_count(250u, 600), 100u);
    EXPECT_EQ(score::max_clip_count(7u, 0), 7u);
    // With no count requested, there is one clip for each 150 s: 1200 / 150 = 8.
    EXPECT_EQ(score::max_clip_count(std::nullopt, 1200), 8u);
    // 180 / 150 is 1.2, which is raised to the lowest automatic count, 5.
    EXPECT_EQ(score::max_clip_count(std::nullopt, 180), 5u);
    // 10,800 / 150 is 72, cut to the highest automatic count, 30.
    EXPECT_EQ(score::max_clip_count(std::nullopt, 3 * 3600), 30u);
    EXPECT_EQ(score::max_clip_count(std::nullopt, 1125), 8u);  // 7.5 rounds away from zero
    // A length of 0 gives the highest automatic count and not the lowest.
    EXPECT_EQ(score::max_clip_count(std::nullopt, 0), 30u);
}

}  // namespace
}  // namespace vorlane::commands
