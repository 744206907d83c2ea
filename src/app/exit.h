#pragma once
// The exit handling: when the application is asked to quit (window closed,
// SIGINT or SIGTERM in serve mode) and again when it exits, mark the process
// as shutting down (long work stops at its next check, and finished threads
// send no failure event) and kill every registered child process group. It
// never holds the exit up; a second run finds no child left.

namespace vorlane::app {

void handle_exit();

}  // namespace vorlane::app
