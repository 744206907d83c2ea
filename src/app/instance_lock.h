#pragma once
// One instance per data folder. Two instances on one folder would each take
// the other's work for what a crash left (a running job marked paused and
// run twice, export work folders emptied under a running export), so the
// start holds the folder with a lock on `<data>/instance.lock` before any of
// its start-up work, for the whole life of the process. The kernel drops the
// lock with the process however it ends, so a crash never leaves it held;
// the descriptor is close-on-exec, so no child keeps it past its start.
//
// The lock file also says who holds it: the holder's pid, and in serve mode
// its address once it serves, so that a refused start can name it.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vorlane::app {

// Takes the data folder for this process (creating the folder when needed),
// saying whether it runs as the window or in serve mode. When another
// running instance holds it: the message that names that instance, for the
// user. Where the folder's file system keeps no locks (flock fails with
// ENOLCK, EOPNOTSUPP or ENOSYS) the folder is taken without one, and the
// answer is a warning for standard error; else nothing.
Expected<std::optional<std::string>, std::string> hold_data_folder(const std::filesystem::path& data_dir,
                                                                   bool window);

// Records the address this instance serves on (without its token) in the
// lock file, for a start refused later to name. Only after hold_data_folder.
void announce_address(const std::string& address);

}  // namespace vorlane::app
