#pragma once
// The 30 page commands served by the stores, the foundation and the shell
// itself: all synchronous, each a single store operation, a small artifact
// read or a constant.

#include "router/router.h"
#include "router/state.h"

namespace vorlane::app {

void register_shell_commands(router::Router& router, router::AppState& state);

}  // namespace vorlane::app
