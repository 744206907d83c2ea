/*
 * Reads a stored provider name and turns the fields of a catalogue entry into the local or hosted
 * alternative of ResolvedModel. Only the local branch consults the assets root and the disk.
 */
#include "config/models.h"

#include <system_error>

#include "base/text.h"
#include "config/assets.h"

namespace vorlane::config::models {

Provider Provider::parse(std::string_view text) {
    std::string value(text::trim(text));
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "openai" ? OpenAi : Local;
}

ResolvedModel local_from(std::optional<std::string_view> local_file, bool no_thinking) {
    ResolvedModel::Local out;
    out.model_path = local_file ? assets::model(*local_file) : assets::root() / "models";
    // With the error_code overload a failed lookup does not throw; it leaves lib_dir empty, just
    // like an absent folder.
    std::error_code ec;
    const std::filesystem::path libs = assets::root() / "llama-libs";
    if (std::filesystem::exists(libs, ec) && !ec) out.lib_dir = libs;
    out.no_thinking = no_thinking;
    return ResolvedModel{std::move(out)};
}

ResolvedModel remote_from(std::optional<std::string_view> api_model,
                          std::optional<std::string_view> reasoning_effort, std::string api_key) {
    ResolvedModel::Hosted out;
    out.model = std::string(api_model.value_or(std::string_view()));
    // Only an absent effort becomes "low"; a given "none" is passed on unchanged.
    out.reasoning_effort = std::string(reasoning_effort.value_or("low"));
    out.api_key = std::move(api_key);
    return ResolvedModel{std::move(out)};
}

}  // namespace vorlane::config::models
