// Source preparation of a local file against the same ffmpeg command run by
// hand (spawned and waited for, outputs to /dev/null). The preparation adds
// the probe of the source, the guarded child with its progress and
// standard-error readers, and the rename into place; the target is at most
// 5 % over the hand run.
//
// Two sources: 8 s of 1080p (transcoded to 720 lines with libx264) and 60 s
// of 720p H.264/AAC (stream copied). Compare BM_Prepare* with BM_ByHand* of
// the same kind; BM_ByHandProbeAnd* adds the ffprobe run that the
// preparation needs to choose between copy and transcode, so that the
// difference to BM_Prepare* is the runner's own cost.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffprobe/run.h"
#include "config/assets.h"
#include "pipeline/source_prep/source_prep.h"
#include "pipeline/source_prep/transcode_opts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ffmpeg = vorlane::clients::ffmpeg;
namespace source_prep = vorlane::pipeline::source_prep;
using vorlane::encoder::EncoderSelection;

const EncoderSelection kSoftware{ffmpeg::Encoder::Libx264, false, true};

// Runs a program with its outputs sent to /dev/null and waits; false unless
// it exits with status 0.
bool run_quietly(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Sources {
    fs::path root;
    fs::path full_hd;  // 8 s, 1920x1080, 30 fps, H.264/AAC: transcoded
    fs::path hd;       // 60 s, 1280x720, 30 fps, H.264/AAC: stream copied
    fs::path out_dir;
};

fs::path make_source(const fs::path& dir, const std::string& name, const std::string& size, int seconds) {
    const fs::path out = dir / name;
    const std::string dur = std::to_string(seconds);
    const bool ok = run_quietly(vorlane::config::assets::bin("ffmpeg"),
                                {"-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=" + dur,
                                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + dur, "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", dur,
                                 out.string()});
    if (!ok) throw std::runtime_error("cannot generate " + out.string());
    return out;
}

const Sources& sources() {
    static const Sources made = [] {
        Sources s;
        s.root = fs::temp_directory_path() / ("vorlane-bench-source-prep-" + std::to_string(::getpid()));
        fs::create_directories(s.root);
        vorlane::config::assets::set_root(s.root / "assets");
        s.full_hd = make_source(s.root, "full_hd.mp4", "1920x1080", 8);
        s.hd = make_source(s.root, "hd.mp4", "1280x720", 60);
        s.out_dir = s.root / "proxies";
        fs::create_directories(s.out_dir);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sources().root, ignored);
        });
        return s;
    }();
    return made;
}

// Removes the previous run's output outside the timing, so that neither side
// pays for freeing the old file (a rename over it, or ffmpeg's truncation).
void forget_outputs(benchmark::State& state) {
    state.PauseTiming();
    std::error_code ignored;
    for (const char* name : {"prepared.mp4", "hand.mp4"}) fs::remove(sources().out_dir / name, ignored);
    state.ResumeTiming();
}

void prepare(benchmark::State& state, const fs::path& source) {
    const fs::path dir = sources().out_dir;
    for (auto _ : state) {
        forget_outputs(state);
        const auto proxy = source_prep::prepare_local_proxy_with(nullptr, "prepared", source, dir, std::nullopt, kSoftware);
        if (!proxy) state.SkipWithError(proxy.error().technical_text().c_str());
    }
}

void by_hand(benchmark::State& state, const ffmpeg::Args& args, const fs::path& probed = {}) {
    const fs::path program = vorlane::config::assets::bin("ffmpeg");
    const fs::path ffprobe = vorlane::config::assets::bin("ffprobe");
    for (auto _ : state) {
        forget_outputs(state);
        if (!probed.empty() &&
            !run_quietly(ffprobe, {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                                   probed.string()}))
            state.SkipWithError("ffprobe failed");
        if (!run_quietly(program, args)) state.SkipWithError("ffmpeg failed");
    }
}

ffmpeg::Args hand_transcode_args() {
    const Sources& s = sources();
    const auto probe = vorlane::clients::ffprobe::probe_source(s.full_hd.string());
    if (!probe) throw std::runtime_error(probe.error().technical_text());
    const auto opts = vorlane::pipeline::source_prep::transcode_opts(*probe, false, false);
    return ffmpeg::transcode_args(s.full_hd.string(), (s.out_dir / "hand.mp4").string(), kSoftware.encoder, opts,
                                  std::nullopt);
}

ffmpeg::Args hand_copy_args() {
    const Sources& s = sources();
    return ffmpeg::remux_args(s.hd.string(), (s.out_dir / "hand.mp4").string(), std::nullopt);
}

void BM_PrepareTranscode(benchmark::State& state) { prepare(state, sources().full_hd); }
void BM_ByHandTranscode(benchmark::State& state) { by_hand(state, hand_transcode_args()); }
void BM_ByHandProbeAndTranscode(benchmark::State& state) {
    by_hand(state, hand_transcode_args(), sources().full_hd);
}

void BM_PrepareStreamCopy(benchmark::State& state) { prepare(state, sources().hd); }
void BM_ByHandStreamCopy(benchmark::State& state) { by_hand(state, hand_copy_args()); }
void BM_ByHandProbeAndStreamCopy(benchmark::State& state) { by_hand(state, hand_copy_args(), sources().hd); }

BENCHMARK(BM_PrepareTranscode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ByHandTranscode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ByHandProbeAndTranscode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PrepareStreamCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ByHandStreamCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ByHandProbeAndStreamCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
