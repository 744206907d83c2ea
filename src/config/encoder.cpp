/*
 * Picks the H.264 encoder by asking the ffmpeg program itself. detect_with() reads its lists of
 * encoders and filters, then runs a smoke test on the listed hardware candidates in order and
 * takes the first that passes, with software encoding as the fallback. Each question is a child
 * process that run_to_end() runs to its end, and its exit status decides whether the answer
 * counts. selection() does this once per process and hands out the kept result.
 */
#include "config/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/parse.h"
#include "config/assets.h"
#include "config/env.h"
#include "config/gpu.h"

extern char** environ;

namespace vorlane::config::encoder {
namespace fs = std::filesystem;
namespace {

using clients::ffmpeg::encoder_name;

struct Finished {
    int status = 0;  // as reported by waitpid
    std::string out;
};

// Setting the descriptor to -1 makes a second call harmless, so cleanup need not track which ends
// are still open.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts `program` with `args` directly (no shell, no process guard), with
// standard input from /dev/null and both outputs captured; waits for it.
// Standard error is read only so that a chatty child never blocks.
std::optional<Finished> run_to_end(const fs::path& program, const std::vector<std::string>& args) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of child processes; the dup2 actions below give this child
    // copies without that flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return std::nullopt;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not change from here until the spawn.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends: while it held them, the reads below would never see the
    // end of the output.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (spawned != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return std::nullopt;
    }

    Finished finished;
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    char buf[65536];
    // Both pipes are drained together, since a child blocked on a full one might never finish with
    // the other.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, a hang-up included: the read then returns 0 and the
            // descriptor is retired.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                if (i == 0) finished.out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;  // poll ignores negative descriptors
            }
        }
    }
    for (pollfd& p : fds) close_fd(p.fd);

    int status = 0;
    // Reaps the child even after a failed poll, so that no zombie stays behind; a signal only
    // restarts the wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    finished.status = status;
    return finished;
}

// A child that never started or was killed by a signal fails here, whatever it wrote before.
bool exited_ok(const std::optional<Finished>& f) {
    return f && WIFEXITED(f->status) && WEXITSTATUS(f->status) == 0;
}

void say(const std::string& line) {
    const std::string text = "encoder detect: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

// The order is the preference: NVENC is tried before Quick Sync.
constexpr std::array kLinuxCandidates{Encoder::H264Nvenc, Encoder::H264Qsv};

}  // namespace

std::optional<std::string> run(const fs::path& ffmpeg, std::string_view arg1, std::string_view arg2) {
    auto finished = run_to_end(ffmpeg, {std::string(arg1), std::string(arg2)});
    if (!exited_ok(finished)) return std::nullopt;
    return std::move(finished->out);
}

std::span<const Encoder> platform_candidates() { return kLinuxCandidates; }

EncoderSelection detect_with(const fs::path& ffmpeg, std::span<const Encoder> candidates) {
    const auto encoders_out = run(ffmpeg, "-hide_banner", "-encoders");
    if (!encoders_out) {
        say("`ffmpeg -encoders` failed; using software");
        return {};
    }
    const std::set<std::string> encoders = clients::ffmpeg::parse_encoders(*encoders_out);

    const auto filters_out = run(ffmpeg, "-hide_banner", "-filters");
    // A failed filter list is not fatal: the set stays empty, both filter flags come out false,
    // and a hardware encoder can still be chosen.
    const std::set<std::string> filters =
        filters_out ? clients::ffmpeg::parse_filters(*filters_out) : std::set<std::string>{};

    EncoderSelection chosen;
    chosen.tonemap = filters.contains("zscale") && filters.contains("tonemap");

    // Comes after the filter check, so the result still tells whether tone mapping is available
    // when the GPU is disabled.
    if (gpu::truthy(env::ENCODE_DISABLE_GPU)) {
        say("using libx264 (GPU disabled by env)");
        return chosen;
    }

    for (const Encoder candidate : candidates) {
        if (!clients::ffmpeg::is_hardware(candidate)) continue;  // libx264 comes last, always
        const std::string name(encoder_name(candidate));
        if (!encoders.contains(name)) continue;
        // A listed encoder is only known to be built into ffmpeg; the test run shows whether it
        // works on this machine.
        if (!exited_ok(run_to_end(ffmpeg, clients::ffmpeg::smoke_test_args(candidate)))) {
            say(name + " listed but failed smoke test; trying next");
            continue;
        }
        const auto scale = clients::ffmpeg::gpu_scale_filter(candidate);
        chosen.encoder = candidate;
        chosen.gpu_scale = scale && filters.contains(std::string(*scale));
        say("using " + name + " (gpu scale: " + yes_no(chosen.gpu_scale) + ", tonemap: " +
            yes_no(chosen.tonemap) + ")");
        return chosen;
    }
    return chosen;  // libx264, nothing written
}

EncoderSelection detect_uncached() { return detect_with(assets::bin("ffmpeg"), platform_candidates()); }

EncoderSelection selection() {
    // Initialised once even when several threads call together; the others wait for the child
    // processes. A later change of the environment has no effect.
    static const EncoderSelection kSelection = detect_uncached();
    return kSelection;
}

}  // namespace vorlane::config::encoder
