/*
 * Decides what answers a stage's prompts: a llama-server of its own, a hosted client, or one local
 * server that the job's stages share. SharedLlm::stage() starts the shared server on first use and
 * hands out its handle; hosted models, jobs without a plan and jobs whose shared start failed get
 * a session of their own. A handle does not keep a local server running, so the owning session has
 * to outlive its use.
 */
#include "clients/llm/session.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "base/text.h"
#include "clients/openai/classify.h"
#include "config/cpu.h"
#include "config/env.h"

namespace vorlane::clients::llm {

namespace {

using namespace std::chrono_literals;

// Saturates instead of wrapping. A context of 131072 with 40000 slots is 5242880000 in 64 bits and
// becomes 4294967295, where a plain cast would give a much smaller number.
std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

}  // namespace

Result<LlmSession> LlmSession::open(const ResolvedModel& model, const StageParams& params,
                                    const std::string& cache_key) {
    if (const auto* local = model.local()) {
        llama::StartOptions options{
            .model = local->model_path,
            .lib_dir = local->lib_dir,
            .pass_context = true,
            .context = clamp32(std::uint64_t(params.context) * params.slots),
            .gpu_off = params.gpu_off,
            .slots = params.slots,
            .jinja = local->no_thinking,
            // ggml's threads spin at every step: only the cores free now.
            .threads = clamp32(config::cpu::engine_threads()),
        };
        return LlmSession(Backend(TRY(llama::LlamaServer::start(options))));
    }
    // Relies on a model without a local part having a hosted one.
    const auto& hosted = *model.hosted();
    // Idle time is limited to 300 s, so a long answer may go on as long as data keeps coming.
    auto client = std::make_shared<const openai::OpenAiClient>(
        http::Agent{.connect_timeout = 30000ms, .idle_timeout = 300s}, openai::base_url(), hosted.api_key,
        hosted.model, hosted.reasoning_effort, cache_key);
    return LlmSession(Backend(std::move(client)));
}

TextLlmHandle LlmSession::handle() const {
    if (const auto* server = std::get_if<llama::LlamaServer>(&backend_)) return server->endpoint();
    return std::get<std::shared_ptr<const openai::OpenAiClient>>(backend_);
}

TextLlmHandle StageLlm::handle() const {
    if (const auto* shared = std::get_if<Shared>(&value_)) return shared->handle;
    return std::get<LlmSession>(value_).handle();
}

std::uint32_t StageLlm::max_workers(std::uint32_t cap) const {
    if (const auto* shared = std::get_if<Shared>(&value_)) {
        // A plan of 4 slots with a cap of 8 gives 4, because the other requests would only queue
        // at the server.
        const std::uint32_t n = std::min(shared->slots, cap);
        return n < 2 ? 1 : n;
    }
    const LlmSession& own = std::get<LlmSession>(value_);
    if (own.is_local()) return cap;
    const std::uint64_t hosted = config::env::openai_max_concurrency();
    return clamp32(std::min<std::uint64_t>(hosted < 2 ? 1 : hosted, cap));
}

Result<StageLlm> SharedLlm::stage(const ResolvedModel& model, const StageParams& params,
                                  const std::string& cache_key) {
    if (model.local() != nullptr && plan_ && !failed_) {
        // Held while the server starts, so a second caller waits for that server instead of
        // starting another.
        std::lock_guard lock(mutex_);
        if (!shared_) {
            // The size comes from the plan, not from this stage's params, because later stages use
            // the same server. The first caller's gpu_off holds for them too.
            auto opened = LlmSession::open(model, StageParams{plan_->context, plan_->slots, params.gpu_off}, cache_key);
            if (opened) {
                shared_.emplace(std::move(*opened));
            } else {
                std::cerr << "llm: shared server would not start (" << opened.error().technical_text()
                          << "); falling back to one server per stage\n";
                // Stays set for the life of the object, so later stages don't wait for another
                // failing start. This call goes on to open its own session below.
                failed_ = true;
            }
        }
        if (shared_) return StageLlm(StageLlm::Shared{shared_->handle(), plan_->slots});
    }
    return StageLlm(TRY(LlmSession::open(model, params, cache_key)));
}

std::uint32_t calibrated_slots(const ResolvedModel& model,
                               const std::optional<domain::calibration::SlotCalibration>& calibration,
                               std::uint32_t fallback) {
    const auto* local = model.local();
    if (local == nullptr || !calibration) return fallback;
    std::string name = local->model_path.filename().string();
    if (!text::valid_utf8(name)) name.clear();
    // Only the file name is compared, so a model moved to another folder keeps its calibration.
    if (calibration->model != name) return fallback;
    return clamp32(std::max<std::uint64_t>(calibration->slots, 1));
}

}  // namespace vorlane::clients::llm
