#pragma once
// The active hardware calibration of the process, the fingerprint that tells
// whether a stored calibration belongs to this machine and build, and each
// stage's section of the active calibration. Stages combine what they get
// with their environment flags; without an active calibration (or without
// their section) they keep their built-in defaults.
//
//   if (stored.schema_version == domain::calibration::kSchemaVersion &&
//       stored.fingerprint == config::calibration::fingerprint())
//       config::calibration::set(std::move(stored));
//   if (auto faces = config::calibration::faces()) ... faces->provider ...

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "domain/calibration.h"

namespace vorlane::config::calibration {

using domain::calibration::Calibration;
using domain::calibration::InferenceCalibration;
using domain::calibration::RenderCalibration;
using domain::calibration::SlotCalibration;

// Side of the square frames given to face detection, in pixels.
inline constexpr int kFaceFrameSide = 960;

// The machine-and-build key, eleven fields joined by "|":
// v3|m1|PROFILE|linux|ARCH|Nc|960px|KV|YuNet-2023mar-dynamic|ArcFace-w600k_mbf|LR-ASD
// PROFILE is "release" for optimised builds (NDEBUG), else "debug"; ARCH the
// processor architecture of the build ("x86_64"); N the hardware threads
// this process may run on; KV "kvf16" when VORLANE_LLM_DISABLE_KV_QUANT is
// on, else "kvq8". Computed afresh on every call. Never fails.
std::string fingerprint();

// The same with the thread count and cache-mode flag given.
std::string fingerprint_for(std::uint64_t hardware_threads, bool kv_unquantised);

// One calibration and the lock around it. The process has one (the free
// functions below); tests make their own.
class ActiveCalibration {
public:
    // Makes `calibration` the active one, replacing any earlier one whole.
    // Checks neither fingerprint nor version: the callers do.
    void set(Calibration calibration);
    // Forgets the active calibration (tests only).
    void clear();

    // A copy of one section; none without an active calibration or when its
    // section is null.
    std::optional<InferenceCalibration> faces() const;
    std::optional<InferenceCalibration> asd() const;
    std::optional<RenderCalibration> render() const;
    std::optional<SlotCalibration> detect() const;
    std::optional<SlotCalibration> edit() const;

private:
    template <class Section>
    std::optional<Section> section(std::optional<Section> Calibration::*member) const;

    mutable std::shared_mutex lock_;
    std::optional<Calibration> active_;
};

// The process's active calibration (CALIBRATION): empty until the first set,
// never emptied again.
void set(Calibration calibration);
// Forgets the active calibration, so that the next test starts without one.
void reset_for_testing();
std::optional<InferenceCalibration> faces();
std::optional<InferenceCalibration> asd();
std::optional<RenderCalibration> render();
std::optional<SlotCalibration> detect();
std::optional<SlotCalibration> edit();

}  // namespace vorlane::config::calibration
