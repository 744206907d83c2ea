#pragma once
// The "peaks" stage of clip jobs and the waveform the page draws from its
// file. The stage writes "peaks.json" first and "peaks.bin" last, each under
// a temporary name renamed into place: the stage runner skips the stage when
// "peaks.bin" exists, so a crash at any point leaves either no "peaks.bin"
// (the stage runs again) or both files complete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "domain/peaks.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::peaks {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kWindowMs = 20;

// Measures `wav` ("{id}.peaks.wav") and writes the video's "peaks.json"
// and "peaks.bin". Error::Peaks "peaks audio not found: {path}" when the
// file cannot be examined; any failure leaves both files as they were.
Result<void> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress,
                 std::string_view video_id, const fs::path& wav);

// The same with a plain progress callback.
Result<void> run_with(const events::pipeline::ProgressFn& progress, std::string_view video_id,
                      const fs::path& wav);

// The command "get_waveform": the peaks of [start, end) (default the whole
// envelope, both clamped to it) reduced to at most `width` values.
// Error::NotFound "no waveform artifact for video: {id}" without "peaks.bin".
Result<domain::peaks::Waveform> get_waveform(std::string_view video_id, std::uint32_t width,
                                             std::optional<std::int64_t> start_ms,
                                             std::optional<std::int64_t> end_ms);

}  // namespace vorlane::pipeline::peaks
