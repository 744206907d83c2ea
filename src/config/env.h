#pragma once
// Environment settings. The application has no configuration file: apart from
// the settings rows of the database, everything that tunes it comes from
// optional variables whose names begin with "VORLANE_". Every variable is
// read afresh on each call; a variable that is unset or whose value is not
// valid UTF-8 counts as unset, and a value that does not parse falls back to
// the reader's default without a word on standard error.
//
// Two rules serve most variables:
//   flag   on when the value, trimmed of white space and with ASCII letters
//          lower-cased, is "1", "yes" or "true" (config::gpu::truthy);
//   count  an unsigned 64-bit decimal, trimmed, one leading "+" allowed;
//          as a worker count, 0 and 1 both mean 1.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::config::env {

// Every variable the application reads, in the order of its table. The
// support diagnostics report the first kDiagnosticCount of them when set.
inline constexpr std::array<std::string_view, 27> kVariables = {
    "VORLANE_TRANSCRIBE_DISABLE_GPU",
    "VORLANE_FACES_DISABLE_GPU",
    "VORLANE_ASD_DISABLE_GPU",
    "VORLANE_DETECT_DISABLE_GPU",
    "VORLANE_EDIT_DISABLE_GPU",
    "VORLANE_SCORE_DISABLE_GPU",
    "VORLANE_ENCODE_DISABLE_GPU",
    "VORLANE_FACES_FORCE_COREML",
    "VORLANE_ASD_FORCE_COREML",
    "VORLANE_CPU_MAX_PERCENT",
    "VORLANE_FACES_WORKERS",
    "VORLANE_ASD_WORKERS",
    "VORLANE_DIARIZE_WORKERS",
    "VORLANE_DIARIZE_THRESHOLD",
    "VORLANE_SHOTS_THRESHOLD",
    "VORLANE_EDIT_WORKERS",
    "VORLANE_DETECT_WORKERS",
    "VORLANE_RENDER_WORKERS",
    "VORLANE_LLM_DISABLE_KV_QUANT",
    "VORLANE_CUT_SNAP_MS",
    "VORLANE_MUSIC_BED_DB",
    "VORLANE_ASSET_BASE_URL",
    "VORLANE_ORT_PROFILE",
    "VORLANE_OPENAI_API_KEY",
    "VORLANE_OPENAI_BASE_URL",
    "VORLANE_OPENAI_MAX_CONCURRENCY",
    "VORLANE_API_BASE_URL",
};
inline constexpr std::size_t kDiagnosticCount = 23;

// The names of the variables, for callers that want to avoid typos.
inline constexpr std::string_view TRANSCRIBE_DISABLE_GPU = "VORLANE_TRANSCRIBE_DISABLE_GPU";
inline constexpr std::string_view FACES_DISABLE_GPU = "VORLANE_FACES_DISABLE_GPU";
inline constexpr std::string_view ASD_DISABLE_GPU = "VORLANE_ASD_DISABLE_GPU";
inline constexpr std::string_view DETECT_DISABLE_GPU = "VORLANE_DETECT_DISABLE_GPU";
inline constexpr std::string_view EDIT_DISABLE_GPU = "VORLANE_EDIT_DISABLE_GPU";
inline constexpr std::string_view SCORE_DISABLE_GPU = "VORLANE_SCORE_DISABLE_GPU";
inline constexpr std::string_view ENCODE_DISABLE_GPU = "VORLANE_ENCODE_DISABLE_GPU";
inline constexpr std::string_view FACES_FORCE_COREML = "VORLANE_FACES_FORCE_COREML";
inline constexpr std::string_view ASD_FORCE_COREML = "VORLANE_ASD_FORCE_COREML";
inline constexpr std::string_view CPU_MAX_PERCENT = "VORLANE_CPU_MAX_PERCENT";
inline constexpr std::string_view FACES_WORKERS = "VORLANE_FACES_WORKERS";
inline constexpr std::string_view ASD_WORKERS = "VORLANE_ASD_WORKERS";
inline constexpr std::string_view DIARIZE_WORKERS = "VORLANE_DIARIZE_WORKERS";
inline constexpr std::string_view DIARIZE_THRESHOLD = "VORLANE_DIARIZE_THRESHOLD";
inline constexpr std::string_view SHOTS_THRESHOLD = "VORLANE_SHOTS_THRESHOLD";
inline constexpr std::string_view EDIT_WORKERS = "VORLANE_EDIT_WORKERS";
inline constexpr std::string_view DETECT_WORKERS = "VORLANE_DETECT_WORKERS";
inline constexpr std::string_view RENDER_WORKERS = "VORLANE_RENDER_WORKERS";
inline constexpr std::string_view LLM_DISABLE_KV_QUANT = "VORLANE_LLM_DISABLE_KV_QUANT";
inline constexpr std::string_view CUT_SNAP_MS = "VORLANE_CUT_SNAP_MS";
inline constexpr std::string_view MUSIC_BED_DB = "VORLANE_MUSIC_BED_DB";
inline constexpr std::string_view ASSET_BASE_URL = "VORLANE_ASSET_BASE_URL";
inline constexpr std::string_view ORT_PROFILE = "VORLANE_ORT_PROFILE";
inline constexpr std::string_view OPENAI_API_KEY = "VORLANE_OPENAI_API_KEY";
inline constexpr std::string_view OPENAI_BASE_URL = "VORLANE_OPENAI_BASE_URL";
inline constexpr std::string_view OPENAI_MAX_CONCURRENCY = "VORLANE_OPENAI_MAX_CONCURRENCY";
inline constexpr std::string_view API_BASE_URL = "VORLANE_API_BASE_URL";

// The raw value of a variable; nothing when unset or not valid UTF-8.
std::optional<std::string> get(std::string_view name);

// The flag rule on a text: "1", "yes" or "true" once trimmed, in any ASCII case.
bool parse_flag(std::string_view text);

// The count rule on a text: trimmed, an optional "+", then only the digits
// 0-9, within 64 bits. Anything else gives nothing.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The count rule on a variable; nothing when unset or not parsing.
std::optional<std::uint64_t> count(std::string_view name);

// A worker count: the count rule, 0 and 1 both meaning 1; nothing when unset
// or not parsing, so that the caller applies its own default.
std::optional<std::uint64_t> workers(std::string_view name);

// A worker count with a fixed default.
std::uint64_t workers_or(std::string_view name, std::uint64_t fallback);

// A decimal floating-point number, trimmed; an optional sign, "inf", "nan"
// and exponents are accepted; nothing when unset or not parsing.
std::optional<double> number(std::string_view name);

// Readers of the variables whose defaults and limits are fixed.

// VORLANE_DIARIZE_THRESHOLD: finite values limited to 0.05..0.9, else 0.3.
double diarize_threshold();
// VORLANE_SHOTS_THRESHOLD: finite values limited to 0.05..0.9, else 0.3.
double shots_threshold();
// VORLANE_CUT_SNAP_MS: a signed 64-bit count, 0 allowed; negative or not
// parsing gives 300.
std::int64_t cut_snap_ms();
// VORLANE_MUSIC_BED_DB: limited to 6..40; not parsing or NaN gives 18.
double music_bed_db();
// VORLANE_OPENAI_API_KEY: trimmed; empty counts as unset.
std::optional<std::string> openai_api_key();
// VORLANE_OPENAI_BASE_URL: trimmed, every trailing "/" removed; empty counts
// as unset.
std::optional<std::string> openai_base_url();
// VORLANE_OPENAI_MAX_CONCURRENCY: a worker count, default 4.
std::uint64_t openai_max_concurrency();

}  // namespace vorlane::config::env
