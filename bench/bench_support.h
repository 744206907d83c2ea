#pragma once
// What the benchmarks share: a scratch folder of the run and running a
// command that must succeed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlane::bench {

// A fresh folder "vorlane-bench-NAME-PID" in the temporary folder, made on
// the first call and removed with everything in it when the program ends.
// One per benchmark program.
inline const std::filesystem::path& scratch(std::string_view name) {
    static const std::filesystem::path dir = [&] {
        const auto d =
            std::filesystem::temp_directory_path() / ("vorlane-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static const int cleanup = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    (void)cleanup;
    return dir;
}

// Runs a shell command; a failure ends the benchmark.
inline void run_or_die(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace vorlane::bench
