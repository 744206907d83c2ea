/*
 * Computes the derived parts of the diagnostics snapshot: platform strings fixed at compile time,
 * a stage-by-stage summary of a stored calibration, and the list of environment overrides.
 * Inference and slot sections become stages through small builders, while the render stage is
 * assembled in place; slot and render stages then pass through with_limit, which attaches a
 * ceiling if there is one. The environment is read through a lookup callback, so the same
 * filtering applies to whatever source the caller supplies.
 */
#include "domain/support.h"

#include <array>
#include <cstdlib>

#include "base/text.h"

namespace vorlane::domain::support {

std::string_view os_name() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unknown";
#endif
}

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

// On 64-bit x86 Linux this gives "linux-x86_64"; a part that is not recognised still appears, as
// in "unknown-aarch64".
std::string platform_name() {
    std::string name(os_name());
    name += '-';
    name += arch_name();
    return name;
}

namespace {

std::string limit_note(const calibration::CalibrationLimit& limit) {
    // Every kind other than "encoder" is worded as memory. Kind "encoder" with a max of 3 reads
    // "your encoder allows at most 3 at once".
    std::string what = limit.kind == "encoder" ? "your encoder" : "your memory";
    return what + " allows at most " + std::to_string(limit.max) + " at once";
}

std::string_view provider_text(calibration::Provider provider) {
    return provider == calibration::Provider::Gpu ? "gpu" : "cpu";
}

CalibrationStage inference_stage(std::string stage, std::string label,
                                 const calibration::InferenceCalibration& section) {
    return CalibrationStage{.stage = std::move(stage),
                            .label = std::move(label),
                            .backend = std::string(provider_text(section.provider)),
                            .workers = section.workers,
                            .note = std::nullopt,
                            .limit = std::nullopt};
}

CalibrationStage with_limit(CalibrationStage stage, const std::optional<std::uint64_t>& ceiling,
                            std::string kind) {
    // Without a ceiling the stage keeps its empty note and limit, so the two are filled together
    // or not at all.
    if (!ceiling) return stage;
    calibration::CalibrationLimit limit{.kind = std::move(kind), .max = *ceiling};
    // The note has to be made first, because the next line moves the limit, and its kind string,
    // into the stage.
    stage.note = limit_note(limit);
    stage.limit = std::move(limit);
    return stage;
}

CalibrationStage slot_stage(std::string stage, std::string label,
                            const calibration::SlotCalibration& section) {
    CalibrationStage out{.stage = std::move(stage),
                         .label = std::move(label),
                         .backend = "llm",
                         .workers = section.slots,
                         .note = std::nullopt,
                         .limit = std::nullopt};
    // A slot ceiling is reported as a memory limit, whichever stage it belongs to.
    return with_limit(std::move(out), section.ceiling, "memory");
}

std::string failure_text(const calibration::CalibrationFailure& failure) {
    // Tested first because std::get throws when the variant holds another alternative.
    if (std::holds_alternative<calibration::Interrupted>(failure)) return "interrupted";
    return std::get<StoredError>(failure).english();
}

// The tuning variables whose values the diagnostics show, in their order.
constexpr std::array kValuedOverrides = {
    "VORLANE_TRANSCRIBE_DISABLE_GPU", "VORLANE_FACES_DISABLE_GPU",  "VORLANE_ASD_DISABLE_GPU",
    "VORLANE_DETECT_DISABLE_GPU",     "VORLANE_EDIT_DISABLE_GPU",   "VORLANE_SCORE_DISABLE_GPU",
    "VORLANE_ENCODE_DISABLE_GPU",     "VORLANE_FACES_FORCE_COREML", "VORLANE_ASD_FORCE_COREML",
    "VORLANE_CPU_MAX_PERCENT",        "VORLANE_FACES_WORKERS",      "VORLANE_ASD_WORKERS",
    "VORLANE_DIARIZE_WORKERS",        "VORLANE_DIARIZE_THRESHOLD",  "VORLANE_SHOTS_THRESHOLD",
    "VORLANE_EDIT_WORKERS",           "VORLANE_DETECT_WORKERS",     "VORLANE_RENDER_WORKERS",
    "VORLANE_LLM_DISABLE_KV_QUANT",   "VORLANE_CUT_SNAP_MS",        "VORLANE_MUSIC_BED_DB",
};

// Listed by name only: their values may carry addresses or local paths.
constexpr std::array kNamedOverrides = {"VORLANE_ASSET_BASE_URL", "VORLANE_ORT_PROFILE"};

}  // namespace

DiagnosticsCalibration diagnostics_calibration(const std::optional<calibration::Calibration>& stored,
                                               std::string fingerprint) {
    DiagnosticsCalibration out;
    out.fingerprint = std::move(fingerprint);
    // With no stored record the result carries only the fingerprint: no time, no error and an
    // empty stage list.
    if (!stored) return out;
    out.measured_at = stored->measured_at;
    // A recorded failure does not end the summary; sections stored beside it are still listed
    // below.
    if (stored->error) out.error = failure_text(*stored->error);
    // Stages keep this fixed order, and a section the record lacks is skipped rather than shown
    // empty.
    if (stored->faces) out.stages.push_back(inference_stage("faces", "Face detection", *stored->faces));
    if (stored->asd) out.stages.push_back(inference_stage("asd", "Active speaker", *stored->asd));
    if (stored->render) {
        CalibrationStage render{.stage = "render",
                                .label = "Video export",
                                .backend = stored->render->encoder,
                                .workers = stored->render->workers,
                                .note = std::nullopt,
                                .limit = std::nullopt};
        out.stages.push_back(with_limit(std::move(render), stored->render->ceiling, "encoder"));
    }
    if (stored->detect) out.stages.push_back(slot_stage("detect", "Finding moments", *stored->detect));
    if (stored->edit) out.stages.push_back(slot_stage("edit", "Editing clips", *stored->edit));
    return out;
}

std::vector<EnvOverride> env_overrides(const EnvLookup& lookup) {
    std::vector<EnvOverride> out;
    for (const char* name : kValuedOverrides) {
        auto value = lookup(name);
        // One unset or badly encoded variable is passed over without stopping the rest.
        if (!value || !text::valid_utf8(*value)) continue;
        out.push_back(EnvOverride{.name = name, .value = std::move(value)});
    }
    for (const char* name : kNamedOverrides) {
        auto value = lookup(name);
        // The encoding test applies here too, although the value is then dropped: a variable with
        // invalid UTF-8 is not even listed by name.
        if (!value || !text::valid_utf8(*value)) continue;
        out.push_back(EnvOverride{.name = name, .value = std::nullopt});
    }
    return out;
}

std::vector<EnvOverride> env_overrides() {
    return env_overrides([](const char* name) -> std::optional<std::string> {
        // getenv returns null for an unset variable and an empty string for one set to nothing, so
        // the two stay distinct. The text is copied because later changes to the environment may
        // invalidate the pointer.
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace vorlane::domain::support
