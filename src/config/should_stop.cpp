#include "config/should_stop.h"

#include "config/cancel.h"
#include "config/process.h"

namespace vorlane::config {

bool should_stop() { return process::GUARD().shutting_down() || cancel::requested(); }

}  // namespace vorlane::config
