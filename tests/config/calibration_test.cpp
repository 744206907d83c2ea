// The active calibration and its fingerprint.

#include "config/calibration.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.h"

namespace vorlane::config::calibration {
namespace {

using domain::calibration::Provider;

// Empty fields in the middle are kept, but one after a final separator is not: "a||b" gives three
// fields, "a|" gives one.
std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string f; std::getline(in, f, '|');) out.push_back(f);
    return out;
}

#ifdef NDEBUG
// The expected text follows NDEBUG as this test sees it, so the tested code must be built with the
// same setting.
constexpr const char* kProfile = "release";
#else
constexpr const char* kProfile = "debug";
#endif

TEST(CalibrationFingerprint, NamesMachineBuildCacheModeAndModels) {
    EXPECT_EQ(fingerprint_for(10, false), std::string("v3|m1|") + kProfile +
                                              "|linux|x86_64|10c|960px|kvq8|YuNet-2023mar-dynamic|ArcFace-w600k_mbf|LR-ASD");
    // Counting from zero, field 5 is the core count and field 7 the cache mode. Zero cores are
    // written as they are, not raised to one.
    EXPECT_EQ(fields(fingerprint_for(0, true))[5], "0c");
    EXPECT_EQ(fields(fingerprint_for(0, true))[7], "kvf16");
}

TEST(CalibrationFingerprint, FollowsTheCacheFlagOnEveryCall) {
    test::ScopedEnv unset("VORLANE_LLM_DISABLE_KV_QUANT", std::nullopt);
    const auto before = fields(fingerprint());
    ASSERT_EQ(before.size(), 11u);
    EXPECT_EQ(before[7], "kvq8");

    // Shadows the unset value above; the two are undone in reverse order. A fingerprint stored at
    // the first call would still say kvq8 below.
    test::ScopedEnv yes("VORLANE_LLM_DISABLE_KV_QUANT", "yes");
    const auto after = fields(fingerprint());
    ASSERT_EQ(after.size(), 11u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == 7) EXPECT_EQ(after[i], "kvf16");
        else EXPECT_EQ(after[i], before[i]) << i;
    }
}

TEST(CalibrationFingerprint, CountsTheThreadsThisProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // CPU 0 may lie outside the inherited set, and asking for a CPU that is not allowed could
    // fail, so the first allowed one is looked up.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Taken while the thread is narrowed to one CPU and checked only after the set is restored, so
    // a failed check cannot leave later tests on one core.
    const std::string narrowed = fingerprint();
    sched_setaffinity(0, sizeof saved, &saved);

    EXPECT_EQ(fields(narrowed)[5], "1c");
    EXPECT_EQ(fields(fingerprint())[5], std::to_string(CPU_COUNT(&saved)) + "c");
}

// One section is missing on purpose, and detect and edit share a model but differ in slots and
// ceiling, so a getter that returns the wrong section shows up.
Calibration sample_record() {
    Calibration c;
    c.fingerprint = fingerprint();
    c.faces = InferenceCalibration{Provider::Gpu, 3};
    c.asd = std::nullopt;
    c.render = RenderCalibration{"libx264", 4, 6};
    c.detect = SlotCalibration{"model-a.gguf", 2, std::nullopt};
    c.edit = SlotCalibration{"model-a.gguf", 5, 8};
    return c;
}

TEST(ActiveCalibrationTest, GettersCopyTheSectionsOfTheActiveRecord) {
    // A separate instance, so the empty state can be checked whatever the process-wide record
    // holds.
    ActiveCalibration active;
    EXPECT_EQ(active.faces(), std::nullopt);
    EXPECT_EQ(active.asd(), std::nullopt);
    EXPECT_EQ(active.render(), std::nullopt);
    EXPECT_EQ(active.detect(), std::nullopt);
    EXPECT_EQ(active.edit(), std::nullopt);

    active.set(sample_record());
    EXPECT_EQ(active.faces(), (InferenceCalibration{Provider::Gpu, 3}));
    EXPECT_EQ(active.asd(), std::nullopt);
    EXPECT_EQ(active.render(), (RenderCalibration{"libx264", 4, 6}));
    EXPECT_EQ(active.detect(), (SlotCalibration{"model-a.gguf", 2, std::nullopt}));
    EXPECT_EQ(active.edit(), (SlotCalibration{"model-a.gguf", 5, 8}));

    // A later set replaces the record whole: sections it lacks are gone.
    Calibration only_asd;
    // Only this section is filled, so a set that merged records would still return the earlier
    // faces and render.
    only_asd.asd = InferenceCalibration{Provider::Cpu, std::nullopt};
    active.set(only_asd);
    EXPECT_EQ(active.faces(), std::nullopt);
    EXPECT_EQ(active.asd(), (InferenceCalibration{Provider::Cpu, std::nullopt}));
    EXPECT_EQ(active.render(), std::nullopt);
}

TEST(ActiveCalibrationTest, TheProcessWideCalibrationServesEveryThread) {
    set(sample_record());
    std::optional<RenderCalibration> seen;
    // The record is set on the main thread and read on another, so storage kept per thread would
    // give nothing here. The join makes reading seen afterwards free of a race.
    std::thread reader([&] { seen = render(); });
    reader.join();
    EXPECT_EQ(seen, (RenderCalibration{"libx264", 4, 6}));
    EXPECT_EQ(faces()->workers, 3u);
    EXPECT_EQ(asd(), std::nullopt);
    EXPECT_EQ(detect()->slots, 2u);
    EXPECT_EQ(edit()->ceiling, 8u);
}

}  // namespace
}  // namespace vorlane::config::calibration
