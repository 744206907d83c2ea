#pragma once
// The one question long work asks between its steps and after waiting on a
// child: is the application shutting down, or was the run the calling thread
// works for (config/current_run.h) asked to stop? A thread of no run, or of
// another run, is not stopped by a cancel. Two atomic reads, and a lock only
// while a cancel is pending: cheap enough for per-line and per-frame loops.

namespace vorlane::config {

bool should_stop();

}  // namespace vorlane::config
