#pragma once
// The page's two small services of the desktop: file and folder dialogs
// (GTK, only while the window runs) and the opener for links (xdg-open, for
// http, https and mailto only).

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::platform {

enum class PathDialog { Open, Save, Folder };

// Whether the GTK main loop of the window runs (false in serve mode).
bool dialogs_available();
void set_dialogs_available(bool available);

// Shows a native file or folder chooser on the window's main loop and waits
// for the user; the chosen absolute path, or none when cancelled. Must not
// be called on the main thread itself, and only while dialogs_available().
std::optional<std::string> choose_path(PathDialog kind, std::string_view title);

// Whether the opener takes this link: an http, https or mailto address
// without control characters or blanks.
bool openable_link(std::string_view url);

// Hands an openable link to xdg-open, detached; false when it could not be
// started.
bool open_link(const std::string& url);

}  // namespace vorlane::platform
