// The active-speaker model wrapper on generated stand-ins of "lr_asd.onnx"
// (tests/fixtures/lr_asd_model.py): whose score is crop mean plus the mean
// of its four MFCC frames, so crop order and audio alignment show.

#include <gtest/gtest.h>

#include "pipeline/active_speaker/asd.h"
#include "support/testkit.h"

namespace vorlane::pipeline::active_speaker {
namespace {

using config::ort::GpuPolicy;

// Runs the detector on small generated ONNX graphs whose scores can be added up by hand, then
// checks how it picks tensors by name and how the GPU policy is chosen. Each variant string
// selects a graph with one property to test, such as odd input names or too few scores. Failures
// are compared by the start of their text, because what follows an onnxruntime prefix comes from
// that library. The policy tests need no model, only calibrations, flags and environment
// variables.
fs::path model(const std::string& variant = "plain") {
    return test::generated_fixture("lr_asd_model.py", kModelFile, {variant});
}

// Also accepts a success, so it can be streamed into any assertion message without reading an
// error that is not there.
std::string failure(const Result<std::vector<float>>& r) { return r ? "(success)" : r.error().technical_text(); }

TEST(AsdModel, ScoresFollowCropOrderAndAudio) {
    auto detector = LrAsdDetector::build_with(model(), 1, GpuPolicy::OptedOut);
    ASSERT_TRUE(detector) << detector.error().technical_text();
    EXPECT_EQ((*detector)->audio_input(), "audioFeature");
    EXPECT_EQ((*detector)->video_input(), "videoFeature");
    EXPECT_EQ((*detector)->output_name(), "speakingScore");  // not the first output

    // Each crop is filled with one value, so its mean is that value and a swapped order would show
    // in the scores.
    const std::vector<Crop> crops{Crop(kCropBytes, 10), Crop(kCropBytes, 20), Crop(kCropBytes, 30)};
    std::vector<float> mfcc;
    // Four MFCC frames belong to one crop: frames 0 .. 3 hold 1, 4 .. 7 hold 2 and 8 .. 11 hold 3.
    // The second score is therefore 20 + 2 = 22.
    for (int frame = 0; frame < 12; ++frame) mfcc.insert(mfcc.end(), 13, static_cast<float>(frame / 4 + 1));
    auto scores = (*detector)->detect(crops, mfcc);
    ASSERT_TRUE(scores) << failure(scores);
    EXPECT_EQ(*scores, (std::vector<float>{11.0f, 22.0f, 33.0f}));
}

TEST(AsdModel, Failures) {
    auto detector = LrAsdDetector::build_with(model(), 1, GpuPolicy::OptedOut);
    ASSERT_TRUE(detector);
    // No crops: nothing is looked at, not even the MFCC length.
    auto none = (*detector)->detect({}, std::vector<float>(40));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    std::vector<Crop> four(4, Crop(kCropBytes, 1));
    // Only the last crop is one byte short, so the error has to name index 3, and the crops before
    // it have to pass.
    four[3].resize(kCropBytes - 1);
    auto onescore = LrAsdDetector::build_with(model("onescore"), 1, GpuPolicy::OptedOut);
    ASSERT_TRUE(onescore);
    const std::vector<Crop> two(2, Crop(kCropBytes, 1));
    // The calls run while this array is built; the loop below only looks at their results. Apart
    // from the first case, each MFCC length is a multiple of 13, so the error comes from a later
    // step. In the last one, a single MFCC frame for two crops passes the length check and fails
    // in the graph.
    const struct {
        Result<std::vector<float>> got;
        std::string text;
    } cases[] = {
        {(*detector)->detect(std::vector<Crop>(1, Crop(kCropBytes)), std::vector<float>(40)),
         "MFCC buffer of 40 floats is not a multiple of 13"},
        {(*detector)->detect(four, std::vector<float>(16 * 13)), "crop 3 is 12543 bytes, expected 12544"},
        {(*onescore)->detect(two, std::vector<float>(8 * 13)), "LR-ASD returned 1 scores for 2 frames"},
        {(*detector)->detect(two, std::vector<float>(13)), "onnxruntime: "},  // the graph cannot reshape
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.text;
        EXPECT_EQ(c.got.error().kind(), Error::Kind::ActiveSpeaker);
        EXPECT_EQ(c.got.error().technical_text().rfind("active-speaker error: " + c.text, 0), 0u) << failure(c.got);
    }
    // A failed call leaves the detector usable.
    EXPECT_TRUE((*detector)->detect(two, std::vector<float>(8 * 13)));
}

TEST(AsdModel, InputsAndOutputsByName) {
    // The input names are in capitals, so they are found only if case is ignored.
    auto caps = LrAsdDetector::build_with(model("caps"), 1, GpuPolicy::OptedOut);
    ASSERT_TRUE(caps) << caps.error().technical_text();
    EXPECT_EQ((*caps)->audio_input(), "AUDIO_IN");
    EXPECT_EQ((*caps)->video_input(), "VIDEO_IN");
    EXPECT_EQ((*caps)->output_name(), "logits");  // the only output

    const std::pair<fs::path, std::string> failures[] = {
        {model("novideo"), "LR-ASD model has no 'video' input"},
        {model().parent_path() / "missing" / kModelFile, "onnxruntime: "},
    };
    for (const auto& [path, text] : failures) {
        auto built = LrAsdDetector::build_with(path, 1, GpuPolicy::OptedOut);
        ASSERT_FALSE(built) << path;
        EXPECT_EQ(built.error().technical_text().rfind("active-speaker error: " + text, 0), 0u)
            << built.error().technical_text();
    }
    // The first name that contains the word wins, whatever its case, even though a later one
    // matches exactly.
    EXPECT_EQ(asd::pick_input({"x", "Audio_Stream", "audio"}, "audio").value(), "Audio_Stream");
}

TEST(AsdModel, ProviderChoice) {
    using domain::calibration::InferenceCalibration;
    using domain::calibration::Provider;
    const std::optional<InferenceCalibration> none, cpu = InferenceCalibration{Provider::Cpu, 2},
                                                     gpu = InferenceCalibration{Provider::Gpu, 2};
    // The order of precedence is disable, then force, then the calibration. Force gives Auto even
    // over a CPU calibration. Without flags, a GPU calibration gives Auto, a CPU one Disabled, and
    // none at all OptedOut.
    const struct {
        std::optional<InferenceCalibration> calibration;
        bool disable, force;
        GpuPolicy want;
    } cases[] = {
        {none, true, false, GpuPolicy::Disabled}, {none, true, true, GpuPolicy::Disabled},
        {none, false, true, GpuPolicy::Auto},     {none, false, false, GpuPolicy::OptedOut},
        {gpu, true, false, GpuPolicy::Disabled},  {cpu, false, true, GpuPolicy::Auto},
        {cpu, false, false, GpuPolicy::Disabled}, {gpu, false, false, GpuPolicy::Auto},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asd::policy_for(c.calibration, c.disable, c.force), c.want) << c.disable << c.force;

    // nullopt unsets the variables, so values from the caller's environment cannot decide the
    // result.
    test::ScopedEnv off("VORLANE_ASD_DISABLE_GPU", std::nullopt), force("VORLANE_ASD_FORCE_COREML", std::nullopt);
    EXPECT_EQ(asd::stage_policy(), GpuPolicy::OptedOut);
    // These nest inside the two above and are destroyed first, so the variables are restored in
    // the right order. With both set, disable wins, as in the table.
    test::ScopedEnv both_off("VORLANE_ASD_DISABLE_GPU", "1"), both_force("VORLANE_ASD_FORCE_COREML", "yes");
    EXPECT_EQ(asd::stage_policy(), GpuPolicy::Disabled);
}

}  // namespace
}  // namespace vorlane::pipeline::active_speaker
