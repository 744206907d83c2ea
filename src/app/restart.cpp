/*
 * Rebuilds this process's argument list from /proc and swaps the program image in place, so
 * control comes back from execv only when it failed.
 */
#include "app/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/exit.h"

namespace vorlane::app {

namespace fs = std::filesystem;

fs::path own_executable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

namespace {

// This process's arguments, from /proc/self/cmdline (NUL-separated).
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        // Each NUL closes one argument, so empty ones survive: "a\0\0b\0" gives "a", "", "b".
        if (c == '\0') {
            args.push_back(std::move(current));
            // A moved-from string has an unspecified value; clearing makes it empty again.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

}  // namespace

void restart(const fs::path& executable) {
    handle_exit();
    std::vector<std::string> args = own_arguments();
    // With /proc unreadable, the new program still gets an argv[0].
    if (args.empty()) args.push_back(executable.string());
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful execv discards unwritten stdio buffers.
    std::fflush(nullptr);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), argv.data());
    // Saved first, since later calls may overwrite errno.
    const int err = errno;
    std::fprintf(stderr, "update: could not start the new version: %s (os error %d)\n", std::strerror(err), err);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vorlane::app
