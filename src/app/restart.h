#pragma once
// Restarting the application after an update: the executable is resolved at
// start (once an update has replaced it, /proc/self/exe names the old,
// deleted file), and the restart runs the exit handling, then executes that
// path with this process's own arguments in place of this process. Every
// descriptor above standard error is marked close-on-exec first, so the new
// process inherits no socket or file of the old one.

#include <filesystem>

namespace vorlane::app {

// The path of the running executable; empty when it cannot be resolved.
std::filesystem::path own_executable();

// Does not return: when the new program cannot be started the reason goes
// to standard error and the process ends with exit code 1 (the update is in
// place; the next start runs it).
[[noreturn]] void restart(const std::filesystem::path& executable);

}  // namespace vorlane::app
