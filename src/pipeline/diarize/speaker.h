#pragma once
// What diarization needs of the audio: the speech samples, a voice
// embedding per segment (CAM++ on filterbank features) and a voice gender
// per speaker (ECAPA on the raw waveform), both on ONNX Runtime's CPU
// provider. An embedder or classifier belongs to one thread at a time;
// parallel workers each build their own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "domain/diarize.h"
#include "error/error.h"
#include "pipeline/diarize/fbank.h"

namespace vorlane::pipeline::diarize {

namespace fs = std::filesystem;

inline constexpr const char* kEmbeddingModel = "campplus_sv_zh_en_16k.onnx";
inline constexpr const char* kGenderModel = "voice_gender_ecapa_16k.onnx";
inline constexpr std::size_t kMinGenderSamples = 512;

// The file's samples mixed to one channel (sum / channels), as floats in
// -1..1; the header's rate is not checked (callers pass 16 kHz speech).
// Error::Diarize "open wav {path}: {reason}", "read wav: {reason}".
Result<std::vector<float>> read_wav_16k_mono(const fs::path& path);

class SpeakerEmbedder {
public:
    virtual ~SpeakerEmbedder() = default;
    virtual Result<std::vector<float>> embed(std::span<const float> samples) = 0;
};

class GenderClassifier {
public:
    virtual ~GenderClassifier() = default;
    // Probabilities male, female.
    virtual Result<std::array<float, 2>> classify(std::span<const float> samples) = 0;
};

// One ONNX session with the names of its first input and output.
struct NamedSession {
    Ort::Session session{nullptr};
    std::string input;
    std::string output;
};

class CamPlusEmbedder final : public SpeakerEmbedder {
public:
    // Error::Diarize "onnxruntime: {}", "CAM++ model has no input" / "... no output".
    static Result<std::unique_ptr<CamPlusEmbedder>> build(const fs::path& model,
                                                          std::optional<std::size_t> intra_threads);

    // The unit-length embedding of the clip; empty (the model not run) for
    // clips under 80 samples; an all-zero output stays zero.
    Result<std::vector<float>> embed(std::span<const float> samples) override;

private:
    NamedSession named_;
    fbank::Fbank fbank_;
};

class EcapaGenderClassifier final : public GenderClassifier {
public:
    // Error::Diarize "onnxruntime: {}", "gender model has no input" / "... no output".
    static Result<std::unique_ptr<EcapaGenderClassifier>> create(const fs::path& model);

    // Softmax of the first two logits. Error::Diarize "gender: clip too short
    // ({n} samples < 512)", "gender: expected 2 logits, got {n}".
    Result<std::array<float, 2>> classify(std::span<const float> samples) override;

private:
    NamedSession named_;
};

// One gender per speaker (non-zero numbers in order of first appearance),
// judged on each speaker's five longest segments weighted by duration:
// "unknown" when no segment could be classified or the stronger mean is
// under 0.6. A segment that fails to classify only weakens the evidence;
// loading the model and a stop request ("aborted: interrupted") fail the
// call. No speakers: empty, and no model is loaded.
Result<std::vector<domain::diarize::SpeakerInfo>> classify_speaker_genders(
    const fs::path& gender_model, const std::vector<domain::diarize::SegmentSpeaker>& segments,
    std::span<const float> samples, std::uint32_t sample_rate);

// The gender of weighted mean probabilities (male, female).
domain::diarize::Gender gender_of(double male, double female);

}  // namespace vorlane::pipeline::diarize
