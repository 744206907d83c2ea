#pragma once
// The page's commands of the desktop layer: a file or folder dialog and
// opening a link in the user's browser or mail program.
//
//   pick_path  "mode" ("open" | "save" | "folder"), "title"  -> path or null   (on the pool)
//   open_url   "url"                                          -> null

#include "router/router.h"
#include "router/task_pool.h"

namespace vorlane::app {

void register_desktop_commands(router::Router& router, router::TaskPool& pool);

}  // namespace vorlane::app
