#pragma once
// Ends the process on a fault it cannot go on from (start-up that cannot
// open its database, a data directory that cannot be resolved): one line on
// standard error and exit code 101, without running exit handlers, so that
// threads still at work never meet half-destroyed globals.

#include <string_view>

namespace vorlane::app {

[[noreturn]] void panic(std::string_view message);

}  // namespace vorlane::app
