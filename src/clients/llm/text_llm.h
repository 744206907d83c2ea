#pragma once
// The text-completion interface the model stages call: one system prompt, one
// user prompt, the JSON schema the answer must follow and the most output
// tokens; the answer's whole text, trimmed. Implemented by the local server's
// endpoint (clients/llama) and the hosted client (clients/openai).
//
// Implementations are immutable after construction and called from several
// threads at once. They take no cancel token: they stop on their own when the
// application shuts down or the running job is cancelled, and then fail.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace vorlane::clients::llm {

// An answer's text and whether the model stopped because it reached the
// most output tokens rather than at the answer's end.
struct Answer {
    std::string text;
    bool cut_off = false;
};

class TextLlm {
public:
    virtual ~TextLlm() = default;
    virtual Result<std::string> complete(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                         std::uint32_t max_tokens) const = 0;
    // The same with how the answer ended. A model that fails an answer cut
    // off at its limit (the hosted one) never reports cut_off here.
    virtual Result<Answer> answer(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                  std::uint32_t max_tokens) const {
        auto text = complete(system, user, schema, max_tokens);
        if (!text) return unexpected(std::move(text).error());
        return Answer{std::move(*text), false};
    }
};

using TextLlmHandle = std::shared_ptr<const TextLlm>;

}  // namespace vorlane::clients::llm
