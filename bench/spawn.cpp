// Starting a child while the application holds much memory (the models it
// keeps loaded): the process guard's spawn and wait of /bin/true against
// posix_spawn and waitpid of the same program, with 1 GiB of this process's
// memory touched, in one run. The guard's start is within 1.5x of
// posix_spawn (BM_GuardSpawn against BM_PosixSpawn); BM_ForkExec, a full
// fork and exec, shows what a start costs that copies the application.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "config/process.h"

extern char** environ;

namespace {

namespace process = vorlane::config::process;

constexpr std::size_t kTouched = std::size_t{1} << 30;

// 1 GiB written page by page, held for the whole run.
void hold_touched_memory() {
    static const std::unique_ptr<char[]> memory = [] {
        std::unique_ptr<char[]> block(new char[kTouched]);
        for (std::size_t at = 0; at < kTouched; at += 4096) block[at] = static_cast<char>(at >> 12);
        benchmark::DoNotOptimize(block.get());
        return block;
    }();
    benchmark::DoNotOptimize(memory.get());
}

char kProgram[] = "/bin/true";
char* const kArgv[] = {kProgram, nullptr};

bool reaped_cleanly(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_GuardSpawn(benchmark::State& state) {
    hold_touched_memory();
    for (auto _ : state) {
        auto child = process::GUARD().spawn(process::Command(kProgram));
        if (!child) {
            state.SkipWithError(child.error().technical_text().c_str());
            break;
        }
        const auto status = child->wait();
        if (!status || !status->success()) {
            state.SkipWithError("/bin/true failed");
            break;
        }
    }
}

void BM_PosixSpawn(benchmark::State& state) {
    hold_touched_memory();
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, kProgram, nullptr, nullptr, kArgv, environ) != 0 || !reaped_cleanly(pid)) {
            state.SkipWithError("posix_spawn of /bin/true failed");
            break;
        }
    }
}

void BM_ForkExec(benchmark::State& state) {
    hold_touched_memory();
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(kProgram, kArgv, environ);
            ::_exit(127);
        }
        if (pid < 0 || !reaped_cleanly(pid)) {
            state.SkipWithError("fork of /bin/true failed");
            break;
        }
    }
}

BENCHMARK(BM_GuardSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ForkExec)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
