#pragma once
// The ArcFace identity embedder on ONNX Runtime: one aligned 112 x 112 face
// (RGB planes scaled to -1..1) in, one vector out, returned at unit length.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces::arcface {

namespace fs = std::filesystem;

class ArcFaceEmbedder final : public FaceEmbedder {
public:
    // With the face stage's provider choice and the batch dimension "None"
    // pinned to 1. Error::Faces "onnxruntime: {}", "ArcFace model has no
    // input", "ArcFace model has no output".
    static Result<std::unique_ptr<ArcFaceEmbedder>> build(const fs::path& model,
                                                          std::optional<std::size_t> intra_threads);

    // The unit-length embedding of the face (an all-zero output stays zero).
    // `frame` is the whole side x side frame the face was found in.
    // Error::Faces "onnxruntime: {}"; the embedder stays usable.
    Result<std::vector<float>> embed(std::span<const std::uint8_t> frame, std::uint32_t side, const FaceBox& box,
                                     const std::optional<Landmarks>& landmarks, float aspect) override;

private:
    ArcFaceEmbedder() = default;

    std::string input_name_;
    std::string output_name_;
    std::mutex session_lock_;
    Ort::Session session_{nullptr};
};

}  // namespace vorlane::pipeline::faces::arcface
