/*
 * Marks the shutdown before the kill, so failures it causes find the mark set.
 */
#include "app/exit.h"

#include "config/process.h"

namespace vorlane::app {

void handle_exit() {
    config::process::ProcessGuard& guard = config::process::GUARD();
    guard.set_shutting_down();
    guard.kill_all();
}

}  // namespace vorlane::app
