#pragma once
// Registers the job, pipeline and storage commands with the router.

#include <string_view>

#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"

namespace vorlane::commands {

// `version` is the application's version, answered by about_info.
void register_job_commands(router::Router& router, router::TaskPool& pool, router::AppState& state, std::string_view version);

}  // namespace vorlane::commands
