/*
 * Resolves the per-user data folder from the environment first and the user database last. Each
 * source counts only when it gives an absolute path; otherwise the next one is asked.
 */
#include "config/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::config {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, its first character being the terminating zero.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kAppId;
    if (auto home = home_dir()) return *home / ".local" / "share" / kAppId;
    return unexpected(Error::internal(
        "cannot locate the data directory: neither XDG_DATA_HOME nor a home folder is known"));
}

}  // namespace vorlane::config
