// Proves that the real third-party parts are wired into the build: ONNX
// Runtime runs a generated graph, whisper.cpp loads and runs a generated
// model, and the external tools start.
#include <gtest/gtest.h>

#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <array>
#include <cmath>
#include <vector>

#include "support/testkit.h"

namespace vorlane::test {
namespace {

// The graph has to compute y = 2x + 1 for each element: -1 gives -1, 0.5 gives 2 and 10 gives 21.
TEST(Dependencies, OnnxRuntimeRunsAGeneratedGraph) {
    const fs::path model = generated_fixture("onnx_affine.py", "affine.onnx");
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, model.c_str(), options);

    std::array<float, 6> input{0.f, 1.f, 2.f, -1.f, 0.5f, 10.f};
    std::array<int64_t, 2> shape{2, 3};
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor uses the input array in place, without a copy, so the array must live until Run()
    // has returned. The shape of 2 by 3 matches its six values.
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* in_names[] = {"x"};
    const char* out_names[] = {"y"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
    ASSERT_EQ(outputs.size(), 1u);
    const float* y = outputs[0].GetTensorData<float>();
    for (size_t i = 0; i < input.size(); ++i) EXPECT_FLOAT_EQ(y[i], input[i] * 2 + 1);
}

// Returns null if the model can't be loaded; otherwise the caller owns the context and frees it
// with whisper_free(). The silent log callback is global to whisper.cpp and stays set after the
// call.
whisper_context* load_quietly(const fs::path& path) {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    return whisper_init_from_file_with_params(path.c_str(), params);
}

TEST(Dependencies, WhisperRunsAGeneratedModelOnOneSecond) {
    whisper_context* ctx = load_quietly(generated_fixture("whisper_tiny.py", "tiny.bin"));
    ASSERT_NE(ctx, nullptr);
    // As many samples as the rate per second, which makes one second of audio, filled below with a
    // quiet 440 Hz tone.
    std::vector<float> samples(WHISPER_SAMPLE_RATE);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / WHISPER_SAMPLE_RATE);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 1;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.no_timestamps = true;
    // Keeps the decoding short, as the text doesn't matter here.
    params.max_tokens = 4;
    params.language = "en";
    EXPECT_EQ(whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size())), 0);
    // Zero segments are accepted: the test asks for a run without an error, not for a transcript.
    EXPECT_GE(whisper_full_n_segments(ctx), 0);
    whisper_free(ctx);
}

// Two ways to fail, a file with broken content and a path with no file; both must give null and
// not a context.
TEST(Dependencies, WhisperReportsABrokenModelFile) {
    EXPECT_EQ(load_quietly(generated_fixture("whisper_tiny.py", "broken.bin", {"broken"})), nullptr);
    TempDir dir;
    EXPECT_EQ(load_quietly(dir / "missing.bin"), nullptr);
}

TEST(Dependencies, LlamaServerStarts) {
    CommandResult r = run_command({VORLANE_LLAMA_SERVER, "--help"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Both streams are searched, so it doesn't matter which one the help is printed to.
    EXPECT_NE((r.out + r.err).find("--port"), std::string::npos);
}

TEST(Dependencies, FfmpegAndFfprobeRunOnAGeneratedClip) {
    const fs::path clip = make_media({.seconds = 2.0});
    CommandResult r = run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
                                   "-of", "csv=p=0", clip.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("video"), std::string::npos);
    EXPECT_NE(r.out.find("audio"), std::string::npos);
    // ffprobe prints the duration with decimals, so a clip of two seconds is matched by the start
    // of its number, as in 2.000000.
    EXPECT_NE(r.out.find("2.0"), std::string::npos) << r.out;
}

TEST(Dependencies, MediaGeneratorMakesSpeechRotatedAndHdrVariants) {
    CommandResult speech = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                        "csv=p=0", make_media({.seconds = 1.5, .video = false, .speech = "hello there",
                                                               .container = "wav"}).string()});
    // Compared as a whole, not searched: a single line shows that the file has no video stream or
    // second audio stream.
    EXPECT_EQ(speech.out, "audio\n");
    CommandResult rotated = run_command({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation",
                                         "-of", "csv=p=0", make_media({.seconds = 1.0, .rotation = 90}).string()});
    EXPECT_NE(rotated.out.find("90"), std::string::npos) << rotated.out;
    CommandResult hdr = run_command({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                     "stream=color_transfer,pix_fmt", "-of", "csv=p=0",
                                     make_media({.seconds = 1.0, .audio = false, .hdr = true}).string()});
    // smpte2084 is the PQ transfer curve of HDR video. It is searched for because the pixel format
    // stands on the same line.
    EXPECT_NE(hdr.out.find("smpte2084"), std::string::npos) << hdr.out;
}

}  // namespace
}  // namespace vorlane::test
