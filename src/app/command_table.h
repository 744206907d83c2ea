#pragma once
// Every page command that this build serves, installed into one router. A
// command whose subsystem is not part of the build is not registered: the
// window rejects it with "Command {} not found" and the bridge answers 404.

#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"

namespace vorlane::app {

void register_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::app
