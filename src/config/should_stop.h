#pragma once
// The one question long work asks between its steps and after waiting on a
// child: is the application shutting down, or was the running job asked to
// stop? Two atomic reads, no lock: cheap enough for per-line and per-frame
// loops.

namespace vorlane::config {

bool should_stop();

}  // namespace vorlane::config
