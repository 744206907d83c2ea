#pragma once
// The language-model provider of a model choice, and the resolution of a
// catalogue entry into what a language-model stage runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorlane::config::models {

// Which kind of language model a model choice names: the llama.cpp server run
// by the application, or the hosted Responses API.
class Provider {
public:
    enum Value : std::uint8_t { Local, OpenAi };

    constexpr Provider(Value value = Local) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // OpenAi when the text, trimmed and with ASCII letters lower-cased, is
    // exactly "openai"; Local for everything else, the empty text included.
    static Provider parse(std::string_view text);

private:
    Value value_;
};

// What a language-model stage runs.
struct ResolvedModel {
    struct Local {
        std::filesystem::path model_path;
        std::optional<std::filesystem::path> lib_dir;  // the server's shared libraries
        bool no_thinking = false;                      // start with thinking mode off
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct Hosted {
        std::string model;  // sent to the hosted API
        std::string reasoning_effort;
        std::string api_key;
        friend bool operator==(const Hosted&, const Hosted&) = default;
    };

    std::variant<Local, Hosted> value;

    const Local* local() const { return std::get_if<Local>(&value); }
    const Hosted* hosted() const { return std::get_if<Hosted>(&value); }
};

// The local model of a catalogue entry: model_path is the assets' "models"
// folder joined with the entry's file name (the folder itself without one),
// lib_dir the assets' "llama-libs" folder when it exists. Does not check that
// the model file exists. Requires the assets root to be set.
ResolvedModel local_from(std::optional<std::string_view> local_file, bool no_thinking);

// The hosted model of a catalogue entry: its api_model (empty when none),
// its reasoning effort ("low" when none) and the given key, unchecked.
ResolvedModel remote_from(std::optional<std::string_view> api_model,
                          std::optional<std::string_view> reasoning_effort, std::string api_key);

// The same, reading the fields `local_file`, `no_thinking`, `api_model` and
// `reasoning_effort` of a language-model catalogue entry.
template <class Entry>
ResolvedModel local(const Entry& entry) {
    std::optional<std::string_view> file;
    if (entry.local_file) file = std::string_view(*entry.local_file);
    return local_from(file, entry.no_thinking);
}

template <class Entry>
ResolvedModel remote(const Entry& entry, std::string api_key) {
    std::optional<std::string_view> model, effort;
    if (entry.api_model) model = std::string_view(*entry.api_model);
    if (entry.reasoning_effort) effort = std::string_view(*entry.reasoning_effort);
    return remote_from(model, effort, std::move(api_key));
}

}  // namespace vorlane::config::models
