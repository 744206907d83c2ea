// The stage list of each job kind and configuration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/stages/stages.h"

namespace vorlane::pipeline {
namespace {

// Checks which stages a job gets and in what order, without running any of them. The ids of a list
// are joined with blanks into one line, so a missing, extra or misplaced stage shows up in a
// single string comparison. The table varies the configuration for the clip jobs, and the other
// tests cover transcription, a missing configuration and the labels.
std::string ids(const std::vector<Stage>& stages) {
    std::string out;
    for (const auto& s : stages) out += std::string(out.empty() ? "" : " ") + std::string(s.id);
    return out;
}

TEST(StageList, Table) {
    struct Case {
        std::string ratio, mode;
        bool editing;
        domain::Quality quality;
        std::string want;
    };
    // The full list, wanted only by the first row: `edit` needs editing enabled, and
    // `fetch_master` appears for FullHd but not for Hd.
    const std::string all = "source_prep extract_audio peaks transcribe diarize detect edit score shots faces "
                            "active_speaker fetch_master render cleanup";
    // The stages from `shots` to `active_speaker` drop out for the ratio `none` and for the modes
    // `Static` and `fit`. An empty mode keeps them.
    const Case cases[] = {
        {"9:16", "Fill", true, domain::Quality::FullHd, all},
        {"none", "Fill", true, domain::Quality::Hd,
         "source_prep extract_audio peaks transcribe diarize detect edit score render cleanup"},
        // Only the exact lower-case "none" turns reframing off.
        {"None", "Split", false, domain::Quality::Hd,
         "source_prep extract_audio peaks transcribe diarize detect score shots faces active_speaker render cleanup"},
        {"9:16", "Static", false, domain::Quality::Hd,
         "source_prep extract_audio peaks transcribe diarize detect score render cleanup"},
        {"9:16", "fit", false, domain::Quality::Hd,
         "source_prep extract_audio peaks transcribe diarize detect score render cleanup"},
        {"9:16", "", false, domain::Quality::Hd,
         "source_prep extract_audio peaks transcribe diarize detect score shots faces active_speaker render cleanup"},
    };
    for (const auto& c : cases) {
        domain::PipelineConfig config;
        config.layout.ratio = c.ratio;
        config.layout.mode = c.mode;
        config.layout.quality = c.quality;
        config.editing_style.enabled = c.editing;
        // A rerun must get the same stages as a first run.
        for (auto kind : {domain::JobKind::GetClips, domain::JobKind::RerunGetClips}) {
            auto stages = stages_for_job(kind, config);
            ASSERT_TRUE(stages);
            EXPECT_EQ(ids(*stages), c.want) << c.ratio << " " << c.mode;
        }
    }
}

TEST(StageList, TranscriptionAndMissingConfiguration) {
    // Transcription works without a configuration, whereas a clip job without one is an error and
    // gets no default list.
    auto t = stages_for_job(domain::JobKind::Transcribe, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(ids(*t), "fetch_media extract_audio transcribe diarize cleanup");
    auto missing = stages_for_job(domain::JobKind::RerunGetClips, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "rerun-get-clips job has no pipeline config");
}

TEST(StageList, Labels) {
    EXPECT_EQ(stage_label("render"), "Finalizing clips");
    EXPECT_EQ(stage_label("fetch_media"), "Preparing media");
    // Lookup is case-sensitive, and an unknown id comes back as its own label.
    EXPECT_EQ(stage_label("Render"), "Render");
}

}  // namespace
}  // namespace vorlane::pipeline
