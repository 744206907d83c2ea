#pragma once
// The desktop window: one GTK window whose content is a web view showing the
// embedded page from the "vorlane:" scheme. The page calls the core through
// the script-message handler "vorlane", which answers with a promise; the
// core reaches the page by dispatching events into it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorlane::platform {

// Answers a call exactly once, from any thread: ok with the result, or not ok
// with the rejection value.
using CallReply = std::function<void(bool ok, nlohmann::ordered_json value)>;
// The payload is compact JSON text.
using EventListener = std::function<void(const std::string& event, const std::string& payload)>;

struct WindowHooks {
    std::string title = "Vorlane";
    int width = 800;
    int height = 600;
    // Answers one call: the page's message text, {"command", "args"} as JSON.
    std::function<void(std::string_view message, CallReply reply)> call;
    // Registers the window as a receiver of the core's events.
    std::function<void(EventListener)> subscribe;
    // Runs once on the main thread after the window exists, before the page
    // is loaded (the setup sequence).
    std::function<void()> on_ready;
    // Runs on the main thread when the window is closed or the process is
    // asked to quit.
    std::function<void()> on_exit;
    // Decides whether a local file may be shown to the page.
    std::function<bool(const std::filesystem::path&)> media_allowed;
};

// Whether a display can be opened (X11 or Wayland).
bool display_available();

// Runs the window and its event loop on the calling (main) thread until the
// window closes. Returns the process exit code.
int run_window(const WindowHooks& hooks);

}  // namespace vorlane::platform
