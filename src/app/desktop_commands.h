#pragma once
// The page's commands of the desktop layer: a file or folder dialog, what
// stands at a typed path, and opening a link in the user's browser or mail
// program.
//
//   pick_path  "mode" ("open" | "save" | "folder"), "title"  -> path or null   (on the pool)
//   path_kind  "path"                                         -> kind           (on the pool)
//   open_url   "url"                                          -> null
//
// path_kind answers for a save field where no dialog is shown (serve mode):
// "folder" (a folder, or a link to one: saving into it follows the link),
// "file" (a regular file, not a link: a save replaces it), "missing" (nothing
// there, or a part of the way is missing or no folder) or "other" (a link to
// a file, a device, a pipe, a place it cannot look at). It only looks: it
// opens nothing. A path that is not absolute or holds control characters is
// refused with "error.path.unusable".

#include "router/router.h"
#include "router/task_pool.h"

namespace vorlane::app {

void register_desktop_commands(router::Router& router, router::TaskPool& pool);

}  // namespace vorlane::app
