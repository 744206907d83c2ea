#pragma once
// An in-process stand-in for the language model of the model stages: each
// request is answered by a function of its prompts, from any thread; every
// request is recorded. And a claim of the run slot whose cancel a test can
// request, released with its flag cleared.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/llm/text_llm.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "error/error.h"

namespace vorlane::test {

struct Request {
    std::string system;
    std::string user;
    nlohmann::json schema;
    std::uint32_t max_tokens = 0;
};

class FakeLlm : public clients::llm::TextLlm {
public:
    using Answer = std::function<Result<std::string>(const Request&)>;
    explicit FakeLlm(Answer answer) : answer_(std::move(answer)) {}

    Result<std::string> complete(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                 std::uint32_t max_tokens) const override {
        Request request{std::string(system), std::string(user), schema, max_tokens};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return answer_(request);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    mutable std::vector<Request> requests_;
};

inline Error rate_limited(const std::string& detail) {
    return Error::openai(OpenAiFailure::of(OpenAiFailure::Kind::RateLimited), detail);
}

// Holds the run slot for the test's life, with the creating thread working
// for that run; cancel() asks the holder to stop.
class ScopedRunSlot {
public:
    explicit ScopedRunSlot(std::string id = "model-stage-test") : id_(std::move(id)), run_(id_) {
        config::cancel::try_begin(id_);
    }
    ~ScopedRunSlot() {
        config::cancel::end(id_);
        // A new claim clears the flag; give it back at once.
        if (config::cancel::try_begin("reset")) config::cancel::end("reset");
    }
    ScopedRunSlot(const ScopedRunSlot&) = delete;
    ScopedRunSlot& operator=(const ScopedRunSlot&) = delete;
    void cancel() const { config::cancel::request(id_); }

private:
    std::string id_;
    config::current_run::Scope run_;
};

}  // namespace vorlane::test
