/*
 * Works out a job's stages by filtering fixed tables, so a list keeps the order of its table and a
 * configuration can only leave stages out. Transcription jobs take their table whole; for the
 * others, layout, editing switch and quality each decide over their own stages. Labels come from
 * the same tables.
 */
#include "pipeline/stages/stages.h"

#include <array>

#include "json/record.h"
#include "pipeline/plan/layout.h"

namespace vorlane::pipeline {

namespace {

constexpr std::array<Stage, 5> kTranscribeStages = {{
    {"fetch_media", "Preparing media"},
    {"extract_audio", "Extracting audio"},
    {"transcribe", "Transcribing speech"},
    {"diarize", "Identifying speakers"},
    {"cleanup", "Cleaning up"},
}};

constexpr std::array<Stage, 14> kClipStages = {{
    {"source_prep", "Preparing source"},
    {"extract_audio", "Extracting audio"},
    {"peaks", "Extracting audio peaks"},
    {"transcribe", "Transcribing speech"},
    {"diarize", "Identifying speakers"},
    {"detect", "Detecting key moments"},
    {"edit", "Creating edit plan"},
    {"score", "Scoring virality"},
    {"shots", "Detecting scene cuts"},
    {"faces", "Detecting faces"},
    {"active_speaker", "Detecting active speaker"},
    {"fetch_master", "Preparing Full HD source"},
    {"render", "Finalizing clips"},
    {"cleanup", "Cleaning up"},
}};

}  // namespace

// Expands the mode into its preset windows and answers true at the first whose intent is not
// Center. A ratio of "none" answers false before the mode is parsed.
bool layout_follows_people(const domain::LayoutConfig& layout) {
    if (layout.ratio == "none") return false;
    namespace L = plan::layout;
    // The test output and source sizes only matter for where windows sit,
    // not for what they look at.
    for (const auto& seeded : L::preset_windows(L::parse(layout.mode), 1080, 1920, 1920, 1080))
        if (seeded.intent != L::WindowIntent::Center) return true;
    return false;
}

Result<std::vector<Stage>> stages_for_job(domain::JobKind kind, const std::optional<domain::PipelineConfig>& config) {
    // Answered before the configuration is looked at, so a transcription job may come without one.
    if (kind == domain::JobKind::Transcribe) return std::vector<Stage>(kTranscribeStages.begin(), kTranscribeStages.end());
    if (!config) return unexpected(Error::internal(std::string(json::name_of(kind)) + " job has no pipeline config"));

    const bool people = layout_follows_people(config->layout);
    const bool editing = config->editing_style.enabled;
    const bool full_hd = config->layout.quality == domain::Quality::FullHd;
    std::vector<Stage> out;
    // With centred windows only, editing off and a quality other than Full HD, 14 - 3 - 1 - 1
    // leaves 9 stages.
    for (const Stage& stage : kClipStages) {
        if (!people && (stage.id == "shots" || stage.id == "faces" || stage.id == "active_speaker")) continue;
        if (!editing && stage.id == "edit") continue;
        if (!full_hd && stage.id == "fetch_master") continue;
        out.push_back(stage);
    }
    return out;
}

// Ids found in both tables have the same label in each, so the search order makes no difference as
// long as they stay equal. An unknown id returns the caller's own view, valid only while its text
// lives.
std::string_view stage_label(std::string_view id) {
    for (const Stage& s : kClipStages)
        if (s.id == id) return s.label;
    for (const Stage& s : kTranscribeStages)
        if (s.id == id) return s.label;
    return id;
}

}  // namespace vorlane::pipeline
