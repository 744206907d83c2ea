/*
 * Wraps an ONNX Runtime session that turns face crops and MFCC frames into one score per crop.
 * Building opens the session under a GPU policy, then reads the model's own input and output
 * names; a detector is handed out only once these are found. detect checks its arguments, copies
 * them into float buffers, runs the session under the stored names and checks the result before
 * returning it. Exceptions from the name queries and the run become Error values.
 */
#include "pipeline/active_speaker/asd.h"

#include "base/text.h"
#include "config/calibration.h"
#include "config/env.h"
#include "config/gpu.h"

namespace vorlane::pipeline::active_speaker {

using config::ort::GpuPolicy;

namespace asd {

Error map_ort(std::string_view text) { return Error::active_speaker("onnxruntime: " + std::string(text)); }

// Only the copy used for matching is lower-cased; the name comes back as the model spells it,
// because the session looks inputs up by exact name. The needle is not lower-cased, so it has to
// be given in lower case.
Result<std::string> pick_input(const std::vector<std::string>& inputs, std::string_view needle) {
    for (const std::string& name : inputs)
        if (text::to_lower(name).find(needle) != std::string::npos) return name;
    return unexpected(Error::active_speaker("LR-ASD model has no '" + std::string(needle) + "' input"));
}

// With both flags set the answer is Disabled. A calibration that names another provider than Gpu
// also gives Disabled, which is kept apart from OptedOut, the answer when there is no calibration
// to go by.
GpuPolicy policy_for(const std::optional<domain::calibration::InferenceCalibration>& calibration, bool disable_gpu,
                     bool force_gpu) {
    if (disable_gpu) return GpuPolicy::Disabled;
    if (force_gpu) return GpuPolicy::Auto;
    if (!calibration) return GpuPolicy::OptedOut;
    return calibration->provider == domain::calibration::Provider::Gpu ? GpuPolicy::Auto : GpuPolicy::Disabled;
}

GpuPolicy stage_policy() {
    return policy_for(config::calibration::asd(), config::gpu::truthy(config::env::ASD_DISABLE_GPU),
                      config::gpu::truthy(config::env::ASD_FORCE_COREML));
}

}  // namespace asd

Result<std::unique_ptr<LrAsdDetector>> LrAsdDetector::build_with(const fs::path& model, std::size_t intra_threads,
                                                                 GpuPolicy policy) {
    auto built = config::ort::build_session_on(model, intra_threads, policy, {});
    if (!built) return unexpected(asd::map_ort(built.error()));
    auto detector = std::unique_ptr<LrAsdDetector>(new LrAsdDetector());
    detector->session_ = std::move(built->session);
    std::vector<std::string> inputs, outputs;
    try {
        Ort::AllocatorWithDefaultOptions allocator;
        // GetInputNameAllocated returns an owning pointer that frees the name at the end of the
        // statement, so the text is copied into a std::string at once.
        for (std::size_t i = 0; i < detector->session_.GetInputCount(); ++i)
            inputs.emplace_back(detector->session_.GetInputNameAllocated(i, allocator).get());
        for (std::size_t i = 0; i < detector->session_.GetOutputCount(); ++i)
            outputs.emplace_back(detector->session_.GetOutputNameAllocated(i, allocator).get());
    } catch (const Ort::Exception& e) {
        return unexpected(asd::map_ort(e.what()));
    }
    detector->audio_input_ = TRY(asd::pick_input(inputs, "audio"));
    detector->video_input_ = TRY(asd::pick_input(inputs, "video"));
    if (outputs.empty()) return unexpected(Error::active_speaker("LR-ASD model has no output"));
    // The first output is set as the fallback before the search, which is why an empty list has to
    // be refused above.
    detector->output_name_ = outputs.front();
    for (const std::string& name : outputs)
        if (text::to_lower(name).find("speak") != std::string::npos) {
            detector->output_name_ = name;
            break;
        }
    return detector;
}

Result<std::unique_ptr<LrAsdDetector>> LrAsdDetector::with_intra_threads(const fs::path& model,
                                                                         std::size_t intra_threads) {
    return build_with(model, intra_threads, asd::stage_policy());
}

Result<std::vector<float>> LrAsdDetector::detect(std::span<const Crop> crops, std::span<const float> mfcc) {
    const std::size_t n = crops.size();
    if (n == 0) return std::vector<float>{};
    if (mfcc.size() % 13 != 0)
        return unexpected(Error::active_speaker("MFCC buffer of " + std::to_string(mfcc.size()) +
                                                " floats is not a multiple of 13"));
    std::vector<float> video;
    video.reserve(n * kCropBytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (crops[i].size() != kCropBytes)
            return unexpected(Error::active_speaker("crop " + std::to_string(i) + " is " +
                                                    std::to_string(crops[i].size()) + " bytes, expected " +
                                                    std::to_string(kCropBytes)));
        video.insert(video.end(), crops[i].begin(), crops[i].end());
    }
    // The tensors below borrow these buffers instead of copying them, so audio and video must live
    // until Run returns. mfcc is copied because CreateTensor takes a pointer to mutable data.
    std::vector<float> audio(mfcc.begin(), mfcc.end());
    // For 25 crops and 1,300 MFCC floats the shapes are {1, 25, 112, 112} and {1, 100, 13}.
    const std::int64_t video_shape[] = {1, static_cast<std::int64_t>(n), kCropSide, kCropSide};
    const std::int64_t audio_shape[] = {1, static_cast<std::int64_t>(audio.size() / 13), 13};
    try {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value inputs[] = {
            Ort::Value::CreateTensor<float>(memory, audio.data(), audio.size(), audio_shape, 3),
            Ort::Value::CreateTensor<float>(memory, video.data(), video.size(), video_shape, 4),
        };
        // Names and values are matched by position, so audio comes first in both arrays.
        const char* input_names[] = {audio_input_.c_str(), video_input_.c_str()};
        const char* output_names[] = {output_name_.c_str()};
        auto outputs = session_.Run(Ort::RunOptions{nullptr}, input_names, inputs, 2, output_names, 1);
        const Ort::Value& out = outputs.at(0);
        const auto info = out.GetTensorTypeAndShapeInfo();
        // GetTensorData<float> does not check the element type, so another type has to be refused
        // before the values are read.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            return unexpected(asd::map_ort("output '" + output_name_ + "' is not a float tensor"));
        const std::size_t count = info.GetElementCount();
        // flush pairs scores with time stamps by index, so a different count would leave crops
        // without a score or put scores at wrong times.
        if (count != n)
            return unexpected(Error::active_speaker("LR-ASD returned " + std::to_string(count) + " scores for " +
                                                    std::to_string(n) + " frames"));
        const float* values = out.GetTensorData<float>();
        // The values belong to the output tensor, which is freed on return, so they are copied
        // out.
        return std::vector<float>(values, values + count);
    } catch (const Ort::Exception& e) {
        return unexpected(asd::map_ort(e.what()));
    } catch (const std::exception& e) {
        return unexpected(asd::map_ort(e.what()));
    }
}

}  // namespace vorlane::pipeline::active_speaker
