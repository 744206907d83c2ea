#pragma once
// Opening the language model of a model stage. A session is a running local
// server or a hosted client; a stage asks the job's SharedLlm for its model
// and gets either its own session or a handle of the job's one shared local
// server, which detection, edit planning and judging then share.
//
//   clients::llm::SharedLlm shared(commands::pipeline::shared_llm_plan(config.editing_style));
//   StageLlm llm = TRY(shared.stage(model, {16384, count, gpu_off}, "vorlane-detect-" + job_id));
//   const unsigned workers = llm.max_workers(count);
//   TextLlmHandle text = llm.handle();   // ... up to `workers` text->complete calls at once
//
// Sessions close exactly once, when their owner drops them: a stage's own
// session at the end of the stage, the shared one with the SharedLlm at the
// end of the job. Dropping a local session stops its server.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "clients/llama/server.h"
#include "clients/llm/text_llm.h"
#include "clients/openai/client.h"
#include "config/models.h"
#include "domain/calibration.h"

namespace vorlane::clients::llm {

using config::models::ResolvedModel;

// What a stage asks for: context tokens per parallel slot, parallel slots,
// and whether the local model runs without GPU offload.
struct StageParams {
    std::uint32_t context = 0;
    std::uint32_t slots = 1;
    bool gpu_off = false;
};

// The size of a job's shared local server: tokens per slot and slots (≥ 1).
struct SharedPlan {
    std::uint32_t context = 0;
    std::uint32_t slots = 1;
    friend bool operator==(const SharedPlan&, const SharedPlan&) = default;
};

class LlmSession {
public:
    // Local: starts a server with the model, its library folder, a context of
    // params.context × params.slots, params.gpu_off and params.slots; its
    // start-up failure is returned unchanged. Hosted: a client of the base
    // URL with the key, model, effort and the cache key; never fails.
    static Result<LlmSession> open(const ResolvedModel& model, const StageParams& params, const std::string& cache_key);

    // A handle that serves requests while this session lives.
    TextLlmHandle handle() const;
    bool is_local() const { return std::holds_alternative<llama::LlamaServer>(backend_); }
    // The running server of a local session.
    const llama::LlamaServer* server() const { return std::get_if<llama::LlamaServer>(&backend_); }

private:
    using Backend = std::variant<llama::LlamaServer, std::shared_ptr<const openai::OpenAiClient>>;
    explicit LlmSession(Backend backend) : backend_(std::move(backend)) {}
    Backend backend_;
};

// The language model of one stage: a session of its own, or the job's
// shared one with the shared plan's slots.
class StageLlm {
public:
    struct Shared {
        TextLlmHandle handle;
        std::uint32_t slots = 1;
    };

    explicit StageLlm(LlmSession own) : value_(std::move(own)) {}
    explicit StageLlm(Shared shared) : value_(std::move(shared)) {}

    TextLlmHandle handle() const;
    bool is_shared() const { return std::holds_alternative<Shared>(value_); }
    const LlmSession* own() const { return std::get_if<LlmSession>(&value_); }

    // How many requests the stage may have in flight: own local, `cap` (its
    // server has that many slots); shared, the smaller of the plan's slots
    // and cap (at least 1); own hosted, the smaller of
    // VORLANE_OPENAI_MAX_CONCURRENCY (default 4, below 2 is 1) and cap.
    std::uint32_t max_workers(std::uint32_t cap) const;

private:
    std::variant<LlmSession, Shared> value_;
};

// One per clip job, on the job's thread.
class SharedLlm {
public:
    explicit SharedLlm(std::optional<SharedPlan> plan) : plan_(plan) {}

    // A local model with a plan and no earlier failure: the shared server
    // (started by the first stage that asks, sized by the plan, with the
    // caller's gpu_off); when it will not start, a line on standard error and
    // from then on every stage gets its own. Otherwise a session of the
    // stage's own with its own params.
    Result<StageLlm> stage(const ResolvedModel& model, const StageParams& params, const std::string& cache_key);

    bool failed() const { return failed_; }
    bool has_shared() const { return shared_.has_value(); }

private:
    std::optional<SharedPlan> plan_;
    std::optional<LlmSession> shared_;
    bool failed_ = false;
    std::mutex mutex_;
};

// A stage's default worker count: the calibration's slots (at least 1) when
// the model is local and the calibration was measured for the same model file
// name; else `fallback`.
std::uint32_t calibrated_slots(const ResolvedModel& model,
                               const std::optional<domain::calibration::SlotCalibration>& calibration,
                               std::uint32_t fallback);

}  // namespace vorlane::clients::llm
