/*
 * Flushes standard output before reporting, because _Exit skips the stdio flush and buffered text
 * would be lost.
 */
#include "app/panic.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane::app {

void panic(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "vorlane: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace vorlane::app
