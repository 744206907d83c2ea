// The calibration record, its description and status, and run_calibration
// with stand-in measurers: what is stored at each end, the events, the
// attempt count, and the run slot and flag.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "commands/calibrate.h"
#include "config/calibration.h"
#include "config/cancel.h"
#include "config/process.h"
#include "library_fixture.h"
#include "store/app_setting.h"

namespace vorlane::commands::calibrate {
namespace {

using namespace std::chrono_literals;
using domain::calibration::InferenceCalibration;
using domain::calibration::Interrupted;
using domain::calibration::Provider;
using domain::calibration::RenderCalibration;
using domain::calibration::SlotCalibration;
namespace cal = ::vorlane::pipeline::calibrate;
using nlohmann::json;

// Fills every part so that one record covers the variations the tests compare: a worker count
// present or absent, and a limit present or absent. It starts at attempt 1, which the attempt
// counting further down relies on.
Calibration full() {
    Calibration c = record(std::nullopt, 1);
    c.faces = InferenceCalibration{Provider::Gpu, 2};
    c.asd = InferenceCalibration{Provider::Cpu, std::nullopt};
    c.render = RenderCalibration{"h264_videotoolbox", 3, 2};
    c.detect = SlotCalibration{"m.gguf", 4, 5};
    c.edit = SlotCalibration{"m.gguf", 2, std::nullopt};
    return c;
}

TEST(CalibrationRecord, DescribeSummarizeAndValidity) {
    const Calibration c = full();
    // A part without a worker count gets no "x" suffix, as asd shows. Limits stay out of the
    // summary altogether: render reads x3 although its limit is 2.
    EXPECT_EQ(summarize(c), "faces on gpu x2, asd on cpu, render on h264_videotoolbox x3, detect on llm x4, edit on llm x2");
    // Both sides are parsed before comparing, so key order and spacing in the output don't matter.
    // The limit's kind depends on the stage: "encoder" for render, "memory" for detect.
    EXPECT_EQ(json::parse(::vorlane::json::to_json(describe(c)).dump()),
              json::parse(R"([{"stage":"faces","backend":"gpu","workers":2,"limit":null},
                              {"stage":"asd","backend":"cpu","workers":null,"limit":null},
                              {"stage":"render","backend":"h264_videotoolbox","workers":3,"limit":{"kind":"encoder","max":2}},
                              {"stage":"detect","backend":"llm","workers":4,"limit":{"kind":"memory","max":5}},
                              {"stage":"edit","backend":"llm","workers":2,"limit":null}])"));
    // Parts that were not measured are left out rather than listed as empty, and a record with no
    // parts gets a sentence of its own.
    Calibration faces_only = record(std::nullopt, 1);
    faces_only.faces = InferenceCalibration{Provider::Cpu, std::nullopt};
    EXPECT_EQ(summarize(faces_only), "faces on cpu");
    EXPECT_EQ(summarize(record(std::nullopt, 1)), "no stage could be measured");

    EXPECT_TRUE(is_valid(c));
    Calibration old = c;
    old.schema_version = 2;
    EXPECT_FALSE(is_valid(old));
    Calibration elsewhere = c;
    // Changes just the last character, picking 'y' when it is already 'x', so the fingerprint is
    // certain to differ whatever this machine's value is.
    elsewhere.fingerprint.back() = elsewhere.fingerprint.back() == 'x' ? 'y' : 'x';
    EXPECT_FALSE(is_valid(elsewhere));
}

class CalibrationCommands : public testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        register_calibrate_commands(router_, state_);
    }
    // The wait comes first because a run still going works on the fixture's database. The active
    // calibration is global to the process, so it is reset to keep one test's result out of the
    // next.
    void TearDown() override {
        wait_idle();
        config::calibration::reset_for_testing();
        LibraryFixture::TearDown();
    }
    // The assertion ends only this helper, so after a timeout the calling test carries on with the
    // failure recorded.
    void wait_idle() {
        ASSERT_TRUE(test::eventually([&] { return !state_.calibration.running->load(); }));
    }
    // There are two layers to unwrap: the outer result says whether the read worked, the inner
    // optional whether a record exists. A failed read is reported as a test failure and then looks
    // like no record.
    std::optional<Calibration> stored() {
        auto c = store::app_setting::calibration(*state_.db);
        EXPECT_TRUE(c);
        return c ? *c : std::nullopt;
    }
    CalibrationStatus status() {
        auto s = calibration_status(*state_.db);
        EXPECT_TRUE(s);
        return s ? *s : CalibrationStatus{};
    }
    // Calls the run directly, without the router, so a test can supply its own measurers. It
    // returns while the stages may still be going, so call wait_idle() before looking at results.
    Result<void> start(cal::Measurers m, bool force = false) {
        return run_calibration(state_.handle, *state_.db, state_.calibration, force, std::move(m));
    }
    // The "calibrate://progress" events' status and phase, in order, skipping
    // the running reports.
    std::vector<std::string> closing_events() {
        std::vector<std::string> out;
        for (const auto& e : app_.sink->named("calibrate://progress")) {
            const json p = json::parse(e.payload);
            if (p["status"] != "running") out.push_back(p["status"].get<std::string>() + "/" + p["phase"].get<std::string>());
        }
        return out;
    }

    // The part is captured by value, so the measurer stays usable after this call returns. It
    // reports its own Done before returning, which lets tests check that a stage's end isn't taken
    // for the end of the run.
    template <class Part>
    static cal::Measurer<Part> gives(Part part) {
        return [part](const cal::Budget&, const cal::ProgressSink& progress, const cal::CancelProbe&)
                   -> vorlane::Result<cal::Measured<Part>> {
            progress(cal::Phase::Done, 1.0);
            return cal::Measured<Part>{part, {}};
        };
    }
    // The hook runs inside the stage, just before the error is returned, which lets a test cancel
    // or shut down in the middle of a run. An empty hook is skipped.
    template <class Part>
    static cal::Measurer<Part> fails(std::function<void()> before = {}) {
        return [before](const cal::Budget&, const cal::ProgressSink&, const cal::CancelProbe&)
                   -> vorlane::Result<cal::Measured<Part>> {
            if (before) before();
            return unexpected(Error::render("the encoder failed"));
        };
    }
    // The order is faces, asd, render, detect, edit. Neighbours of the same type have different
    // worker counts, 3 and 1 for the first pair and 2 and 1 for the last, so a swap would show up
    // in the summary.
    static cal::Measurers measuring() {
        return {gives(InferenceCalibration{Provider::Cpu, 3}), gives(InferenceCalibration{Provider::Cpu, 1}),
                gives(RenderCalibration{"libx264", 2, std::nullopt}), gives(SlotCalibration{"m.gguf", 2, std::nullopt}),
                gives(SlotCalibration{"m.gguf", 1, std::nullopt})};
    }
    // Only the first stage, faces, gets the hook, so it fires once per run.
    static cal::Measurers failing(std::function<void()> before = {}) {
        return {fails<InferenceCalibration>(before), fails<InferenceCalibration>(), fails<RenderCalibration>(),
                fails<SlotCalibration>(), fails<SlotCalibration>()};
    }
};

TEST_F(CalibrationCommands, ASuccessfulRunIsStoredActivatedAndReported) {
    EXPECT_TRUE(status().needed);
    ASSERT_TRUE(start(measuring()));
    wait_idle();
    const auto c = stored();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->attempts, 1u);
    EXPECT_FALSE(c->error);
    EXPECT_EQ(summarize(*c), "faces on cpu x3, asd on cpu x1, render on libx264 x2, detect on llm x2, edit on llm x1");
    EXPECT_EQ(config::calibration::faces(), (InferenceCalibration{Provider::Cpu, 3}));
    // Five stages each reported Done, yet a single closing event is expected.
    EXPECT_THAT(closing_events(), ::testing::ElementsAre("completed/done"));
    const CalibrationStatus s = status();
    EXPECT_FALSE(s.needed);
    EXPECT_EQ(s.stages.size(), 5u);
    EXPECT_EQ(s.measured_at, c->measured_at);
    // A finished run must give the slot back, or later jobs would be refused.
    EXPECT_FALSE(config::cancel::active());
}

TEST_F(CalibrationCommands, AFailedRunKeepsTheLastGoodPartsAndCountsAttempts) {
    ASSERT_TRUE(store::app_setting::set_calibration(*state_.db, full()));
    // Every stage fails and the user cancels during the first: the run fails.
    ASSERT_TRUE(start(failing([] { (void)config::cancel::request("calibrate"); })));
    wait_idle();
    auto c = stored();
    ASSERT_TRUE(c && c->error);
    // The stored record was at attempt 1 and this failed run adds one.
    EXPECT_EQ(c->attempts, 2u);
    EXPECT_EQ(summarize(*c), summarize(full())) << "the last good measurement stays in force";
    EXPECT_THAT(closing_events(), ::testing::ElementsAre("failed/failed"));
    const json failed = json::parse(app_.sink->named("calibrate://progress").back().payload);
    EXPECT_FALSE(failed["error"]["message"].get<std::string>().empty());
    CalibrationStatus s = status();
    EXPECT_FALSE(s.needed) << "a second failed attempt does not ask again";
    EXPECT_EQ(s.stages.size(), 5u);
    ASSERT_TRUE(s.error);

    // A forced run starts the count again; every stage failing without a
    // cancel still completes, with no part measured.
    ASSERT_TRUE(start(failing(), /*force=*/true));
    wait_idle();
    c = stored();
    ASSERT_TRUE(c);
    // Without the force flag the count would have continued from the stored 2.
    EXPECT_EQ(c->attempts, 1u);
    EXPECT_FALSE(c->error);
    EXPECT_EQ(summarize(*c), "no stage could be measured");
    // A completed run settles the matter even when it measured nothing.
    EXPECT_FALSE(status().needed);
}

TEST_F(CalibrationCommands, StatusOfInterruptedForeignAndMissingRecords) {
    Calibration interrupted = record(Interrupted{}, 1);
    ASSERT_TRUE(store::app_setting::set_calibration(*state_.db, interrupted));
    CalibrationStatus s = status();
    // One attempt that ended in an error still asks again, whereas the failed run with two
    // attempts above does not.
    EXPECT_TRUE(s.needed);
    ASSERT_TRUE(s.error && s.error->as_message());
    EXPECT_EQ(s.error->as_message()->msg.key, "error.calibration.interrupted");
    EXPECT_FALSE(s.error->as_message()->support);

    Calibration foreign = full();
    foreign.fingerprint = "v3|another machine";
    foreign.attempts = 1;
    ASSERT_TRUE(store::app_setting::set_calibration(*state_.db, foreign));
    s = status();
    EXPECT_TRUE(s.needed);
    // Nothing from a record with another fingerprint is shown, although it is still stored and has
    // all five parts.
    EXPECT_TRUE(s.stages.empty());
    EXPECT_FALSE(s.measured_at);
    EXPECT_EQ(json::parse(ok("calibration_status").dump()),
              json::parse(R"({"needed":true,"measured_at":null,"stages":[],"error":null})"));
    // Not valid here, so the next run counts from one.
    ASSERT_TRUE(start(measuring()));
    wait_idle();
    EXPECT_EQ(stored()->attempts, 1u);
}

TEST_F(CalibrationCommands, SingleFlightAndTheRunSlot) {
    // The stage captures both latches by reference, so the run has to be over before this test
    // returns.
    std::latch entered(1), release(1);
    cal::Measurers blocking = measuring();
    blocking.faces = [&](const cal::Budget&, const cal::ProgressSink&, const cal::CancelProbe&)
        -> vorlane::Result<cal::Measured<InferenceCalibration>> {
        // Tells the test that the stage is really under way, then holds it there until the second
        // call has been made.
        entered.count_down();
        release.wait();
        return cal::Measured<InferenceCalibration>{{Provider::Cpu, 1}, {}};
    };
    ASSERT_TRUE(start(blocking));
    entered.wait();
    EXPECT_TRUE(start(measuring())) << "a second call while one runs succeeds and starts nothing";
    release.count_down();
    wait_idle();
    // The second call's measurers would have given 3 workers, so 1 shows that they never ran.
    EXPECT_EQ(config::calibration::faces(), (InferenceCalibration{Provider::Cpu, 1}));

    ASSERT_TRUE(config::cancel::try_begin("job-1"));
    EXPECT_EQ(failed("run_calibration", {{"force", false}}), "Another job is already processing — wait for it to finish or cancel it first.");
    // A refused start must not leave the flag set, or the wait in TearDown would time out.
    EXPECT_FALSE(state_.calibration.running->load());
    // The slot outlives the fixture, so it is handed back here for the tests that follow.
    config::cancel::end("job-1");
}

TEST_F(CalibrationCommands, QuittingDuringARunLeavesTheGoodRecordAsItWas) {
    // This style runs the test again from the top in a fresh process instead of only forking,
    // which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One record, compared with itself: its time is in whole seconds, so a
    // second record made later may carry another time.
    const Calibration good = full();
    ASSERT_TRUE(store::app_setting::set_calibration(*state_.db, good));
    // The shutdown flag is set only in the child process, so other tests don't see it. The child
    // reports through its exit code: 0 needs an unchanged record and no closing event.
    EXPECT_EXIT(
        {
            (void)start(failing([] { config::process::GUARD().set_shutting_down(); }));
            (void)test::eventually([&] { return !state_.calibration.running->load(); });
            auto c = store::app_setting::calibration(*state_.db);
            std::exit(c && *c && **c == good && closing_events().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlane::commands::calibrate
