/*
 * Checks the page's arguments for dialogs, path lookups and links, then hands the work to the
 * platform layer or the file system. The two tasks that can block run on the pool, and opening a
 * link runs directly in the call.
 */
#include "app/desktop_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "config/user_path.h"
#include "router/command.h"
#include "platform/linux/desktop.h"

namespace vorlane::app {

namespace {

std::string_view path_kind(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one. A link to a file or to nothing
    // falls through to lstat, which sees the link itself and gives "other".
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "folder";
    if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? "file" : "other";
    // errno still comes from the failed lstat. A path below a regular file gives ENOTDIR, so
    // "missing"; a folder that may not be searched gives EACCES, so "other".
    return errno == ENOENT || errno == ENOTDIR ? "missing" : "other";
}

}  // namespace

void register_desktop_commands(router::Router& router, router::TaskPool& pool) {
    // On the pool: the task waits while the dialog runs on the window's main loop.
    router::add_async(
        router, pool, "pick_path",
        [](const router::Args& a) -> router::Outcome {
            const std::string mode = TRY(a.get<std::string>("mode"));
            const std::string title = TRY(a.get<std::string>("title"));
            platform::PathDialog kind = platform::PathDialog::Open;
            if (mode == "save") kind = platform::PathDialog::Save;
            else if (mode == "folder") kind = platform::PathDialog::Folder;
            else if (mode != "open") return unexpected(Error::invalid_input(i18n::Msg("error.dialog.badMode").with("mode", mode)));
            if (!platform::dialogs_available())
                return unexpected(Error::invalid_input(i18n::Msg("error.dialog.windowOnly")));
            const auto chosen = platform::choose_path(kind, title);
            // No choice is a successful null, which the page can tell from an error.
            if (!chosen) return nullptr;
            return nlohmann::ordered_json(*chosen);
        },
        [](std::string_view reason) { return Error::internal("the dialog could not be shown: " + std::string(reason)); });

    // On the pool: looking at a path on a slow or hung mount may take long.
    router::add_async(
        router, pool, "path_kind",
        [](const router::Args& a) -> router::Outcome {
            const std::string path = TRY(a.get<std::string>("path"));
            // The empty test must come first: front() on an empty string is undefined.
            if (path.empty() || path.front() != '/' || config::user_path::has_control(path)) return unexpected(config::user_path::unusable(path));
            return nlohmann::ordered_json(std::string(path_kind(path)));
        },
        [](std::string_view reason) { return Error::internal("the path could not be looked at: " + std::string(reason)); });

    router::add_sync(router, "open_url", [](const router::Args& a) -> router::Outcome {
        const std::string url = TRY(a.get<std::string>("url"));
        // Checked before opening, so an unsupported link starts no program.
        if (!platform::openable_link(url)) return unexpected(Error::invalid_input(i18n::Msg("error.opener.unsupported")));
        if (!platform::open_link(url)) return unexpected(Error::internal("xdg-open could not be started"));
        return nullptr;
    });
}

}  // namespace vorlane::app
