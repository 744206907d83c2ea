#pragma once
// Speech transcription: one 16 kHz speech WAV file in, a word-timed
// transcript out, from whisper.cpp run in-process.
//
//   WhisperTranscriber whisper(config::assets::model(kModelFile));
//   auto transcript = TRY(whisper.transcribe(wav, progress));
//
// Every failure is an Error::Transcribe with one of the texts below.

#include <filesystem>

#include "domain/transcript.h"
#include "error/error.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::transcribe {

namespace fs = std::filesystem;

// The model file in the asset tree's "models" folder.
inline constexpr const char* kModelFile = "ggml-large-v3-turbo-q5_0.bin";

// The sample rate the engine hears; other rates would be transcribed at the
// wrong speed, so they are refused.
inline constexpr std::uint32_t kSampleRate = 16000;

// The speech-recognition interface.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // The whole recognition of one file. `progress` gets fractions 0..1 and
    // may be called from the engine's threads.
    virtual Result<domain::transcript::Transcript> transcribe(const fs::path& wav,
                                                              const events::pipeline::ProgressFn& progress) = 0;
};

// whisper.cpp on a ggml model file. Keeps nothing but the path: every call
// loads the model, creates one decoding state, runs, and releases both.
//
// Failures (texts of Error::Transcribe):
//   "failed to open WAV: {reader's text}"
//   "speech audio must be 16000 Hz, not {rate} Hz: {path}"
//   "model path contains invalid UTF-8"
//   "failed to load model: {path}: {system or engine text}"
//   "failed to create state: {engine text}"
//   "transcription failed: {engine text}" (also after a cancel request or
//       shut-down, which the abort callback reports to the engine)
//   "segment {i} text: {text}", "token {i}/{j}: {text}"
class WhisperTranscriber : public Transcriber {
public:
    explicit WhisperTranscriber(fs::path model) : model_(std::move(model)) {}

    Result<domain::transcript::Transcript> transcribe(const fs::path& wav,
                                                      const events::pipeline::ProgressFn& progress) override;

    const fs::path& model() const { return model_; }

private:
    fs::path model_;
};

}  // namespace vorlane::pipeline::transcribe
