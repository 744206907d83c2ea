/*
 * Asks the guard's shutdown flag first, then for a cancel of the calling thread's run.
 */
#include "config/should_stop.h"

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"

namespace vorlane::config {

bool should_stop() { return process::GUARD().shutting_down() || cancel::stops(current_run::key()); }

}  // namespace vorlane::config
