#pragma once
// The active-speaker model ("lr_asd.onnx"): a run of consecutive 112 x 112
// grey face crops of one face and the MFCC frames of the same stretch of
// audio (4 frames of 10 ms per crop) give one score per crop, stored as the
// model returns it.
//
// A detector belongs to the thread that built it; parallel scorers build one
// each. The model's inputs are found by name: the first whose lower-cased
// name contains "audio", and "video"; the scores are the first output whose
// name contains "speak", else the first output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "config/ort.h"
#include "domain/calibration.h"
#include "error/error.h"

namespace vorlane::pipeline::active_speaker {

namespace fs = std::filesystem;

inline constexpr const char* kModelFile = "lr_asd.onnx";
inline constexpr std::size_t kCropSide = 112;
inline constexpr std::size_t kCropBytes = kCropSide * kCropSide;  // 12,544

using Crop = std::vector<std::uint8_t>;

// What the scoring needs of an active-speaker model.
class ActiveSpeakerDetector {
public:
    virtual ~ActiveSpeakerDetector() = default;
    // One score per crop, in crop order. No crops: empty, without looking at
    // the MFCC. Error::ActiveSpeaker on bad input or a failed run; the
    // detector stays usable.
    virtual Result<std::vector<float>> detect(std::span<const Crop> crops, std::span<const float> mfcc) = 0;
};

namespace asd {

// Error::ActiveSpeaker "onnxruntime: {}".
Error map_ort(std::string_view text);

// The first of the names whose lower-cased form contains `needle`.
// Error::ActiveSpeaker "LR-ASD model has no '{needle}' input".
Result<std::string> pick_input(const std::vector<std::string>& inputs, std::string_view needle);

// Where the stage's sessions run: VORLANE_ASD_DISABLE_GPU wins, then
// VORLANE_ASD_FORCE_COREML, then the calibration's provider; without a
// calibration the model stays on the CPU (opted out).
config::ort::GpuPolicy policy_for(const std::optional<domain::calibration::InferenceCalibration>& calibration,
                                  bool disable_gpu, bool force_gpu);
// The same from the environment and the active calibration, read now.
config::ort::GpuPolicy stage_policy();

}  // namespace asd

class LrAsdDetector final : public ActiveSpeakerDetector {
public:
    // Error::ActiveSpeaker "onnxruntime: {}" (also for a missing file),
    // "LR-ASD model has no '{}' input", "LR-ASD model has no output".
    static Result<std::unique_ptr<LrAsdDetector>> build_with(const fs::path& model, std::size_t intra_threads,
                                                             config::ort::GpuPolicy policy);
    // With the stage's policy (asd::stage_policy).
    static Result<std::unique_ptr<LrAsdDetector>> with_intra_threads(const fs::path& model, std::size_t intra_threads);

    // Error::ActiveSpeaker "MFCC buffer of {} floats is not a multiple of 13",
    // "crop {i} is {n} bytes, expected 12544", "onnxruntime: {}", "LR-ASD
    // returned {} scores for {} frames".
    Result<std::vector<float>> detect(std::span<const Crop> crops, std::span<const float> mfcc) override;

    const std::string& audio_input() const { return audio_input_; }
    const std::string& video_input() const { return video_input_; }
    const std::string& output_name() const { return output_name_; }

private:
    LrAsdDetector() = default;

    std::string audio_input_;
    std::string video_input_;
    std::string output_name_;
    Ort::Session session_{nullptr};
};

}  // namespace vorlane::pipeline::active_speaker
