/*
 * Decodes two line-based event streams into answer text and an end signal. Both readers take the
 * payload of a "data:" line, parse it without exceptions and append text to a string owned by the
 * caller, which must outlive the reader. ChatStream reports failures through its Result, whereas
 * ResponsesStream stores them in the caller's optional and returns Finished. Its caller must
 * therefore check that optional before taking the text as complete. Lines that are neither
 * recognised nor parseable are passed over.
 */
#include "clients/sse/sse.h"

#include <nlohmann/json.hpp>

#include "clients/openai/classify.h"

namespace vorlane::clients::sse {

namespace {

using nlohmann::json;

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                          s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_left(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

std::optional<json> parse(std::string_view payload) {
    json value = json::parse(payload, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// value[a][b]... when every step is an object holding the key.
const json* at(const json& value, std::initializer_list<const char*> path) {
    const json* node = &value;
    for (const char* key : path) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

std::optional<std::string> string_at(const json& value, std::initializer_list<const char*> path) {
    const json* node = at(value, path);
    if (node == nullptr || !node->is_string()) return std::nullopt;
    return node->get<std::string>();
}

}  // namespace

std::optional<std::string_view> data_payload(std::string_view line) {
    if (!line.starts_with("data:")) return std::nullopt;
    // Removing all leading white space loses no answer text, since text arrives inside JSON
    // strings where its spaces are quoted.
    return trim_left(line.substr(5));
}

Result<Step> ChatStream::line(std::string_view line) {
    // "event:" lines only name the next payload, which this form does not use.
    const auto payload = data_payload(line);
    if (!payload) return Step::More;
    if (*payload == "[DONE]") return Step::Finished;
    const auto chunk = parse(*payload);
    if (!chunk) return Step::More;
    if (chunk->is_object() && chunk->contains("error"))
        return unexpected(Error::llama("llama-server stream error: " + (*chunk)["error"].dump()));
    const json* choices = at(*chunk, {"choices"});
    if (choices == nullptr || !choices->is_array() || choices->empty()) return Step::More;
    const json& first = (*choices)[0];
    // Text is taken before the finish reason is looked at, so a last chunk carrying both does not
    // lose its text.
    if (auto text = string_at(first, {"delta", "content"})) answer_ += *text;
    if (const json* reason = at(first, {"finish_reason"}); reason != nullptr && !reason->is_null()) {
        // A reason that is not a string still ends the answer but leaves finish_reason_ unchanged.
        // A null reason means more chunks follow.
        if (reason->is_string()) finish_reason_ = reason->get<std::string>();
        return Step::Finished;
    }
    return Step::More;
}

Step ResponsesStream::line(std::string_view line) {
    using Kind = OpenAiFailure::Kind;
    if (line.starts_with("event:")) {
        event_ = std::string(trim(line.substr(6)));
        return Step::More;
    }
    const auto payload = data_payload(line);
    if (!payload) return Step::More;
    if (*payload == "[DONE]") return Step::Finished;
    const auto value = parse(*payload);
    if (!value) return Step::More;  // the event name stays for the next payload

    // Each parsed payload uses up the event name, so a later "data:" line without its own "event:"
    // line is ignored instead of being read as the previous event. The explicit clear is needed
    // because a moved-from string has an unspecified value.
    const std::string event = std::move(event_);
    event_.clear();
    if (event == "response.output_text.delta") {
        if (auto delta = string_at(*value, {"delta"})) answer_ += *delta;
        return Step::More;
    }
    if (event == "response.completed") return Step::Finished;
    if (event == "error") {
        // The stream itself was answered with a success status, so 500 stands in for one: unless
        // the error object names a billing problem, the kind is ServerTrouble and the request can
        // be retried.
        failure_ = openai::from_error_object(*value, 500);
        return Step::Finished;
    }
    if (event == "response.failed") {
        failure_ = Error::openai(OpenAiFailure::of(Kind::Failed),
                                 string_at(*value, {"response", "error", "message"}).value_or("no detail given"));
        return Step::Finished;
    }
    if (event == "response.incomplete") {
        const auto reason = string_at(*value, {"response", "incomplete_details", "reason"});
        // Only this reason becomes Truncated, which makes complete() retry with a larger
        // allowance. Other reasons become Incomplete and are not retried.
        if (reason && *reason == "max_output_tokens")
            failure_ = Error::openai(OpenAiFailure::of(Kind::Truncated), "max_output_tokens");
        else
            failure_ = Error::openai(OpenAiFailure::of(Kind::Incomplete), reason.value_or("unknown"));
        return Step::Finished;
    }
    if (event == "response.refusal.done") {
        failure_ = Error::openai(OpenAiFailure::of(Kind::Refused),
                                 string_at(*value, {"refusal"}).value_or("no reason given"));
        return Step::Finished;
    }
    return Step::More;
}

}  // namespace vorlane::clients::sse
