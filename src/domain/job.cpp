/*
 * Sorts job kinds into scopes and parses the artifacts text.
 */
#include "domain/job.h"

namespace vorlane::domain {

// RerunGetClips counts as Clips, as does every kind but Transcribe.
JobScope scope_of(JobKind kind) {
    return kind == JobKind::Transcribe ? JobScope::Transcribe : JobScope::Clips;
}

std::map<std::string, std::string> parse_artifacts(std::string_view text) {
    auto artifacts = json::read_text<std::map<std::string, std::string>>(text);
    if (!artifacts) return {};
    return std::move(*artifacts);
}

}  // namespace vorlane::domain
