// The calibration's shared rules (budget shares, sweeps, the worker pick,
// synthetic input), the language-model measurement against the stand-in
// llama-server, and the run over stand-in measurers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "clients/tool_root.h"
#include "config/cancel.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/calibrate/budget.h"
#include "pipeline/calibrate/inference.h"
#include "pipeline/calibrate/llm.h"
#include "pipeline/calibrate/render.h"
#include "pipeline/calibrate/run.h"
#include "pipeline/faces/faces.h"
#include "support/testkit.h"

namespace vorlane::pipeline::calibrate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::calibration::InferenceCalibration;
using domain::calibration::RenderCalibration;
using domain::calibration::Sample;
using domain::calibration::SlotCalibration;
using ::testing::ElementsAre;
using ::testing::Pair;

// A share scales the total and leaves the step alone. 0.06 of the standard budget is 10,800 ms,
// which makes the whole 180 s, while the step stays at 400 ms however small the share is.
TEST(CalibrationBudget, SharesAndDeadlines) {
    const Budget whole = standard_budget();
    EXPECT_EQ(whole.share(0.06).total, 10'800ms);
    EXPECT_EQ(whole.share(0.06).step, 400ms);
    EXPECT_EQ(whole.share(0.0).total, 0ns);
    // A total of zero refuses even one nanosecond. Later tests pass Budget{0ns, ...} for this
    // reason: a sweep then ends before its first optional window.
    EXPECT_FALSE(fits(Clock::now(), 1ns, whole.share(0.0).total));
    EXPECT_TRUE(fits(Clock::now() + 1h, 2s, 2s));  // exactly on the limit fits
    // The start lies 2 s in the past, so the 2 s total is already used up and one more second
    // cannot fit.
    EXPECT_FALSE(fits(Clock::now() - 2s, 1s, 2s));
}

// sweep_points keeps the candidates up to the cap and falls back to a lone 1 when none is left, as
// for {2, 4} under a cap of 1. pick_workers takes the smallest worker count whose rate comes
// within the tolerance of the best rate.
TEST(CalibrationBudget, SweepPointsAndWorkerPick) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(sweep_points({1, 2, 3, 4, 6}, 4), (V{1, 2, 3, 4}));
    EXPECT_EQ(sweep_points({1, 2, 3, 4, 6}, 0), (V{1}));
    EXPECT_EQ(sweep_points({1, 2, 3, 4, 6}, 1), (V{1}));
    EXPECT_EQ(sweep_points({2, 4}, 1), (V{1}));

    // Rates that are not finite are treated differently. A NaN point is passed over, so {1, NaN},
    // {2, 4.0} still gives 2, but an infinite best rate gives no pick at all.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two rows show the tolerance at work. With a best of 20.0 and 0.05 the floor is 19.0, so 19.6
    // at two workers is enough. With a best of 3.6 and 0.12 the floor is 3.168, so 3.2 at four
    // workers beats six; at 0.05 the floor would be 3.42 and six would win. The row {3, 5.0}, {1,
    // 5.0} shows that a tie goes to the smaller count, not to the first entry.
    struct Case {
        std::vector<Point> points;
        double tolerance;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {{}, 0.05, std::nullopt},
        {{{1, 0.0}, {2, 0.0}}, 0.05, std::nullopt},
        {{{1, 10.0}, {2, 19.6}, {4, 20.0}}, 0.05, 2},
        {{{3, 5.0}, {1, 5.0}}, 0.05, 1},
        {{{1, nan}, {2, 4.0}}, 0.05, 2},
        {{{1, nan}, {2, nan}}, 0.05, std::nullopt},
        {{{1, inf}, {2, 4.0}}, 0.05, std::nullopt},
        {{{1, 1.0}, {2, 1.8}, {4, 3.2}, {6, 3.6}}, 0.12, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_workers(c.points, c.tolerance), c.want) << c.points.size();
}

// The bytes depend on nothing but the length and the seed, so repeated calibrations work on
// identical input. Seed 0 is a valid seed and gives varied bytes too. Changing the generator
// breaks these exact sequences.
TEST(CalibrationBudget, NoiseBytes) {
    using B = std::vector<std::uint8_t>;
    EXPECT_TRUE(noise_bytes(0, 1).empty());
    EXPECT_EQ(noise_bytes(4, 0), (B{139, 117, 123, 117}));
    EXPECT_EQ(noise_bytes(4, 0x9E3779B9u), (B{112, 114, 142, 142}));
    EXPECT_EQ(noise_bytes(4, 0x12345678u), (B{130, 119, 116, 121}));
    // Each byte stays within 16 of 128. ASSERT ends the test at the first byte outside the range;
    // EXPECT could print millions of failures here.
    for (std::uint8_t b : noise_bytes(2'764'800, 0x9E3779B9u)) ASSERT_TRUE(b >= 112 && b <= 144);
}

// The index appears in the first line of the text, and the trailing space belongs to it. The exact
// length guards the amount of work per request, because a longer or shorter prompt would shift the
// measured rates.
TEST(CalibrationBudget, UserTextOfTheLanguageModelMeasurement) {
    const std::string text = llm::user_text(0);
    EXPECT_EQ(text.size(), 1054u);
    EXPECT_TRUE(text.starts_with("Transcript 0:\nThe speaker explains the idea"));
    EXPECT_TRUE(text.ends_with("a concrete example. "));
}

// The stand-in llama-server under the built-in local model's file names.
class LlmCalibration : public ::testing::Test {
protected:
    // Both files have to exist before detect or edit is called, since a missing one ends the
    // measurement early with a "not on disk" error. The last test of this fixture relies on that.
    void SetUp() override {
        const fs::path server = tools_.path() / "bin" / "llama-server";
        fs::copy_file(test::fixtures_dir() / "fake_llama_server.py", server);
        // The copied script is started as a program, so its owner needs the execute permission
        // whatever mode the fixture file has.
        fs::permissions(server, fs::perms::owner_all);
        fs::create_directories(tools_.path() / "models");
        std::ofstream(tools_.path() / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf") << "gguf";
    }

    Budget budget_{30s, 400ms};
    // The lock lets the sink be called from a measuring thread. The tests read reports_ without
    // it, after the measurement has returned.
    std::mutex mutex_;
    std::vector<std::pair<Phase, double>> reports_;
    ProgressSink sink_ = [this](Phase phase, double f) {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(phase, f);
    };
    CancelProbe never_ = [] { return false; };
    test::ToolRoot tools_;
    test::ScopedEnv kv_{"VORLANE_LLM_DISABLE_KV_QUANT", std::nullopt};
    // 200 ms per answer caps one slot at five answers per second. The throughput limit in the
    // busy-server test is built on this number.
    test::ScopedEnv delay_{"FAKE_LLAMA_DELAY_MS", "200"};
};

// The sweep runs up to the largest slot count that starts, and then the smallest count within 12
// percent of the best rate is picked. With equal delays, two slots reach about half the rate of
// four, far outside that margin.
TEST_F(LlmCalibration, StepsDownTheLadderAndPicksWithinTwelvePercent) {
    // Room for four slots of the detect context: six will not start.
    test::ScopedEnv max("FAKE_LLAMA_MAX_CONTEXT", std::to_string(4 * llm::kDetectContext));
    auto measured = llm::detect(budget_, sink_, never_);
    ASSERT_TRUE(measured) << measured.error().technical_text();
    EXPECT_EQ(measured->part.model, "Qwen3.5-9B-UD-Q4_K_XL.gguf");
    // The ceiling is one below the count that failed to start, 6 - 1 = 5, and not the four slots
    // that did start. Five itself is not tried.
    EXPECT_EQ(measured->part.ceiling, 5u);
    // The stand-in answers every request in 200 ms whatever the load, so
    // throughput grows with the requests: the most slots win.
    EXPECT_EQ(measured->part.slots, 4u);
    // Samples are collected in the order of the sweep. The failed start with six slots leaves no
    // sample behind.
    std::vector<std::uint64_t> workers;
    for (const Sample& s : measured->samples) {
        EXPECT_EQ(s.stage, "detect");
        EXPECT_EQ(s.backend, "llama.cpp");
        workers.push_back(s.workers);
    }
    EXPECT_THAT(workers, ElementsAre(1, 2, 4));
    // Each point of the sweep gives one report, and the fraction grows by 0.1875 from one to the
    // next: 0.2, 0.3875, 0.575. ElementsAre also fixes the order and rules out extra reports.
    EXPECT_THAT(reports_, ElementsAre(Pair(Phase::LoadingModel, 0.05), Pair(Phase::TestingSlots, 0.2),
                                      Pair(Phase::TestingSlots, 0.3875), Pair(Phase::TestingSlots, 0.575),
                                      Pair(Phase::Done, 1.0)));
}

TEST_F(LlmCalibration, AServerThatFailsFastUnderLoadIsNotRewarded) {
    // Only one request at a time is answered; the others fail at once.
    test::ScopedEnv busy("FAKE_LLAMA_BUSY_OVER", "1");
    // The edit measurement runs with no context limit set, so the largest slot count starts and no
    // ceiling is recorded.
    auto measured = llm::edit(budget_, sink_, never_);
    ASSERT_TRUE(measured) << measured.error().technical_text();
    EXPECT_EQ(measured->part.ceiling, std::nullopt);
    // Refused requests do not end the sweep. All four points are measured, the last one with six
    // requests at once.
    ASSERT_EQ(measured->samples.size(), 4u);
    EXPECT_EQ(measured->samples.back().workers, 6u);
    // One answer at a time, each after 200 ms: however the requests fall on
    // a busy machine, at most five answers per second. Refusals counted as
    // completions would make six requests look up to six times as fast.
    for (const Sample& s : measured->samples)
        EXPECT_LE(s.throughput, 5.0 * (1 + 1e-9)) << "failed requests counted as completions at " << s.workers;
}

TEST_F(LlmCalibration, MissingFilesAServerThatNeverStartsAndCancel) {
    {
        // The variable is set for this block alone. If it stayed set, the cancelled run below
        // could fail because of the exiting server instead of the cancel.
        test::ScopedEnv never("FAKE_LLAMA_EXIT", "3");
        auto failed = llm::detect(budget_, sink_, never_);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text().starts_with("calibration could not start the model at all: "))
            << failed.error().text();
    }
    {
        // The probe says stop from the first call on. The result has to equal cancelled(), so that
        // a caller can tell a cancel from a server that would not start.
        auto cancelled_run = llm::detect(budget_, sink_, [] { return true; });
        ASSERT_FALSE(cancelled_run);
        EXPECT_EQ(cancelled_run.error(), cancelled());
    }
    fs::remove(tools_.path() / "bin" / "llama-server");
    // Removing the file is not enough on a machine with its own llama-server, which could be found
    // through PATH. Pointing PATH at a missing directory closes that way as well.
    test::ScopedEnv path("PATH", "/nonexistent");
    auto missing = llm::detect(budget_, sink_, never_);
    ASSERT_FALSE(missing);
    // The model file is still in place here. A missing server gives the same message, because the
    // measurement needs both.
    EXPECT_EQ(missing.error().text(), "the local model is not on disk yet — skipping the LLM measurement");
}

// The provider and worker decision over stand-in timings.
struct Timings {
    // These fields script the answers of one backend: whether a GPU session can be built, the CPU
    // rate, and the GPU rate as a function of the session count.
    bool gpu_builds = true;
    double cpu = 50;
    std::function<double(std::uint64_t)> gpu = [](std::uint64_t) { return 59.0; };
    // One entry per measurement, written as provider, sessions, slash, threads. "cpu1/4" is one
    // CPU session on four threads.
    std::vector<std::string> calls;

    // The lambdas hold a pointer to this object, so it has to outlive the backend and stay where
    // it is. The tests may change cpu and gpu up to the call of calibrate, because the values are
    // read at measuring time. after_gpu_choice stays empty, which the GPU cases below show to be
    // accepted.
    inference::Backend backend() {
        return {.stage = "faces",
                .probe_gpu = [this] { return gpu_builds; },
                .measure = [this](inference::Choice choice, std::uint64_t n, std::size_t threads, Duration,
                                  const CancelProbe&) -> vorlane::Result<double> {
                    calls.push_back((choice == inference::Choice::Gpu ? "gpu" : "cpu") + std::to_string(n) + "/" +
                                    std::to_string(threads));
                    return choice == inference::Choice::Gpu ? gpu(n) : cpu;
                },
                .after_gpu_choice = {}};
    }
};

// Each block sets other rates and then checks the decision together with the exact calls that led
// to it. The calls show whether a sweep took place.
TEST(InferenceCalibration, TheGpuWinsOnlyAtOnePointTwoTimesTheCpu) {
    const Budget budget{10s, 1ms};
    const CancelProbe never = [] { return false; };
    const ProgressSink quiet = [](Phase, double) {};
    {
        Timings t;  // 59 < 1.2 × 50: the CPU, no sweep
        auto r = inference::calibrate(t.backend(), 4, budget, quiet, never);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->part, (InferenceCalibration{domain::calibration::Provider::Cpu, std::nullopt}));
        // The CPU gets one session with the whole thread budget and the GPU one session with a
        // single thread. Both are measured before the decision, the CPU first.
        EXPECT_THAT(t.calls, ElementsAre("cpu1/4", "gpu1/1"));
    }
    {
        Timings t;  // exactly 60: the GPU, swept over [1, 2, 3] under a CPU budget of 3
        // The limit is inclusive: 1.2 × 50 = 60 is enough for the GPU. In the sweep the best rate
        // is 103, and 100 at two sessions lies within five percent of it (97.85), so two is picked
        // over three.
        t.gpu = [](std::uint64_t n) { return n == 1 ? 60.0 : n == 2 ? 100.0 : 103.0; };
        auto r = inference::calibrate(t.backend(), 3, budget, quiet, never);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->part, (InferenceCalibration{domain::calibration::Provider::Gpu, 2}));
        // "gpu1/1" appears twice because the comparison and the first point of the sweep are
        // separate measurements. Both are kept as samples too.
        EXPECT_THAT(t.calls, ElementsAre("cpu1/3", "gpu1/1", "gpu1/1", "gpu2/1", "gpu3/1"));
        std::vector<std::string> samples;
        for (const Sample& s : r->samples) samples.push_back(s.backend + std::to_string(s.workers));
        EXPECT_THAT(samples, ElementsAre("cpu1", "gpu1", "gpu1", "gpu2", "gpu3"));
    }
    {
        Timings t;  // a CPU throughput of 0 keeps the CPU whatever the GPU does
        // The ratio test alone would pass here, since 59 is more than 1.2 × 0. A CPU rate of zero
        // therefore needs its own rule.
        t.cpu = 0;
        auto r = inference::calibrate(t.backend(), 4, budget, quiet, never);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->part.provider, domain::calibration::Provider::Cpu);
    }
    {
        Timings t;  // no room for one window: GPU chosen, nothing swept, no worker count
        t.gpu = [](std::uint64_t) { return 80.0; };
        // The comparison still runs on an empty budget, hence the two calls. The first sweep
        // window no longer fits, and the worker count stays unset instead of being guessed as 1.
        auto r = inference::calibrate(t.backend(), 4, Budget{0ns, 1ms}, quiet, never);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->part, (InferenceCalibration{domain::calibration::Provider::Gpu, std::nullopt}));
        EXPECT_EQ(t.calls.size(), 2u);
    }
}

TEST(InferenceCalibration, ThroughputCountsUntilTheLastThreadStops) {
    // Each inference takes 60 ms and the window only 20 ms: every session
    // still completes three after its untimed warm-up, and the rate counts
    // all of them over the time they took: about one per 60 ms and session,
    // far from the 150 per second and session of a count over the window,
    // and never less than they give over the whole call.
    std::atomic<int> calls{0};
    // The counter is atomic because the sessions run in parallel. It also counts the warm-up
    // calls, which the check further down takes off again.
    const inference::SessionBuilder slow = [&calls] {
        return vorlane::Result<inference::Session>(inference::Session{[&calls] {
            std::this_thread::sleep_for(60ms);
            ++calls;
            return true;
        }});
    };
    for (const int sessions : {1, 3}) {
        calls = 0;
        const auto before = std::chrono::steady_clock::now();
        auto rate = inference::measure(slow, static_cast<std::uint64_t>(sessions), 1.0, 20ms, [] { return false; });
        const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ASSERT_TRUE(rate);
        // Each session makes one warm-up call that the rate leaves out, so with three sessions
        // three calls are subtracted.
        const int timed = calls.load() - sessions;
        EXPECT_GE(timed, 3 * sessions);
        // One session finishes about 16.7 inferences per second. The limit of 50 leaves room for
        // timing noise and is still far below the 150 that three calls divided by 20 ms would
        // give.
        EXPECT_LT(*rate, 50.0 * sessions) << timed << " inferences of 60 ms in " << sessions << " sessions";
        // The whole call also contains the warm-up, so this bound lies below the true rate: for
        // one session about 3 / 0.24 s = 12.5 against 3 / 0.18 s = 16.7. A rate that left out one
        // session's calls would fall under it.
        EXPECT_GE(*rate, timed / whole) << "every session's inferences count";
    }

    std::atomic<int> built{0};
    const inference::SessionBuilder one_fails = [&]() -> vorlane::Result<inference::Session> {
        // fetch_add returns the value before the addition, so exactly the third build fails,
        // whichever thread makes it. One failed session fails the whole measurement, although the
        // other builds succeed.
        if (built.fetch_add(1) == 2) return unexpected(Error::faces("onnxruntime: out of memory"));
        return inference::Session{[] { return true; }};
    };
    auto failed = inference::measure(one_fails, 4, 1.0, 5ms, [] { return false; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "calibration session build failed: face detection error: onnxruntime: out of memory");
}

// The measurers on the generated tiny models, under their production names.
class ModelCalibration : public ::testing::Test {
protected:
    void SetUp() override {
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_.path());
        fs::create_directories(dir_.path() / "models");
    }
    void TearDown() override { config::assets::reset_root_for_testing(); }
    // copy_file throws when the target exists, so a test can install each name once.
    void install(const fs::path& from, const char* name) { fs::copy_file(from, dir_.path() / "models" / name); }

    test::TempDir dir_;
    Budget budget_{5s, 30ms};
    ProgressSink quiet_ = [](Phase, double) {};
    CancelProbe never_ = [] { return false; };
};

// The order of the steps matters: the first call must find no detector, so the models are
// installed after it. The second call then measures for real, and the checks ask for a positive
// rate, not for a certain speed.
TEST_F(ModelCalibration, TinyModelsMeasureOnTheCpuOfThisPlatform) {
    auto missing = inference::faces(budget_, quiet_, never_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "calibration needs the YuNet model at " +
                                          (dir_.path() / "models" / faces::kDetectorModel).string());

    install(test::generated_fixture("face_models.py", "yunet_full.onnx", {"yunet", "full"}), faces::kDetectorModel);
    std::vector<Phase> phases;
    auto measured = inference::faces(budget_, [&](Phase p, double) { phases.push_back(p); }, never_);
    ASSERT_TRUE(measured) << measured.error().technical_text();
    EXPECT_EQ(measured->part, (InferenceCalibration{domain::calibration::Provider::Cpu, std::nullopt}));
    ASSERT_EQ(measured->samples.size(), 1u);
    EXPECT_EQ(measured->samples[0].stage, "faces");
    EXPECT_EQ(measured->samples[0].backend, "cpu");
    EXPECT_GT(measured->samples[0].throughput, 0.0);
    // With the CPU chosen there is no sweep, so no tuning phase shows up between the comparison
    // and the end.
    EXPECT_THAT(phases, ElementsAre(Phase::CheckingHardware, Phase::ComparingProviders, Phase::Done));

    install(test::generated_fixture("lr_asd_model.py", active_speaker::kModelFile, {"plain"}), active_speaker::kModelFile);
    auto asd = inference::asd(budget_, quiet_, never_);
    ASSERT_TRUE(asd) << asd.error().technical_text();
    EXPECT_EQ(asd->samples.at(0).stage, "asd");
    EXPECT_GT(asd->samples.at(0).throughput, 0.0);

    // The model is installed by now, so the error can come from nothing but the cancel.
    auto cancelled_run = inference::asd(budget_, quiet_, [] { return true; });
    ASSERT_FALSE(cancelled_run);
    EXPECT_EQ(cancelled_run.error(), cancelled());
}

// The file exists, which gets it past the check for a missing model. The failure comes from
// building the session and carries the same prefix as the failed build in the throughput test.
TEST_F(ModelCalibration, ACorruptModelFailsWithTheSessionError) {
    std::ofstream(dir_.path() / "models" / active_speaker::kModelFile) << "not a model";
    auto r = inference::asd(budget_, quiet_, never_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("calibration session build failed: ")) << r.error().text();
}

// The trailing underscore keeps the fixture apart from the RenderCalibration type named in the
// using declaration above. The artifacts root points at the temporary folder, so the working
// folder .calibrate is created and removed in there.
class RenderCalibration_ : public ::testing::Test {
protected:
    test::ToolRoot tools_;  // ffmpeg from the system
    void SetUp() override {
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_.path());
    }
    void TearDown() override { config::artifacts::reset_root_for_testing(); }
    test::TempDir dir_;
    ProgressSink quiet_ = [](Phase, double) {};
    CancelProbe never_ = [] { return false; };
};

TEST_F(RenderCalibration_, OneRealEncodeThenTheBudgetEndsTheSweep) {
    // A stale folder of an interrupted run goes, and this run's goes too.
    fs::create_directories(dir_.path() / ".calibrate");
    std::ofstream(dir_.path() / ".calibrate" / "out7.mp4") << "stale";
    // The empty budget stops the sweep after one worker, although four are allowed. That first
    // encode runs regardless of the budget, because without it there would be no result to return.
    auto r = render::calibrate_with(Budget{0ns, 1ms}, quiet_, never_, 4, render::measure);
    ASSERT_TRUE(r) << r.error().technical_text();
    EXPECT_EQ(r->part.encoder, "libx264");
    EXPECT_EQ(r->part.workers, 1u);
    EXPECT_EQ(r->part.ceiling, std::nullopt);
    ASSERT_EQ(r->samples.size(), 1u);
    EXPECT_GT(r->samples[0].throughput, 0.0);
    EXPECT_FALSE(fs::exists(dir_.path() / ".calibrate"));
}

TEST_F(RenderCalibration_, AFailureAtThreeSetsTheCeilingAndOneFailsTheStage) {
    std::vector<std::uint64_t> asked;
    auto fail_at = [&](std::uint64_t bad) {
        return [&asked, bad](const render::EncodeJob& job, std::uint64_t n) {
            asked.push_back(n);
            EXPECT_TRUE(fs::exists(job.fixture));
            EXPECT_FALSE(job.segments.empty());
            // The result has one entry per parallel encode: empty for success, the error text for
            // a failure. A single failed entry is enough to make the whole point count as failed.
            std::vector<std::optional<std::string>> out(n);
            if (n >= bad) out[n - 1] = "Error while opening encoder";
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * n));
            return out;
        };
    };
    auto r = render::calibrate_with(Budget{60s, 1ms}, quiet_, never_, 3, fail_at(3));
    ASSERT_TRUE(r) << r.error().technical_text();
    EXPECT_THAT(asked, ElementsAre(1, 2, 3));
    // The ceiling is the last count that worked, 3 - 1 = 2. The failed point leaves no sample,
    // hence two samples for three calls.
    EXPECT_EQ(r->part.ceiling, 2u);
    EXPECT_EQ(r->samples.size(), 2u);

    auto none = render::calibrate_with(Budget{60s, 1ms}, quiet_, never_, 3, fail_at(1));
    ASSERT_FALSE(none);
    // With one encoder failing there is no lower count to fall back to, so the stage fails and
    // passes on the encoder's own text. The working folder is removed on this path too.
    EXPECT_EQ(none.error().text(), "calibration could not encode at all: Error while opening encoder");
    EXPECT_FALSE(fs::exists(dir_.path() / ".calibrate"));
}

// Stand-in measurers: each reports half-way and at its end, then answers as set.
struct Stand {
    std::vector<std::string> order;
    std::vector<std::pair<Phase, double>> reports;
    std::function<bool()> fail = [] { return false; };

    // The returned function keeps copies of its name and part but refers back to this object, so
    // the Stand has to outlive the measurers. The name is recorded before the failure check, so a
    // failing stage still appears in the order.
    template <class Part>
    Measurer<Part> make(std::string name, Part part, bool fails = false) {
        return [this, name, part, fails](const Budget&, const ProgressSink& progress,
                                         const CancelProbe&) -> vorlane::Result<Measured<Part>> {
            order.push_back(name);
            progress(Phase::TuningConcurrency, 0.5);
            if (fails) return unexpected(Error::internal(name + " broke"));
            progress(Phase::Done, 1.0);
            return Measured<Part>{part, {Sample{name, "cpu", 1, 2.0}}};
        };
    }
};

// One failed stage costs its own part and its sample, and the run still succeeds. Five stages with
// one failure give four samples.
TEST(CalibrationRun, StagesInOrderWindowsAndAFailedStageSkipped) {
    Stand stand;
    const Measurers m{
        .faces = stand.make("faces", InferenceCalibration{domain::calibration::Provider::Cpu, 2}),
        .asd = stand.make("asd", InferenceCalibration{}, /*fails=*/true),
        .render = stand.make("render", RenderCalibration{"libx264", 2, std::nullopt}),
        .detect = stand.make("detect", SlotCalibration{"m.gguf", 4, 5}),
        .edit = stand.make("edit", SlotCalibration{"m.gguf", 2, std::nullopt}),
    };
    std::vector<double> fractions;
    auto outcome = run(standard_budget(), [&](Phase, double f) { fractions.push_back(f); },
                       [] { return false; }, m);
    ASSERT_TRUE(outcome) << outcome.error().technical_text();
    EXPECT_THAT(stand.order, ElementsAre("faces", "asd", "render", "detect", "edit"));
    EXPECT_TRUE(outcome->faces);
    EXPECT_FALSE(outcome->asd);
    EXPECT_EQ(outcome->render->encoder, "libx264");
    EXPECT_EQ(outcome->detect->ceiling, 5u);
    EXPECT_EQ(outcome->samples.size(), 4u);
    // Each stage reports from 0 to 1, and run maps that into a window of the whole: faces 0 to
    // 0.08, asd to 0.15, render to 0.40, detect to 0.75, edit to 1. Half of render is 0.15 + 0.5 ×
    // 0.25 = 0.275. The failed asd gives its half-way report of 0.115 and no end report, and the
    // last 1.0 comes from run itself.
    const std::vector<double> want = {0.04, 0.08, 0.115, 0.275, 0.40, 0.575, 0.75, 0.875, 1.0, 1.0};
    ASSERT_EQ(fractions.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(fractions[i], want[i], 1e-12) << i;
}

TEST(CalibrationRun, ACancelEndsTheRunWithTheStagesError) {
    Stand stand;
    bool stop = false;
    Measurers m{
        .faces = stand.make("faces", InferenceCalibration{}),
        .asd = stand.make("asd", InferenceCalibration{}),
        .render = [&](const Budget&, const ProgressSink&, const CancelProbe&)
            -> vorlane::Result<Measured<RenderCalibration>> {
            // The flag is set before the stage returns, so run finds the cancel when it looks at
            // the failure. Without the cancel the same error would merely skip the stage, as with
            // asd in the test before.
            stop = true;
            return unexpected(Error::render("ffmpeg was stopped"));
        },
        .detect = stand.make("detect", SlotCalibration{}),
        .edit = stand.make("edit", SlotCalibration{}),
    };
    auto outcome = run(standard_budget(), [](Phase, double) {}, [&] { return stop; }, m);
    ASSERT_FALSE(outcome);
    // The stage's own error is returned, not cancelled(), and the later stages are not started.
    // render is absent from the order because its lambda here does not record itself.
    EXPECT_EQ(outcome.error(), Error::render("ffmpeg was stopped"));
    EXPECT_THAT(stand.order, ElementsAre("faces", "asd"));
}

}  // namespace
}  // namespace vorlane::pipeline::calibrate
