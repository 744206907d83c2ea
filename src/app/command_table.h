#pragma once
// Every page command that this build serves, installed into one router. A
// command whose subsystem is not part of the build is not registered: the
// window rejects it with "Command {} not found" and the bridge answers 404.

#include "app/router.h"
#include "app/state.h"
#include "app/task_pool.h"

namespace vorlane::app {

void register_commands(Router& router, TaskPool& pool, AppState& state);

}  // namespace vorlane::app
