// The inference-session builder on a generated model whose input has
// symbolic dimensions, with this platform's provider (none) and with
// stand-in GPU providers for the decision logic.

#include "config/ort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace vorlane::config::ort {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

fs::path model() { return test::generated_fixture("ort_symbolic_dims.py", "symbolic_dims.onnx"); }

// Pins height and width but not the batch size, which stays free.
const std::vector<PinnedDim> kPins{{"H", 8}, {"W", 6}};

// The "ort: " lines of a captured standard error (ONNX Runtime's own lines
// are left out).
std::vector<std::string> ort_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    // Searching backwards from position 0 matches at the start of the line alone. Session-logger
    // lines, which start with "ort[", are therefore left out too.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ort: ", 0) == 0) lines.push_back(line);
    return lines;
}

// The lines are the filtered part of err; the full text is kept for checks on logger output and
// for failure messages.
struct Outcome {
    OrtResult<BuiltSession> built;
    std::vector<std::string> lines;
    std::string err;
};

// Runs one build with standard error captured. GoogleTest allows a single capture at a time, so
// calls must not be nested, and the build has to return its failure instead of throwing past the
// point that ends the capture.
template <class Build>
Outcome capture(Build build) {
    testing::internal::CaptureStderr();
    OrtResult<BuiltSession> built = build();
    std::string err = testing::internal::GetCapturedStderr();
    return {std::move(built), ort_lines(err), err};
}

std::vector<std::int64_t> input_shape(Ort::Session& session) {
    // A dimension that is still symbolic is reported as -1.
    return session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
}

// Runs the model on a tensor of ones of the given shape; the first output
// value, or the error text.
Expected<float, std::string> run_ones(Ort::Session& session, std::vector<std::int64_t> shape) {
    std::size_t count = 1;
    for (auto d : shape) count *= static_cast<std::size_t>(d);
    std::vector<float> input(count, 1.0f);
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor uses the vector's memory without copying it, so input has to live until Run has
    // returned.
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* in_names[] = {"image"};
    const char* out_names[] = {"out"};
    try {
        auto outputs = session.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
        return outputs[0].GetTensorData<float>()[0];
    } catch (const std::exception& e) {
        // The runtime's C++ interface reports failures by throwing; they become a value here so
        // that a test can look at the text.
        return unexpected(std::string(e.what()));
    }
}

// A stand-in GPU provider that records the options it is given and behaves
// as told: registers nothing (the session then builds), refuses the
// registration, or spoils the builder so that creating the session fails.
struct FakeGpu {
    enum class Mode { Works, RefusesRegistration, SessionFails } mode = Mode::Works;
    std::vector<ProviderOptions> seen;

    GpuProvider provider() {
        // The callback keeps a pointer to this object, so the FakeGpu has to outlive the provider
        // and any context that holds it, and must not be moved.
        return GpuProvider{"FakeGPU", [this](Ort::SessionOptions& options, const ProviderOptions& o) -> OrtResult<void> {
                               // Options are recorded before the mode is looked at, so a refused
                               // call shows up in seen as well.
                               seen.push_back(o);
                               if (mode == Mode::RefusesRegistration) return unexpected(std::string("no such device"));
                               if (mode == Mode::SessionFails)
                                   options.SetOptimizedModelFilePath("/nonexistent-folder/for/optimised.onnx");
                               // Nothing is registered, so the session really runs on the CPU
                               // while the builder reports the GPU. These tests check the
                               // decision, not the hardware.
                               return {};
                           }};
    }
};

class OrtBuilder : public testing::Test {
protected:
    void SetUp() override { model(); }  // generated before any capture of standard error
    // Starts each test with profiling off, whatever the surrounding environment says, since it
    // would add lines and options to the exact lists compared below.
    test::ScopedEnv profile_{"VORLANE_ORT_PROFILE", std::nullopt};
    // A new cell for each test, because the device line is written only while the cell is empty.
    DeviceCell cell_;
};

TEST_F(OrtBuilder, PinnedDimensionsFixTheInputShape) {
    auto out = capture([&] { return build_session_on(model(), 1, GpuPolicy::Disabled, kPins); });
    ASSERT_TRUE(out.built) << out.built.error();
    EXPECT_EQ(out.built->device, Device::Cpu);
    // This platform has no GPU provider: the line names no reason for the CPU.
    EXPECT_THAT(out.lines, ElementsAre("ort: inference on CPU EP"));
    Ort::Session& session = out.built->session;
    EXPECT_THAT(input_shape(session), ElementsAre(-1, 3, 8, 6));
    EXPECT_EQ(run_ones(session, {2, 3, 8, 6}), 2.0f);
    // The 4 by 4 image is refused here because of the pins alone: the same shape runs on the
    // unpinned session below.
    auto wrong = run_ones(session, {1, 3, 4, 4});
    ASSERT_FALSE(wrong);
    EXPECT_THAT(wrong.error(), HasSubstr("dimensions"));

    auto free = build_session_on(model(), std::nullopt, GpuPolicy::Disabled, {});
    ASSERT_TRUE(free);
    EXPECT_THAT(input_shape(free->session), ElementsAre(-1, 3, -1, -1));
    EXPECT_EQ(run_ones(free->session, {1, 3, 4, 4}), 2.0f);
}

TEST_F(OrtBuilder, CpuOnlyPoliciesNameTheirReasonAndLeaveTheDeviceAlone) {
    FakeGpu gpu;
    BuildContext context{gpu.provider(), std::nullopt, &cell_};
    auto opted = capture([&] { return build_session_with(context, model(), 2, GpuPolicy::OptedOut, {}); });
    ASSERT_TRUE(opted.built);
    EXPECT_EQ(opted.built->device, Device::Cpu);
    EXPECT_THAT(opted.lines, ElementsAre("ort: inference on CPU EP (CoreML opted out for this model)"));
    // With this policy the provider is not even called, and the cell stays empty: a CPU-only model
    // must not settle the device for the others.
    EXPECT_TRUE(gpu.seen.empty());
    EXPECT_EQ(cell_.get(), std::nullopt);

    // Without a GPU provider (this platform) neither reason is told: there
    // is nothing the CPU was chosen over.
    BuildContext cpu_only{platform_gpu_provider(), std::nullopt, &cell_};
    for (const GpuPolicy policy : {GpuPolicy::OptedOut, GpuPolicy::Disabled}) {
        auto out = capture([&] { return build_session_with(cpu_only, model(), 2, policy, {}); });
        ASSERT_TRUE(out.built) << out.built.error();
        EXPECT_EQ(out.built->device, Device::Cpu);
        EXPECT_THAT(out.lines, ElementsAre("ort: inference on CPU EP"));
    }
    EXPECT_EQ(cell_.get(), std::nullopt);
}

TEST_F(OrtBuilder, AutoWithoutAGpuProviderEndsOnTheCpuAndSaysSoOnce) {
    BuildContext context{platform_gpu_provider(), std::nullopt, &cell_};
    ASSERT_FALSE(context.gpu);  // this platform has none
    auto first = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, kPins); });
    ASSERT_TRUE(first.built) << first.built.error();
    EXPECT_EQ(first.built->device, Device::Cpu);
    EXPECT_THAT(input_shape(first.built->session), ElementsAre(-1, 3, 8, 6));
    EXPECT_THAT(first.lines, ElementsAre("ort: inference on CPU EP"));
    EXPECT_EQ(cell_.get(), Device::Cpu);

    // The cell was filled by the first build, so this one has nothing left to announce.
    auto second = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, {}); });
    ASSERT_TRUE(second.built);
    EXPECT_TRUE(second.lines.empty());
}

TEST_F(OrtBuilder, AutoOnAWorkingGpuProviderUsesACachePerShape) {
    test::TempDir assets;
    FakeGpu gpu;
    BuildContext context{gpu.provider(), assets.path(), &cell_};
    // The pins are given in reverse to show that the cache folder's name does not depend on their
    // order: it is still H8_W6.
    const std::vector<PinnedDim> reversed{{"W", 6}, {"H", 8}};

    auto first = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, reversed); });
    ASSERT_TRUE(first.built) << first.built.error();
    EXPECT_EQ(first.built->device, Device::Gpu);
    EXPECT_THAT(first.lines, ElementsAre("ort: inference on GPU EP (FakeGPU)"));
    const fs::path cache = assets / "coreml-cache" / "H8_W6";
    EXPECT_TRUE(fs::is_directory(cache));
    ASSERT_EQ(gpu.seen.size(), 1u);
    // The options are an ordered list of pairs, so their order is part of this check, and the
    // cache folder is read by position further down.
    EXPECT_EQ(gpu.seen[0], (ProviderOptions{{"SpecializationStrategy", "FastPrediction"},
                                            {"ModelCacheDirectory", cache.string()}}));

    // A second build writes no device line; without pins the key is "dynamic".
    auto second = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, {}); });
    ASSERT_TRUE(second.built);
    EXPECT_EQ(second.built->device, Device::Gpu);
    EXPECT_TRUE(second.lines.empty());
    EXPECT_EQ(gpu.seen[1][1].second, (assets / "coreml-cache" / "dynamic").string());
}

TEST_F(OrtBuilder, WithoutAUsableCacheFolderTheProviderGetsNone) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so a plain file is in place before
    // the loop tries to use it as a root.
    std::ofstream(dir / "not-a-folder") << "x";
    for (const std::optional<fs::path>& root : {std::optional<fs::path>{}, std::optional(dir / "not-a-folder")}) {
        FakeGpu gpu;
        // A fresh cell for each round keeps the device found with one root from influencing the
        // next.
        DeviceCell cell;
        BuildContext context{gpu.provider(), root, &cell};
        auto built = build_session_with(context, model(), 1, GpuPolicy::Auto, kPins);
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(built->device, Device::Gpu);
        // The cache option is left out altogether instead of being passed empty, and the build
        // still ends on the GPU.
        EXPECT_EQ(gpu.seen.at(0), (ProviderOptions{{"SpecializationStrategy", "FastPrediction"}}));
    }
}

// Refusing the registration is an error for the caller, unlike a session that fails later, which
// moves to the CPU. The cell stays empty because no device was reached.
TEST_F(OrtBuilder, ARefusedRegistrationFailsWithoutCpuFallback) {
    FakeGpu gpu{FakeGpu::Mode::RefusesRegistration};
    BuildContext context{gpu.provider(), std::nullopt, &cell_};
    auto out = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, kPins); });
    ASSERT_FALSE(out.built);
    EXPECT_EQ(out.built.error(), "no such device");
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(cell_.get(), std::nullopt);
}

TEST_F(OrtBuilder, AFailedGpuSessionFallsBackToAFreshCpuBuilder) {
    FakeGpu gpu{FakeGpu::Mode::SessionFails};
    BuildContext context{gpu.provider(), std::nullopt, &cell_};
    auto out = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, kPins); });
    ASSERT_TRUE(out.built) << out.built.error();
    EXPECT_EQ(out.built->device, Device::Cpu);
    // The cell holds the device that was reached in the end, not the one tried first.
    EXPECT_EQ(cell_.get(), Device::Cpu);
    ASSERT_EQ(out.lines.size(), 2u) << out.err;
    EXPECT_THAT(out.lines[0], HasSubstr("ort: GPU EP (FakeGPU) unavailable, falling back to CPU: "));
    EXPECT_EQ(out.lines[1], "ort: inference on CPU EP");
    // The fresh builder carries the pins again, and not the spoiled option.
    EXPECT_THAT(input_shape(out.built->session), ElementsAre(-1, 3, 8, 6));
    EXPECT_EQ(run_ones(out.built->session, {1, 3, 8, 6}), 2.0f);
}

TEST_F(OrtBuilder, FailuresCarryTheRuntimeText) {
    auto missing = build_session_on("/nonexistent/model.onnx", 1, GpuPolicy::Disabled, {});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/model.onnx"));

    // The explicit length keeps the NUL inside the name. A C string would end there and pin "H"
    // instead, so the name has to be refused.
    const std::vector<PinnedDim> nul{{std::string("H\0x", 3), 1}};
    auto bad_name = build_session_on(model(), 1, GpuPolicy::Disabled, nul);
    ASSERT_FALSE(bad_name);
    EXPECT_THAT(bad_name.error(), HasSubstr("NUL"));
}

TEST_F(OrtBuilder, ProfilingLogsThroughTheSessionLogger) {
    // Declared after the fixture's guard, this one takes effect over it and is destroyed first.
    test::ScopedEnv profile("VORLANE_ORT_PROFILE", "1");
    FakeGpu gpu;
    BuildContext context{gpu.provider(), std::nullopt, &cell_};
    auto out = capture([&] { return build_session_with(context, model(), 1, GpuPolicy::Auto, kPins); });
    // Put the global level back for the tests that follow in this process.
    (*environment())->UpdateEnvWithCustomLogLevel(ORT_LOGGING_LEVEL_WARNING);
    // The checks wait until the log level is back, since a failing ASSERT leaves the test at once
    // and would skip that step.
    ASSERT_TRUE(out.built) << out.built.error();
    EXPECT_THAT(out.lines, ElementsAre("ort: pinned symbolic dims [(\"H\", 8), (\"W\", 6)]",
                                       "ort: inference on GPU EP (FakeGPU)"));
    EXPECT_THAT(out.err, HasSubstr("ort[Verbose/"));
    // Profiling adds its option behind the usual ones, which is why the last entry is checked.
    EXPECT_EQ(gpu.seen.at(0).back(), (std::pair<std::string, std::string>{"ProfileComputePlan", "1"}));
}

TEST(OrtCacheKey, SortsCleanedNamesWithTheirValues) {
    struct Case {
        std::vector<PinnedDim> pins;
        const char* key;
    } cases[] = {
        {{{"H", 960}, {"W", 960}}, "H960_W960"},
        {{{"W", 960}, {"H", 960}}, "H960_W960"},
        {{{"None", 1}}, "None1"},
        {{{"batch-size", 4}}, "batchsize4"},
        {{{"b", 2}, {"A", -1}}, "A-1_b2"},
        {{}, "dynamic"},
    };
    for (const Case& c : cases) EXPECT_EQ(cache_key(c.pins), c.key);
}

}  // namespace
}  // namespace vorlane::config::ort
