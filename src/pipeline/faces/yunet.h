#pragma once
// The YuNet face detector on ONNX Runtime. The model has one image input
// (1, 3, H, W) of BGR planes with values 0..255, and per stride head (8, 16,
// 32) a class score, an optional objectness, four box values and optionally
// ten landmark values per grid cell, cell after cell. Heads are found by the
// output names ("cls_8", "bbox_16", "kps_32", ...).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces::yunet {

namespace fs = std::filesystem;

// One stride head: the names of its outputs.
struct Head {
    std::uint32_t stride = 0;
    std::string cls;
    std::string bbox;
    std::optional<std::string> obj;
    std::optional<std::string> kps;

    bool operator==(const Head&) const = default;
};

// The values of one head's outputs, flat.
struct HeadValues {
    std::vector<float> cls;
    std::vector<float> bbox;
    std::optional<std::vector<float>> obj;
    std::optional<std::vector<float>> kps;
};

// The first output name (in model order) whose lower-cased form ends in the
// decimal number `stride` and contains one of the keywords.
std::optional<std::string> classify_heads(std::span<const std::string> outputs,
                                          std::span<const std::string_view> keywords, std::uint32_t stride);

// The heads of strides 8, 16 and 32 that have both a class and a box output.
// Error::Faces "could not map YuNet outputs to stride heads; outputs were:
// [...]" when there is none.
Result<std::vector<Head>> map_heads(std::span<const std::string> outputs);

// Whether five landmarks look like a face inside its box.
bool landmarks_plausible(const FaceBox& box, const Landmarks& points);

// The candidates of one head for a frame of side `side`, in cell order:
// cells scoring at least config.score, with finite boxes, passing the
// landmark check when it is on. Cells beyond any output's length are not
// read.
std::vector<Detection> decode_head(std::uint32_t stride, const HeadValues& values, std::uint32_t side,
                                   const FaceConfig& config);

class YuNetDetector final : public FaceDetector {
public:
    // Error::Faces "onnxruntime: {}", "YuNet model has no input", or the
    // head-mapping failure.
    static Result<std::unique_ptr<YuNetDetector>> build_with(const fs::path& model, const FaceConfig& config,
                                                             std::optional<std::size_t> intra_threads,
                                                             config::ort::GpuPolicy policy);
    // With the face stage's provider choice.
    static Result<std::unique_ptr<YuNetDetector>> with_intra_threads(const fs::path& model, const FaceConfig& config,
                                                                     std::optional<std::size_t> intra_threads);

    // Error::Faces "frame is {} bytes, expected {} for {}x{} rgb24",
    // "onnxruntime: {}". A failure leaves the detector usable.
    Result<std::vector<Detection>> detect(std::span<const std::uint8_t> frame, std::uint32_t side) override;

    const std::string& input_name() const { return input_name_; }
    const std::vector<Head>& heads() const { return heads_; }

private:
    YuNetDetector() = default;

    std::string input_name_;
    std::vector<Head> heads_;
    FaceConfig config_;
    std::mutex session_lock_;
    Ort::Session session_{nullptr};
    std::vector<float> input_;  // reused between frames
};

}  // namespace vorlane::pipeline::faces::yunet
