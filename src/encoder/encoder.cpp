/*
 * Chooses the H.264 encoder by questioning ffmpeg itself. selection() caches what
 * detect_uncached() finds, and that hands the asset tree's ffmpeg and the platform list to
 * detect_with(). There the encoder and filter listings are parsed first, then the candidates are
 * tried in order until one passes a test encode. Child processes all go through run_to_end, which
 * folds each failure into an empty optional, so a failure leads to a weaker selection and not to
 * an error.
 */
#include "encoder/encoder.h"

#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/parse.h"
#include "config/assets.h"
#include "config/env.h"
#include "config/gpu.h"
#include "config/process.h"

namespace vorlane::encoder {
namespace fs = std::filesystem;
namespace {

namespace process = config::process;

using clients::ffmpeg::encoder_name;

// Starts `program` with `args` under a guard of its own (so no cancel request
// or exit of the application's guard reaches it), with standard input from
// /dev/null and both outputs captured, and waits for it. Its standard output
// when it exited with status 0; nothing when it could not start or failed.
std::optional<std::string> run_to_end(const fs::path& program, std::vector<std::string> args) {
    process::Command command(program, std::move(args));
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    process::ProcessGuard local;
    auto child = local.spawn(std::move(command));
    if (!child) return std::nullopt;
    // Reading comes before waiting: a child that fills a pipe blocks until it is read, so waiting
    // first could hang both processes.
    process::Captured captured = process::read_outputs(*child);
    const auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    return std::move(captured.out);
}

void say(const std::string& line) {
    const std::string text = "encoder detect: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

constexpr std::array kLinuxCandidates{Encoder::H264Nvenc, Encoder::H264Qsv};

}  // namespace

std::optional<std::string> run(const fs::path& ffmpeg, std::string_view arg1, std::string_view arg2) {
    return run_to_end(ffmpeg, {std::string(arg1), std::string(arg2)});
}

std::span<const Encoder> platform_candidates() { return kLinuxCandidates; }

EncoderSelection detect_with(const fs::path& ffmpeg, std::span<const Encoder> candidates) {
    const auto encoders_out = run(ffmpeg, "-hide_banner", "-encoders");
    if (!encoders_out) {
        say("`ffmpeg -encoders` failed; using software");
        // The default selection also has tonemap off, as the filters have not been queried yet.
        return {};
    }
    const std::set<std::string> encoders = clients::ffmpeg::parse_encoders(*encoders_out);

    const auto filters_out = run(ffmpeg, "-hide_banner", "-filters");
    // A failed filter listing is not fatal: the empty set turns tonemap and gpu_scale off, but a
    // hardware encoder can still be chosen.
    const std::set<std::string> filters =
        filters_out ? clients::ffmpeg::parse_filters(*filters_out) : std::set<std::string>{};

    EncoderSelection chosen;
    chosen.tonemap = filters.contains("zscale") && filters.contains("tonemap");

    // Checked after tonemap is set, so disabling the GPU keeps tone mapping, and before any test
    // encode touches the hardware.
    if (config::gpu::truthy(config::env::ENCODE_DISABLE_GPU)) {
        say("using libx264 (GPU disabled by env)");
        return chosen;
    }

    for (const Encoder candidate : candidates) {
        if (!clients::ffmpeg::is_hardware(candidate)) continue;  // libx264 comes last, always
        const std::string name(encoder_name(candidate));
        if (!encoders.contains(name)) continue;
        // A listing shows only that this ffmpeg was built with the encoder; the driver or device
        // may still be absent.
        if (!run_to_end(ffmpeg, clients::ffmpeg::smoke_test_args(candidate))) {
            say(name + " listed but failed smoke test; trying next");
            continue;
        }
        const auto scale = clients::ffmpeg::gpu_scale_filter(candidate);
        chosen.encoder = candidate;
        // A missing scale filter does not reject the encoder, it only clears this flag.
        chosen.gpu_scale = scale && filters.contains(std::string(*scale));
        say("using " + name + " (gpu scale: " + yes_no(chosen.gpu_scale) + ", tonemap: " +
            yes_no(chosen.tonemap) + ")");
        return chosen;
    }
    return chosen;  // libx264, nothing written
}

EncoderSelection detect_uncached() { return detect_with(config::assets::bin("ffmpeg"), platform_candidates()); }

EncoderSelection selection() {
    // Initialised once even under concurrent calls, so later changes to the environment variable
    // have no effect in this process.
    static const EncoderSelection kSelection = detect_uncached();
    return kSelection;
}

}  // namespace vorlane::encoder
