#pragma once
// A whole clip job as a user runs one, for the tests and benchmarks that run
// every stage: the generated tiny models under their production names, the
// stand-in llama-server (tests/fixtures/fake_llama_server.py) where the
// application looks for the real one, a caption font among the user's fonts,
// a forty-second talk and the job's settings on the built-in (local) model.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/active_speaker/asd.h"
#include "pipeline/diarize/speaker.h"
#include "pipeline/faces/faces.h"
#include "pipeline/transcribe/transcriber.h"
#include "support/testkit.h"

namespace vorlane::test {

inline constexpr double kTalkSeconds = 40.0;

// Forty seconds of speech (padded with silence) over a dark picture with two
// light squares drifting, 640x360 at 25 frames a second; made once and
// cached.
inline fs::path talk_video() {
    return make_media({.seconds = kTalkSeconds,
                       .width = 640,
                       .height = 360,
                       .fps = 25,
                       .speech = "Welcome back to the show. Today we talk about small habits and why they last. "
                                 "It starts with something so small that you cannot say no. Pick one thing, do it "
                                 "every day, and keep a simple record of it.",
                       .video_source = "color=c=0x202020:s=640x360:r=25:d=40,"
                                       "drawbox=x='96+24*sin(t/2)':y=110:w=120:h=120:color=0x80FFFF:t=fill,"
                                       "drawbox=x='424+24*cos(t/3)':y=110:w=120:h=120:color=0xFFFF80:t=fill"});
}

// The speaker models in `models`, and with `vision` the face and
// active-speaker models too.
inline void install_analysis_models(const fs::path& models, bool vision = true) {
    fs::create_directories(models);
    const auto put = [&](const char* script, const std::string& cached, std::vector<std::string> args,
                         const char* name) {
        fs::copy_file(generated_fixture(script, cached, std::move(args)), models / name,
                      fs::copy_options::overwrite_existing);
    };
    put("speaker_models.py", "campplus_16.onnx", {"campplus", "16"}, pipeline::diarize::kEmbeddingModel);
    put("speaker_models.py", "gender_2.onnx", {"gender", "2"}, pipeline::diarize::kGenderModel);
    if (!vision) return;
    put("face_models.py", "yunet_full.onnx", {"yunet", "full"}, pipeline::faces::kDetectorModel);
    put("face_models.py", "arcface_16.onnx", {"arcface", "16"}, pipeline::faces::kEmbedderModel);
    put("lr_asd_model.py", pipeline::active_speaker::kModelFile, {"plain"}, pipeline::active_speaker::kModelFile);
}

// Everything a job on the built-in model needs in the data folder: the
// analysis models, the scripted speech model, the built-in model's weights
// (the stand-in never reads them), the stand-in server and DejaVu Sans Bold.
inline void install_job_assets(const fs::path& data_dir) {
    const fs::path assets = data_dir / "assets";
    install_analysis_models(assets / "models");
    fs::copy_file(generated_fixture("whisper_tiny.py", "script.bin", {"script"}),
                  assets / "models" / pipeline::transcribe::kModelFile, fs::copy_options::overwrite_existing);
    std::ofstream(assets / "models" / "Qwen3.5-9B-UD-Q4_K_XL.gguf") << "GGUF";
    fs::create_directories(assets / "bin");
    const fs::path server = assets / "bin" / "llama-server";
    fs::copy_file(fixtures_dir() / "fake_llama_server.py", server, fs::copy_options::overwrite_existing);
    fs::permissions(server, fs::perms::owner_all);
    fs::create_directories(data_dir / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", data_dir / "fonts" / "DejaVuSans-Bold.ttf",
                  fs::copy_options::overwrite_existing);
}

// What the stand-in server answers (FAKE_LLAMA_ANSWERS): a score of 0.8, and
// one clip over the first four segments.
inline std::string local_model_answers() {
    using nlohmann::json;
    return json::array({json::array({"You are an expert short-form", R"({"score":0.8})"}),
                        json::array({"", R"({"clips":[{"start_seg":0,"end_seg":3,"title":"Small habits",)"
                                         R"("reason":"a clear idea"}]})"})})
        .dump();
}

// The "create_job" input for the talk: captions in DejaVu Sans, the split
// layout and the built-in model.
inline nlohmann::json talk_job_input() {
    const fs::path source = talk_video();
    const nlohmann::json config = {
        {"range", {0, kTalkSeconds}},
        {"detection", {{"genre", "talk"}, {"clip_length", {5, 60}}, {"prompt", ""}}},
        {"captions", {{"style", {{"base", {{"font", "DejaVu Sans"}, {"weight", 700}, {"color", "#ffffff"}}}}}}},
        {"layout", {{"ratio", "9:16"}, {"mode", "Split"}, {"quality", "hd"}}},
        {"editing_style", {{"enabled", false}}},
        {"model", {{"provider", "local"}, {"model", "qwen3.5-9b"}}},
    };
    return {{"source", {{"type", "file"}, {"path", source.string()}, {"file_name", "talk.mp4"},
                        {"duration_secs", kTalkSeconds}, {"has_video", true}, {"width", 640}, {"height", 360},
                        {"fps", 25.0}, {"file_size_bytes", fs::file_size(source)}}},
            {"pipeline_config", config}};
}

}  // namespace vorlane::test
