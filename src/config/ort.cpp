#include "config/ort.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "config/assets.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/process.h"

namespace vorlane::config::ort {
namespace fs = std::filesystem;
namespace {

// The runtime's Linux build starts a telemetry client with its first
// environment: it writes a device id and an event database under
// $XDG_CACHE_HOME/Microsoft, and a debug log ("mat-debug-<pid>.log") and a
// session file in $TMPDIR, all outside the data folder. This variable, read
// when the environment is created, keeps the client from starting at all
// (DisableTelemetryEvents on the environment comes after it has started). It
// is set before main, while the process has one thread: setenv beside
// threads that read the environment is not safe.
[[maybe_unused]] const bool kTelemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string error_text(const std::exception& e) { return e.what(); }

// A pin name as a quoted text literal, for the profiling line.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string pins_text(std::span<const PinnedDim> pins) {
    std::string out = "[";
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (i) out += ", ";
        out += "(" + quoted(pins[i].first) + ", " + std::to_string(pins[i].second) + ")";
    }
    return out + "]";
}

const char* level_name(OrtLoggingLevel level) {
    switch (level) {
        case ORT_LOGGING_LEVEL_VERBOSE: return "Verbose";
        case ORT_LOGGING_LEVEL_INFO: return "Info";
        case ORT_LOGGING_LEVEL_WARNING: return "Warning";
        case ORT_LOGGING_LEVEL_ERROR: return "Error";
        case ORT_LOGGING_LEVEL_FATAL: return "Fatal";
    }
    return "Verbose";
}

// The session logger installed under VORLANE_ORT_PROFILE.
void ORT_API_CALL log_to_stderr(void*, OrtLoggingLevel level, const char* category, const char*, const char*,
                                const char* message) {
    say(std::string("ort[") + level_name(level) + "/" + (category ? category : "") + "] " + (message ? message : ""));
}

OrtResult<void> check(OrtStatus* status) {
    if (!status) return {};
    std::string text = Ort::GetApi().GetErrorMessage(status);
    Ort::GetApi().ReleaseStatus(status);
    return unexpected(std::move(text));
}

OrtResult<Ort::Session> create_session(const fs::path& model, const Ort::SessionOptions& options) {
    auto env = environment();
    if (!env) return unexpected(env.error());
    try {
        return Ort::Session(**env, model.c_str(), options);
    } catch (const std::exception& e) {
        return unexpected(error_text(e));
    }
}

// The provider's cache folder for this shape, created; none when the assets
// root is unknown or the folder cannot be made.
std::optional<fs::path> cache_folder(const BuildContext& context, std::span<const PinnedDim> pins) {
    if (!context.assets_root) return std::nullopt;
    const fs::path dir = *context.assets_root / "coreml-cache" / cache_key(pins);
    std::error_code ec;
    fs::create_directories(dir, ec);  // a folder made meanwhile by another thread is fine
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

OrtResult<BuiltSession> build_on_cpu(const fs::path& model, std::optional<std::size_t> threads,
                                     std::span<const PinnedDim> pins) {
    auto options = base_builder(threads, pins);
    if (!options) return unexpected(std::move(options.error()));
    auto session = create_session(model, *options);
    if (!session) return unexpected(std::move(session.error()));
    return BuiltSession{std::move(*session), Device::Cpu};
}

// The end of an Auto build on the CPU: the first one of the process records it.
BuiltSession record_cpu(const BuildContext& context, BuiltSession built) {
    if (context.device && context.device->set_if_empty(Device::Cpu)) say("ort: inference on CPU EP");
    return built;
}

DeviceCell& device_cell() {
    static DeviceCell cell;
    return cell;
}

}  // namespace

std::optional<Device> DeviceCell::get() const {
    const int v = value_.load(std::memory_order_acquire);
    if (v < 0) return std::nullopt;
    return static_cast<Device>(v);
}

bool DeviceCell::set_if_empty(Device device) {
    int expected = -1;
    return value_.compare_exchange_strong(expected, static_cast<int>(device), std::memory_order_acq_rel);
}

OrtResult<Ort::Env*> environment() {
    static std::mutex mutex;
    static std::optional<Ort::Env> env;
    std::lock_guard lock(mutex);
    if (!env) {
        try {
            env.emplace(ORT_LOGGING_LEVEL_WARNING, "vorlane");
            env->DisableTelemetryEvents();
            // The runtime opens a log file of its own without close-on-exec.
            process::close_on_exec_all();
        } catch (const std::exception& e) {
            return unexpected(error_text(e));
        }
    }
    return &*env;
}

std::optional<Device> device() { return device_cell().get(); }

std::optional<GpuProvider> platform_gpu_provider() { return std::nullopt; }

void enable_verbose_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto env = environment();
        std::string failure;
        if (!env) {
            failure = env.error();
        } else {
            try {
                (*env)->UpdateEnvWithCustomLogLevel(ORT_LOGGING_LEVEL_VERBOSE);
            } catch (const std::exception& e) {
                failure = error_text(e);
            }
        }
        if (!failure.empty()) say("ort: could not raise the log level for profiling: " + failure);
    });
}

OrtResult<Ort::SessionOptions> base_builder(std::optional<std::size_t> threads, std::span<const PinnedDim> pins) {
    const bool profile = gpu::truthy(env::ORT_PROFILE);
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        if (threads) options.SetIntraOpNumThreads(static_cast<int>(std::min<std::size_t>(*threads, INT_MAX)));
        // Idle intra-op threads sleep instead of spinning: the models run
        // beside ffmpeg children that decode their frames, and spinning
        // threads took those children's cores (face sampling on one worker
        // ran at half the speed of decoding alone).
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        for (const auto& [name, value] : pins) {
            if (name.find('\0') != std::string::npos)
                return unexpected("pinned dimension name contains a NUL character: " + quoted(name));
            options.AddFreeDimensionOverrideByName(name.c_str(), value);
        }
        if (!pins.empty() && profile) say("ort: pinned symbolic dims " + pins_text(pins));
        if (profile) {
            enable_verbose_logging();
            options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_VERBOSE);
            auto verbosity = check(Ort::GetApi().SetSessionLogVerbosityLevel(options, 1));
            if (!verbosity) return unexpected(std::move(verbosity.error()));
            auto logger = check(Ort::GetApi().SetUserLoggingFunction(options, log_to_stderr, nullptr));
            if (!logger) return unexpected(std::move(logger.error()));
        }
        return options;
    } catch (const std::exception& e) {
        return unexpected(error_text(e));
    }
}

std::string cache_key(std::span<const PinnedDim> pins) {
    if (pins.empty()) return "dynamic";
    std::vector<std::string> parts;
    for (const auto& [name, value] : pins) {
        std::string part;
        for (const char c : name)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) part += c;
        parts.push_back(part + std::to_string(value));
    }
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (const auto& part : parts) key += (key.empty() ? "" : "_") + part;
    return key;
}

OrtResult<BuiltSession> build_session_with(const BuildContext& context, const fs::path& model,
                                           std::optional<std::size_t> threads, GpuPolicy policy,
                                           std::span<const PinnedDim> pins) {
    if (policy != GpuPolicy::Auto) {
        // The reason for the CPU is worth a word only where a GPU provider
        // could have been taken; this build for the CPU alone has none.
        if (!context.gpu) {
            say("ort: inference on CPU EP");
        } else {
            say(std::string("ort: inference on CPU EP (") +
                (policy == GpuPolicy::OptedOut ? "CoreML opted out for this model"
                                               : "GPU off for this stage (env flag or calibration)") +
                ")");
        }
        return build_on_cpu(model, threads, pins);
    }

    auto options = base_builder(threads, pins);
    if (!options) return unexpected(std::move(options.error()));

    if (!context.gpu) {
        // No GPU provider on this platform: the CPU provider is the outcome.
        auto session = create_session(model, *options);
        if (!session) return unexpected(std::move(session.error()));
        return record_cpu(context, BuiltSession{std::move(*session), Device::Cpu});
    }

    const GpuProvider& gpu = *context.gpu;
    ProviderOptions provider_options{{"SpecializationStrategy", "FastPrediction"}};
    if (auto cache = cache_folder(context, pins)) provider_options.emplace_back("ModelCacheDirectory", cache->string());
    if (gpu::truthy(env::ORT_PROFILE)) provider_options.emplace_back("ProfileComputePlan", "1");
    auto registered = gpu.append(*options, provider_options);
    if (!registered) return unexpected(std::move(registered.error()));

    auto session = create_session(model, *options);
    if (session) {
        if (context.device && context.device->set_if_empty(Device::Gpu)) say("ort: inference on GPU EP (" + gpu.name + ")");
        return BuiltSession{std::move(*session), Device::Gpu};
    }

    say("ort: GPU EP (" + gpu.name + ") unavailable, falling back to CPU: " + session.error());
    auto cpu = build_on_cpu(model, threads, pins);
    if (!cpu) return unexpected(std::move(cpu.error()));
    return record_cpu(context, std::move(*cpu));
}

OrtResult<BuiltSession> build_session_on(const fs::path& model, std::optional<std::size_t> threads,
                                         GpuPolicy policy, std::span<const PinnedDim> pins) {
    BuildContext context;
    context.gpu = platform_gpu_provider();
    if (context.gpu) context.assets_root = assets::root();
    context.device = &device_cell();
    return build_session_with(context, model, threads, policy, pins);
}

}  // namespace vorlane::config::ort
