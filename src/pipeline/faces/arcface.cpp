/*
 * Turns one detected face into an identity vector with an ONNX Runtime session. The factory loads
 * the model and remembers the names of its first input and first output, which later runs pass
 * back to the session. Embedding then aligns the face, scales its pixels, runs the session under a
 * lock and normalises the result. Exceptions of the runtime are turned into error results in both
 * steps.
 */
#include "pipeline/faces/arcface.h"

#include <cmath>

#include "pipeline/faces/align.h"

namespace vorlane::pipeline::faces::arcface {

namespace {

Error ort_error(std::string_view text) { return Error::faces("onnxruntime: " + std::string(text)); }

}  // namespace

Result<std::unique_ptr<ArcFaceEmbedder>> ArcFaceEmbedder::build(const fs::path& model,
                                                                std::optional<std::size_t> intra_threads) {
    const config::ort::PinnedDim pins[] = {{"None", 1}};
    auto built = config::ort::build_session_on(model, intra_threads, provider_choice(), pins);
    if (!built) return unexpected(ort_error(built.error()));
    // The constructor is private, so std::make_unique could not call it.
    auto embedder = std::unique_ptr<ArcFaceEmbedder>(new ArcFaceEmbedder());
    embedder->session_ = std::move(built->session);
    try {
        Ort::AllocatorWithDefaultOptions allocator;
        if (embedder->session_.GetInputCount() == 0) return unexpected(Error::faces("ArcFace model has no input"));
        if (embedder->session_.GetOutputCount() == 0) return unexpected(Error::faces("ArcFace model has no output"));
        // The returned name is freed at the end of the statement; assigning it to a std::string
        // keeps a copy.
        embedder->input_name_ = embedder->session_.GetInputNameAllocated(0, allocator).get();
        embedder->output_name_ = embedder->session_.GetOutputNameAllocated(0, allocator).get();
    } catch (const Ort::Exception& e) {
        return unexpected(ort_error(e.what()));
    }
    return embedder;
}

Result<std::vector<float>> ArcFaceEmbedder::embed(std::span<const std::uint8_t> frame, std::uint32_t side,
                                                  const FaceBox& box, const std::optional<Landmarks>& landmarks,
                                                  float aspect) {
    std::vector<float> input = align::aligned_rgb(frame, side, box, landmarks, aspect);
    // Maps 0..255 to -1..1: 0 gives -1, 127.5 gives 0 and 255 gives 1.
    for (float& v : input) v = (v - 127.5f) / 127.5f;
    std::vector<float> values;
    {
        std::lock_guard lock(session_lock_);
        try {
            const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            constexpr std::int64_t n = align::kAlignedSide;
            const std::int64_t shape[] = {1, 3, n, n};
            // The tensor borrows the memory of `input` without copying it, so the vector must stay
            // alive and unchanged until Run returns.
            Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4);
            const char* in_name = input_name_.c_str();
            const char* out_name = output_name_.c_str();
            auto outputs = session_.Run(Ort::RunOptions{nullptr}, &in_name, &tensor, 1, &out_name, 1);
            const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
            // Checked before the data is read, because the float pointer below would misread
            // another element type.
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return unexpected(ort_error("output " + output_name_ + " does not hold 32-bit floats"));
            const float* data = outputs.at(0).GetTensorData<float>();
            // Copied out because the buffer belongs to `outputs`, which is destroyed when the try
            // block ends.
            values.assign(data, data + info.GetElementCount());
        } catch (const Ort::Exception& e) {
            return unexpected(ort_error(e.what()));
        } catch (const std::exception& e) {
            return unexpected(ort_error(e.what()));
        }
    }
    double norm = 0;
    for (float v : values) norm += double{v} * v;
    norm = std::sqrt(norm);
    // Skips the division for a vector of almost no length. Otherwise (3, 4) has norm 5 and becomes
    // (0.6, 0.8).
    if (norm > 1e-8)
        for (float& v : values) v = static_cast<float>(v / norm);
    return values;
}

}  // namespace vorlane::pipeline::faces::arcface
