#pragma once
// The settings of one edit-planning run.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::pipeline::edit {

struct EditConfig {
    std::string prompt;                  // the job's stored head; blank means the built-in one
    std::string music = "None";          // "auto" (any case) lets the model pick a song
    std::vector<std::string> music_pool; // songs the user allowed (ids); empty: all
    std::vector<std::string> broll_pool; // footage and images the user allowed (ids); empty: all
    std::string color_effect = "original";
    std::uint32_t min_secs = 15;  // shortest total of kept content
    std::uint32_t max_secs = 60;  // longest total of kept content
    std::uint32_t context_tokens = 8192;
    std::uint32_t max_output_tokens = 600;
    float dedup_overlap = 0.5f;
    bool broll = false;
    bool color_effect_auto = false;
    bool sfx = false;
};

// "auto" in any letter case, exactly four characters.
bool music_is_auto(const EditConfig& config);

}  // namespace vorlane::pipeline::edit
