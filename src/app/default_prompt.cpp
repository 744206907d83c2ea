#include "app/default_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "embed/embedded.h"

namespace vorlane::resources::data {
std::span<const embed::File> embedded_files();
}

namespace vorlane::app {

std::string_view default_prompt(domain::PromptKind kind) {
    const std::string_view name =
        kind == domain::PromptKind::Edit ? "default-edit-prompt.txt" : "default-detect-prompt.txt";
    const embed::File* file = embed::find(resources::data::embedded_files(), name);
    if (file == nullptr) {
        // Part of the executable: a build without it is broken.
        std::fprintf(stderr, "prompts: %.*s is missing from this build\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return file->bytes;
}

}  // namespace vorlane::app
