#include "pipeline/transcribe/transcriber.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/text.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/should_stop.h"
#include "pipeline/transcribe/threads.h"
#include "pipeline/transcribe/words.h"
#include "pipeline/wav/wav.h"

namespace vorlane::pipeline::transcribe {
namespace {

using domain::transcript::Segment;
using domain::transcript::Transcript;

// whisper.cpp logs through one process-wide callback. Errors and warnings go
// to standard error with our prefix (the rest is chatter); the last error
// line of the calling thread is kept so that a failed load or run can say
// what went wrong.
thread_local std::string* t_last_error = nullptr;

void on_whisper_log(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_WARN) return;
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    std::fprintf(stderr, "whisper: %s\n", line.c_str());
    if (level == GGML_LOG_LEVEL_ERROR && t_last_error) *t_last_error = line;
}

void install_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(on_whisper_log, nullptr); });
}

// Collects the engine's error lines of this thread while it lives.
class ErrorCapture {
public:
    ErrorCapture() { t_last_error = &text_; }
    ~ErrorCapture() { t_last_error = nullptr; }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    std::string take_or(std::string fallback) {
        std::string out = text_.empty() ? std::move(fallback) : std::move(text_);
        text_.clear();
        return out;
    }

private:
    std::string text_;
};

struct ContextFree {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// The engine's way through the audio, as a share of it: the start of each
// 30 s window (its progress callback, in whole percent) and, inside a
// window, each time stamp the decoder has written (read in its logits
// filter, which changes nothing). A window can take minutes on a slow or
// busy machine; its time stamps keep the share moving meanwhile. Only a
// share larger by half a percent is passed on, so a long talk sends a few
// hundred events at most.
class EngineProgress {
public:
    EngineProgress(const events::pipeline::ProgressFn& progress, std::size_t samples)
        : progress_(progress), total_ms_(static_cast<double>(samples) * 1000.0 / kSampleRate) {}

    void window_starts(int percent) {
        std::lock_guard lock(mutex_);
        window_start_ms_ = total_ms_ * percent / 100.0;
        report(percent / 100.0);
    }

    void stamped(double ms_into_window) {
        std::lock_guard lock(mutex_);
        if (total_ms_ > 0) report((window_start_ms_ + ms_into_window) / total_ms_);
    }

private:
    void report(double share) {
        share = std::clamp(share, 0.0, 1.0);
        if (reported_ >= 0 && share < reported_ + 0.005) return;
        reported_ = share;
        if (progress_) progress_(share);
    }

    const events::pipeline::ProgressFn& progress_;
    const double total_ms_;
    std::mutex mutex_;
    double window_start_ms_ = 0;
    double reported_ = -1;
};

void on_progress(whisper_context*, whisper_state*, int percent, void* user) {
    static_cast<EngineProgress*>(user)->window_starts(percent);
}

// Time stamp tokens follow whisper_token_beg, 20 ms apart.
void on_logits(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens, int n_tokens, float*,
               void* user) {
    const whisper_token beg = whisper_token_beg(ctx);
    for (int i = n_tokens - 1; i >= 0; --i) {
        if (tokens[i].id < beg) continue;
        static_cast<EngineProgress*>(user)->stamped(static_cast<double>(tokens[i].id - beg) * 20.0);
        return;
    }
}

bool on_abort(void*) { return config::should_stop(); }

Error failure(std::string text) { return Error::transcribe(std::move(text)); }

// A model file that cannot be opened fails with the system's reason before
// the engine sees it (the engine only says that loading failed).
std::optional<std::string> unreadable(const fs::path& model) {
    std::FILE* file = std::fopen(model.c_str(), "rb");
    if (!file) return model.string() + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")";
    std::fclose(file);
    std::error_code ec;
    if (fs::is_directory(model, ec)) return model.string() + ": is a folder, not a model file";
    return std::nullopt;
}

// Whether the engine was built with a GPU back end that found a device: a
// build for the CPU alone has none, and then a request for the GPU changes
// nothing.
bool has_gpu() {
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const enum ggml_backend_dev_type type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
    }
    return false;
}

whisper_context_params context_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = !config::gpu::truthy(config::env::TRANSCRIBE_DISABLE_GPU);
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = true;
    params.dtw_aheads_preset = WHISPER_AHEADS_LARGE_V3_TURBO;
    params.dtw_mem_size = 128u * 1024 * 1024;
    return params;
}

whisper_full_params run_params(EngineProgress* progress, int threads) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.language = "auto";
    params.n_threads = threads;
    params.n_max_text_ctx = 0;
    params.translate = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = true;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.progress_callback = on_progress;
    params.progress_callback_user_data = progress;
    params.logits_filter_callback = on_logits;
    params.logits_filter_callback_user_data = progress;
    params.abort_callback = on_abort;
    params.abort_callback_user_data = nullptr;
    return params;
}

Result<std::vector<Segment>> collect_segments(whisper_context* ctx, whisper_state* state) {
    std::vector<Segment> segments;
    const int n_segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n_segments; ++i) {
        const char* raw = whisper_full_get_segment_text_from_state(state, i);
        if (!raw) return unexpected(failure("segment " + std::to_string(i) + " text: the engine has none"));
        Segment segment;
        segment.text = std::string(text::trim(text::lossy(raw)));
        const std::int64_t t0 = whisper_full_get_segment_t0_from_state(state, i);
        const std::int64_t t1 = whisper_full_get_segment_t1_from_state(state, i);
        std::vector<TokenTiming> tokens;
        const int n_tokens = whisper_full_n_tokens_from_state(state, i);
        for (int j = 0; j < n_tokens; ++j) {
            const char* token = whisper_full_get_token_text_from_state(ctx, state, i, j);
            if (!token)
                return unexpected(failure("token " + std::to_string(i) + "/" + std::to_string(j) +
                                          ": the engine has none"));
            const whisper_token_data data = whisper_full_get_token_data_from_state(state, i, j);
            tokens.push_back({token, data.t0, data.t1, data.t_dtw, data.p});
        }
        segment.start_ms = t0 * 10;
        segment.end_ms = t1 * 10;
        segment.words = words_of_segment(t0, tokens);
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace

Result<Transcript> WhisperTranscriber::transcribe(const fs::path& wav, const events::pipeline::ProgressFn& progress) {
    auto audio = wav::read_mono(wav);
    if (!audio) return unexpected(failure("failed to open WAV: " + audio.error()));
    if (audio->sample_rate != kSampleRate)
        return unexpected(failure("speech audio must be 16000 Hz, not " + std::to_string(audio->sample_rate) +
                                  " Hz: " + wav.string()));

    const std::string model = model_.string();
    if (!text::valid_utf8(model)) return unexpected(failure("model path contains invalid UTF-8"));

    if (auto reason = unreadable(model_)) return unexpected(failure("failed to load model: " + *reason));

    install_log();
    ErrorCapture engine_error;
    const whisper_context_params cparams = context_params();
    std::unique_ptr<whisper_context, ContextFree> ctx(
        whisper_init_from_file_with_params_no_state(model.c_str(), cparams));
    if (!ctx)
        return unexpected(failure("failed to load model: " + model + ": " +
                                  engine_error.take_or("not a usable whisper model")));
    // The engine's threads meet at a barrier after every step: only the cores
    // free for this process now are worth taking, and a thread that waits
    // there sleeps (see threads.h).
    const int threads = engine_threads();
    std::fprintf(stderr, "whisper: transcribing on the %s, %d thread(s), waiting %s\n",
                 cparams.use_gpu && has_gpu() ? "GPU" : "CPU", threads, wait_policy().c_str());

    std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx.get()));
    if (!state) return unexpected(failure("failed to create state: " + engine_error.take_or("no state")));

    EngineProgress engine_progress(progress, audio->samples.size());
    const whisper_full_params params = run_params(&engine_progress, threads);
    const int rc = whisper_full_with_state(ctx.get(), state.get(), params, audio->samples.data(),
                                           static_cast<int>(audio->samples.size()));
    if (rc != 0)
        return unexpected(failure("transcription failed: " +
                                  engine_error.take_or("the engine stopped with code " + std::to_string(rc))));
    // The engine ends a run quietly when the abort comes after its last step;
    // a stop request still means the work is not to be kept.
    if (config::should_stop()) return unexpected(failure("transcription failed: aborted"));

    std::vector<Segment> segments = TRY(collect_segments(ctx.get(), state.get()));
    const int lang_id = whisper_full_lang_id_from_state(state.get());
    const char* language = lang_id >= 0 ? whisper_lang_str_full(lang_id) : nullptr;

    if (progress) progress(1.0);
    return Transcript{language ? language : "unknown", collapse_repetition_loops(std::move(segments))};
}

}  // namespace vorlane::pipeline::transcribe
