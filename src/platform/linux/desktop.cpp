/*
 * Lets other threads ask the GTK main loop for a path, and hands links to a separate process.
 * choose_path keeps a request alive while run_dialog, queued on the default main context, shows
 * the chooser; the promise inside the request carries the answer back and wakes the waiting
 * thread. An atomic flag tells callers whether the loop runs, but choose_path does not look at it.
 * Links need no loop: open_link spawns xdg-open once openable_link agrees.
 */
#include "platform/linux/desktop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <memory>

namespace vorlane::platform {

namespace {

std::atomic<bool> g_dialogs{false};

struct DialogRequest {
    PathDialog kind;
    std::string title;
    std::promise<std::optional<std::string>> done;
};

gboolean run_dialog(gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    const GtkFileChooserAction action = request->kind == PathDialog::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request->kind == PathDialog::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The window is the active toplevel; the chooser is modal to it.
    GtkWindow* parent = nullptr;
    // The caller owns the list but not the windows in it, so only the list is freed. With no
    // active window the parent stays null.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next)
        if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
    g_list_free(toplevels);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request->title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (request->kind == PathDialog::Save)
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (path != nullptr) chosen = std::string(path);
        g_free(path);
    }
    g_object_unref(chooser);
    // The waiting thread owns the request and may free it once the value is set, so nothing after
    // this touches it. A cancelled dialog must get here too, or choose_path would wait forever.
    request->done.set_value(std::move(chosen));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool dialogs_available() { return g_dialogs.load(); }
void set_dialogs_available(bool available) { g_dialogs.store(available); }

std::optional<std::string> choose_path(PathDialog kind, std::string_view title) {
    auto request = std::make_unique<DialogRequest>(DialogRequest{kind, std::string(title), {}});
    auto answer = request->done.get_future();
    // While the loop's thread owns the default context, the call is queued there. Were the context
    // free, GLib could run the dialog on this thread.
    g_main_context_invoke(nullptr, run_dialog, request.get());
    return answer.get();
}

bool openable_link(std::string_view url) {
    if (url.empty() || url.size() > 8192) return false;
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
    std::string lower;
    for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool web = (lower.rfind("https://", 0) == 0 && url.size() > 8) || (lower.rfind("http://", 0) == 0 && url.size() > 7);
    const bool mail = lower.rfind("mailto:", 0) == 0 && url.size() > 7;
    return web || mail;
}

bool open_link(const std::string& url) {
    if (!openable_link(url)) return false;
    // No shell: the link is one argument of xdg-open. The intermediate child
    // of g_spawn_async is reaped by GLib, so nothing is left behind.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    const gboolean started = g_spawn_async(
        nullptr, argv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return started == TRUE;
}

}  // namespace vorlane::platform
