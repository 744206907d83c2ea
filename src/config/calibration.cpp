/*
 * Holds the process's one calibration behind a reader-writer lock and builds the text key that
 * ties a stored calibration to a machine and build. The free functions forward to a single shared
 * object, whose getters all go through section(). Nothing here compares fingerprints, so a caller
 * checks the key before set().
 */
#include "config/calibration.h"

#include <sys/utsname.h>

#include <mutex>

#include "config/cpu.h"
#include "config/env.h"
#include "config/gpu.h"

namespace vorlane::config::calibration {
namespace {

// Fixed when this source is compiled, so debug and release builds do not share a calibration.
std::string build_profile() {
#ifdef NDEBUG
    return "release";
#else
    return "debug";
#endif
}

std::string build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    utsname names{};
    if (::uname(&names) == 0) return names.machine;
    return "unknown";
#endif
}

ActiveCalibration& active() {
    static ActiveCalibration calibration;
    return calibration;
}

}  // namespace

// With 8 threads and false, a release build for x86_64 starts
// "v3|m1|release|linux|x86_64|8c|960px|kvq8|". Changing any field, even its spelling, makes stored
// calibrations stop matching.
std::string fingerprint_for(std::uint64_t hardware_threads, bool kv_unquantised) {
    return "v3|m1|" + build_profile() + "|linux|" + build_arch() + "|" + std::to_string(hardware_threads) + "c|" +
           std::to_string(kFaceFrameSide) + "px|" + (kv_unquantised ? "kvf16" : "kvq8") +
           "|YuNet-2023mar-dynamic|ArcFace-w600k_mbf|LR-ASD";
}

std::string fingerprint() {
    return fingerprint_for(cpu::available_cores(), gpu::truthy(env::LLM_DISABLE_KV_QUANT));
}

void ActiveCalibration::set(Calibration calibration) {
    std::unique_lock guard(lock_);
    active_ = std::move(calibration);
}

void ActiveCalibration::clear() {
    std::unique_lock guard(lock_);
    active_.reset();
}

// The member pointer selects the section, so the locking is written once. The copy is made before
// the guard is released, so a caller's section is unaffected by a later set(). Two getter calls
// may see different calibrations if a set() falls between them.
template <class Section>
std::optional<Section> ActiveCalibration::section(std::optional<Section> Calibration::*member) const {
    std::shared_lock guard(lock_);
    if (!active_) return std::nullopt;
    return (*active_).*member;
}

std::optional<InferenceCalibration> ActiveCalibration::faces() const { return section(&Calibration::faces); }
std::optional<InferenceCalibration> ActiveCalibration::asd() const { return section(&Calibration::asd); }
std::optional<RenderCalibration> ActiveCalibration::render() const { return section(&Calibration::render); }
std::optional<SlotCalibration> ActiveCalibration::detect() const { return section(&Calibration::detect); }
std::optional<SlotCalibration> ActiveCalibration::edit() const { return section(&Calibration::edit); }

void set(Calibration calibration) { active().set(std::move(calibration)); }
void reset_for_testing() { active().clear(); }
std::optional<InferenceCalibration> faces() { return active().faces(); }
std::optional<InferenceCalibration> asd() { return active().asd(); }
std::optional<RenderCalibration> render() { return active().render(); }
std::optional<SlotCalibration> detect() { return active().detect(); }
std::optional<SlotCalibration> edit() { return active().edit(); }

}  // namespace vorlane::config::calibration
