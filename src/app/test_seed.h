#pragma once
// Seeding for the page's end-to-end walks (registered only with
// VORLANE_TEST_COMMANDS): turns a created clip job into a finished one with
// one rendered clip, through the same stores and artifact writers the job
// pipeline uses, without running its language-model stages.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "router/command.h"  // Result

namespace vorlane::app::test_seed {

struct SeedClip {
    std::string job_id;
    std::filesystem::path preview;                     // the video's working copy (becomes its local path)
    std::optional<std::filesystem::path> peaks_wav;    // measured into "peaks.json" and "peaks.bin"
    std::optional<domain::transcript::Transcript> transcript;
    std::vector<domain::TimeRange> segments;           // the clip's kept stretches of the source
    std::optional<std::filesystem::path> output;       // the clip's rendered file
    std::optional<std::string> title;                   // the clip's title ("Seeded clip" without one)
};

// The new clip's id.
Result<std::string> seed_clip(db::Db& db, const SeedClip& seed);

}  // namespace vorlane::app::test_seed
