/*
 * Finds how many parallel requests the local language model should serve on this machine.
 * calibrate first steps down a ladder of slot counts until a server starts, then keeps that one
 * session open and sends it growing numbers of simultaneous requests, each count run once as
 * warm-up and once timed. The result pairs the chosen count with a ceiling learned from failed
 * starts. detect and edit are the same run with their own label, context size and GPU switch.
 */
#include "pipeline/calibrate/llm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/llm/session.h"
#include "config/assets.h"
#include "config/current_run.h"
#include "config/gpu.h"
#include "config/model_catalogue.h"
#include "config/models.h"

namespace vorlane::pipeline::calibrate::llm {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModelFile = "Qwen3.5-9B-UD-Q4_K_XL.gguf";
constexpr const char* kSystem = "You are benchmarking throughput. Answer with the required JSON only.";
constexpr const char* kSentence = "The speaker explains the idea and then gives a concrete example. ";
// Limits the length of each answer, so that one long completion can't dominate a timed pass.
constexpr std::uint32_t kMaxTokens = 64;
// The share of the best throughput that a smaller slot count must reach to be preferred.
constexpr double kFactor = 0.88;
// Must descend and end in 1: the failure branch for 1 is what guarantees an open session after the
// loop.
constexpr std::uint64_t kLadder[] = {6, 4, 2, 1};
// Must ascend, because the sweep stops at the first count above the started slots.
constexpr std::uint64_t kSweep[] = {1, 2, 4, 6};

// Built once on first use. The request threads call this at the same time, which C++ allows for
// the initialisation of a function's static.
const nlohmann::json& schema() {
    static const nlohmann::json value = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"summary"}},
        {"properties", {{"summary", {{"type", "string"}}}}},
    };
    return value;
}

bool readable(const fs::path& path) {
    // The error_code overloads turn a path that can't be examined into false instead of an
    // exception.
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec && fs::exists(path, ec);
}

// Sends request j of `texts` on each of p scoped threads; the number answered.
std::uint64_t pass(const clients::llm::TextLlmHandle& handle, const std::vector<std::string>& texts) {
    // Counted by all request threads and read after the inner block has joined them. That join
    // also keeps texts alive for as long as the threads refer to its elements.
    std::atomic<std::uint64_t> answered{0};
    {
        std::vector<std::jthread> threads;
        threads.reserve(texts.size());
        for (const std::string& text : texts)
            threads.emplace_back(config::current_run::carried([&, &text = text] {
                if (handle->complete(kSystem, text, schema(), kMaxTokens)) answered.fetch_add(1);
            }));
    }
    return answered.load();
}

}  // namespace

std::string user_text(std::size_t j) {
    // The number makes the prompts of one pass differ from each other. For j = 0 the 14-character
    // heading plus 16 sentences of 65 characters gives 1054, the first length not under 1000.
    std::string text = "Transcript " + std::to_string(j) + ":\n";
    while (text.size() < 1000) text += kSentence;
    return text;
}

Pass measure(const clients::llm::TextLlmHandle& handle, std::uint64_t p) {
    std::vector<std::string> texts;
    for (std::uint64_t j = 0; j < p; ++j) texts.push_back(user_text(j));
    (void)pass(handle, texts);  // warm-up, untimed
    // The clock starts after the warm-up pass has been joined, so none of its requests run into
    // the timed one.
    const auto start = Clock::now();
    const std::uint64_t answered = pass(handle, texts);
    return Pass{Clock::now() - start, answered};
}

Result calibrate(std::string_view stage, std::uint32_t context, std::string_view gpu_off_flag, const Budget& budget,
                 const ProgressSink& progress, const CancelProbe& cancel) {
    const auto started = Clock::now();
    const std::string label(stage);
    // Checked before anything is loaded; both the model file and the server program must be there.
    if (!readable(config::assets::model(kModelFile)) || !readable(config::assets::bin("llama-server")))
        return unexpected(Error::llama("the local model is not on disk yet — skipping the LLM measurement"));
    const auto resolved = config::models::local(config::models::default_entry(false));
    const bool gpu_off = config::gpu::truthy(gpu_off_flag);
    progress(Phase::LoadingModel, 0.05);

    std::optional<clients::llm::LlmSession> session;
    std::optional<std::uint64_t> ceiling;
    std::uint64_t slots = 1;
    for (std::uint64_t s : kLadder) {
        if (cancel()) return unexpected(cancelled());
        auto opened = clients::llm::LlmSession::open(
            resolved, {context, static_cast<std::uint32_t>(s), gpu_off}, "calibrate");
        if (opened) {
            session.emplace(std::move(*opened));
            slots = s;
            break;
        }
        // Asked again after a failed start, so that a cancel during loading is reported as
        // cancelled and not as a model that would not start.
        if (cancel()) return unexpected(cancelled());
        if (s == 1)
            return unexpected(Error::llama("calibration could not start the model at all: " + opened.error().technical_text()));
        std::fprintf(stderr, "calibrate/%s: %llu slots would not start (%s); stepping down\n", label.c_str(),
                     static_cast<unsigned long long>(s), opened.error().technical_text().c_str());
        // If 6 and 4 fail and 2 starts, the ceiling ends at 3 and slots is 2, so the sweep tries 1
        // and 2. If the first start succeeds, the ceiling stays empty.
        ceiling = s - 1;
    }

    const clients::llm::TextLlmHandle handle = session->handle();
    std::vector<Point> points;
    std::vector<domain::calibration::Sample> samples;
    std::optional<Duration> previous;
    for (std::uint64_t p : kSweep) {
        if (p > slots) break;
        if (cancel()) return unexpected(cancelled());
        // The last point's duration is the estimate for the next. The first point has none and is
        // measured even if loading used up the budget.
        if (previous && !fits(started, *previous, budget.total)) {
            std::fprintf(stderr, "calibrate/%s: budget spent, stopping the sweep before %llu\n", label.c_str(),
                         static_cast<unsigned long long>(p));
            break;
        }
        // The divisor is the length of kSweep and has to change with it; the four points report
        // 0.2, 0.3875, 0.575 and 0.7625.
        progress(Phase::TestingSlots, 0.2 + 0.75 * static_cast<double>(points.size()) / 4.0);
        const auto point_start = Clock::now();
        const Pass timed = measure(handle, p);
        // Only answered requests count: a server that fails fast under load
        // must not look faster than one that answers.
        const double seconds = std::max(std::chrono::duration<double>(timed.elapsed).count(), 2.220446049250313e-16);
        const double throughput = static_cast<double>(timed.answered) / seconds;
        // Covers warm-up and timed pass together, unlike timed.elapsed, because the next point
        // will pay for both.
        previous = Clock::now() - point_start;
        std::fprintf(stderr, "calibrate/%s: %llu slots -> %.2f completions/s\n", label.c_str(),
                     static_cast<unsigned long long>(p), throughput);
        samples.push_back({label, "llama.cpp", p, throughput});
        points.push_back({p, throughput});
    }
    // With 0.50, 0.90 and 1.00 completions a second at 1, 2 and 4 slots, the threshold is 0.88 and
    // 2 is chosen. If no request was answered, the best is 0, pick_workers gives nothing and the
    // result falls back to 1.
    const std::uint64_t chosen = pick_workers(points, 1.0 - kFactor).value_or(1);
    progress(Phase::Done, 1.0);
    session.reset();  // the server stops before the result is handed on
    return Measured<domain::calibration::SlotCalibration>{{kModelFile, chosen, ceiling}, std::move(samples)};
}

Result detect(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel) {
    return calibrate("detect", kDetectContext, "VORLANE_DETECT_DISABLE_GPU", budget, progress, cancel);
}

Result edit(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel) {
    return calibrate("edit", kEditContext, "VORLANE_EDIT_DISABLE_GPU", budget, progress, cancel);
}

}  // namespace vorlane::pipeline::calibrate::llm
