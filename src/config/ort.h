#pragma once
// The one builder of inference sessions. It fixes the session options used
// everywhere (all graph optimisations, the caller's intra-op threads, pinned
// symbolic dimensions, profiling logs under VORLANE_ORT_PROFILE), decides
// per call between the platform's GPU execution provider and the CPU, falls
// back to the CPU when a GPU session cannot be built, and remembers the
// device of the first GPU-allowed session of the process.
//
// This platform has no GPU execution provider: GPU-allowed sessions run on
// the CPU provider. The decision logic stays in one place and takes the
// provider as a parameter (build_session_with), so that it is exercised with
// a stand-in provider.
//
//   auto built = config::ort::build_session_on(model, threads, GpuPolicy::Auto, {{"H", 960}, {"W", 960}});
//   if (!built) return unexpected(Error::faces(built.error()));
//   Ort::Session session = std::move(built->session);

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "base/result.h"

namespace vorlane::config::ort {

// What the caller allows for one session.
enum class GpuPolicy : std::uint8_t {
    Auto,      // try the GPU provider, fall back to the CPU
    OptedOut,  // CPU only: the model does not suit the GPU provider
    Disabled,  // CPU only: an environment flag or the calibration switched the GPU off
};

// Where a built session runs.
enum class Device : std::uint8_t { Gpu, Cpu };

// A symbolic input dimension of the model fixed to a value.
using PinnedDim = std::pair<std::string, std::int64_t>;

// Options handed to an execution provider, in order.
using ProviderOptions = std::vector<std::pair<std::string, std::string>>;

// Failures carry ONNX Runtime's text; callers wrap it into their stage's error.
template <class T>
using OrtResult = Expected<T, std::string>;

struct BuiltSession {
    Ort::Session session;
    Device device;
};

// A GPU execution provider: its name for the log lines and how to register it
// on a session builder with the given options.
struct GpuProvider {
    std::string name;
    std::function<OrtResult<void>(Ort::SessionOptions&, const ProviderOptions&)> append;
};

// A write-once device: empty until the first set, then fixed.
class DeviceCell {
public:
    std::optional<Device> get() const;
    // Stores `device` when the cell is empty; true for the one call that did.
    bool set_if_empty(Device device);

private:
    std::atomic<int> value_{-1};
};

// What the session build depends on besides its arguments.
struct BuildContext {
    std::optional<GpuProvider> gpu;                // none: GPU-allowed sessions run on the CPU
    std::optional<std::filesystem::path> assets_root;  // where "coreml-cache" lives; none: no cache
    DeviceCell* device = nullptr;                  // where the first Auto outcome is recorded
};

// The process-wide ONNX Runtime environment, created on first use.
OrtResult<Ort::Env*> environment();

// The device of the first session built under Auto in this process (DEVICE);
// none until then.
std::optional<Device> device();

// The GPU execution provider of this platform: none on Linux.
std::optional<GpuProvider> platform_gpu_provider();

// Raises the global environment's log level to verbose, at most once per
// process; a failure is written to standard error and otherwise ignored.
void enable_verbose_logging();

// The session builder with the application's common options.
OrtResult<Ort::SessionOptions> base_builder(std::optional<std::size_t> threads, std::span<const PinnedDim> pins);

// The cache key of a set of pins: per pin its name reduced to ASCII letters
// and digits followed by the value, sorted and joined with "_"; "dynamic"
// without pins. H=960, W=960 gives "H960_W960".
std::string cache_key(std::span<const PinnedDim> pins);

// Builds a session of the model file under the policy, with this platform's
// provider, the assets root when set, and DEVICE.
OrtResult<BuiltSession> build_session_on(const std::filesystem::path& model, std::optional<std::size_t> threads,
                                         GpuPolicy policy, std::span<const PinnedDim> pins);

// The same with everything it depends on given.
OrtResult<BuiltSession> build_session_with(const BuildContext& context, const std::filesystem::path& model,
                                           std::optional<std::size_t> threads, GpuPolicy policy,
                                           std::span<const PinnedDim> pins);

}  // namespace vorlane::config::ort
