#include "pipeline/transcribe/threads.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "config/cpu.h"

namespace vorlane::pipeline::transcribe {
namespace {

std::string read_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// libgomp reads its environment once, in its own initialiser. It is linked
// statically (cmake/Deps.cmake), so that initialiser runs among the
// program's, by priority after this one, while the program still has one
// thread. The environment is left as set: a child that runs OpenMP code
// waits the same way.
[[gnu::constructor(101)]] void sleep_at_barriers() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr)
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

}  // namespace

int engine_threads() { return static_cast<int>(std::min<std::uint64_t>(config::cpu::engine_threads(), 1024)); }

std::string wait_policy() {
    std::string out = read_env("OMP_WAIT_POLICY");
    if (const std::string spin = read_env("GOMP_SPINCOUNT"); !spin.empty())
        out += (out.empty() ? "" : ", ") + std::string("GOMP_SPINCOUNT=") + spin;
    return out.empty() ? "libgomp's default" : out;
}

}  // namespace vorlane::pipeline::transcribe
