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

class TextLlm {
public:
    virtual ~TextLlm() = default;
    virtual Result<std::string> complete(std::string_view system, std::string_view user, const nlohmann::json& schema,
                                         std::uint32_t max_tokens) const = 0;
};

using TextLlmHandle = std::shared_ptr<const TextLlm>;

}  // namespace vorlane::clients::llm
