/*
 * Builds the GTK window around a web view and connects it to the hooks the caller passes in.
 * Requests for the custom scheme go through serve_scheme to embedded pages or local media, script
 * messages go through on_call to the call hook, and events go back as evaluated script. The
 * callbacks share one WindowState. GTK and WebKit are used on the main thread, so answers and
 * events from other threads pass through on_main. Closing the window and quitting by signal both
 * run the exit hook before the loop is left.
 */
#include "platform/linux/window.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "config/user_path.h"
#include "platform/linux/desktop.h"
#include "platform/linux/media_file.h"
#include "platform/linux/media_range.h"
#include "platform/linux/page_files.h"

namespace vorlane::platform {

namespace {


// Shared by the callbacks through a raw pointer. The hooks belong to the caller of run_window and
// are not copied, so they must stay valid while callbacks can run. The view is null before it is
// created and again after the window is destroyed; it is read and changed on the main thread,
// which is why it needs no lock.
struct WindowState {
    const WindowHooks* hooks = nullptr;
    WebKitWebView* view = nullptr;
    bool exited = false;
};

// Runs fn on the main loop, from any thread.
void on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // Runs fn at once when the caller already owns the main context, and otherwise queues it.
    // Callers must therefore not count on the work being delayed. The destroy callback frees the
    // boxed function in both cases.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The bytes are not copied into WebKit: the string moves to the heap and is deleted when the last
// reference to the GBytes goes. The unrefs at the end drop only this function's own references;
// the stream and the response keep theirs for as long as they need the data.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime) {
    auto* held = new std::string(std::move(bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

void fail_request(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The largest part of a media file one range request is answered with.
constexpr std::uint64_t kMediaPartCap = 8 << 20;

// Shared by the whole, partial and unsatisfiable answers. The stream stays the caller's to unref,
// as the response holds its own reference. An empty content_range leaves that header out, which is
// how the whole-file answer calls it.
void finish_media(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
                  const std::string& mime, const std::string& content_range) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!content_range.empty()) soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A local file the page may play: the whole file, or the part a Range
// header asks for (at most kMediaPartCap bytes, read into memory). Both are
// read from the descriptor open_media opened and checked; the path is never
// opened again.
void serve_media(WebKitURISchemeRequest* request, const WindowState* state, const std::string& escaped) {
    // A file that is refused and one that cannot be opened get the same reply, so the page cannot
    // tell the two apart.
    auto media = open_media(escaped, state->hooks->media_allowed);
    if (!media) {
        fail_request(request, "not found");
        return;
    }
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    // A request without headers or without a Range header is passed on as an empty range text.
    const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    const MediaRange range = requested_range(range_header ? range_header : "", media->size, kMediaPartCap);
    if (range.kind == MediaRange::Kind::Unsatisfiable) {
        // The 416 answer has no body, but it still carries a Content-Range header built from the
        // file's size.
        GInputStream* empty = g_memory_input_stream_new();
        finish_media(request, empty, 0, 416, media->mime, content_range(range, media->size));
        g_object_unref(empty);
        return;
    }
    if (range.kind == MediaRange::Kind::Part) {
        // Both ends of the range are inclusive: first 100 and last 199 give 199 - 100 + 1 = 100
        // bytes.
        std::string bytes(range.last - range.first + 1, '\0');
        const ssize_t got = config::user_path::read_at(media->fd.get(), bytes.data(), bytes.size(), range.first);
        // A short read, for instance because the file shrank after it was opened, fails the
        // request. Sending fewer bytes would contradict the length and the Content-Range header.
        if (got != static_cast<ssize_t>(bytes.size())) {
            fail_request(request, "not found");
            return;
        }
        auto* held = new std::string(std::move(bytes));
        GBytes* gbytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                    [](gpointer p) { delete static_cast<std::string*>(p); }, held);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        finish_media(request, stream, static_cast<gint64>(g_bytes_get_size(gbytes)), 206, media->mime,
                     content_range(range, media->size));
        g_object_unref(stream);
        g_bytes_unref(gbytes);
        return;
    }
    // The stream takes the descriptor and closes it when it is done.
    GInputStream* stream = g_unix_input_stream_new(media->fd.release(), TRUE);
    // The length comes from the size found at opening, and no Content-Range is given because this
    // is the complete file.
    finish_media(request, stream, static_cast<gint64>(media->size), 200, media->mime, {});
    g_object_unref(stream);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* state = static_cast<WindowState*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.rfind("/media/", 0) == 0) {
        // Cuts six characters of the seven in "/media/", so the slash stays: "/media/home/a.mp4"
        // is passed on as "/home/a.mp4", still escaped as it came.
        serve_media(request, state, path.substr(6));
        return;
    }
    auto file = page_file(path);
    // An unknown path does not end here, since page_file falls back to the entry page. This is
    // reached when the entry page is missing too, or when the file found cannot be unpacked.
    if (!file) {
        fail_request(request, "the page is missing from this build");
        return;
    }
    finish_with_bytes(request, std::move(file->bytes), file->mime);
}

// Handles one message from the page. Returning TRUE tells WebKit that the reply is taken care of
// here, which allows the hook to answer later and from another thread.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    const auto* state = static_cast<WindowState*>(data);
    JSCContext* context = jsc_value_get_context(message);
    // These two references keep the context and the reply alive until the answer is delivered.
    // They are released in the delivery step, so a hook that never answers keeps both.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // One answer, delivered on the main loop as the JSON text {"ok", "value"|"error"};
    // a second one is ignored, since the reply object can be answered once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [context, reply, answered](bool ok, nlohmann::ordered_json value) {
        // The exchange is atomic, so of two threads answering together just one gets through. That
        // also keeps the unrefs below from running twice.
        if (answered->exchange(true)) return;
        nlohmann::ordered_json body = ok ? nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}}
                                         : nlohmann::ordered_json{{"ok", false}, {"error", std::move(value)}};
        // The text is built on the answering thread, and only the JavaScript objects are made on
        // the main one. The replace handler turns invalid UTF-8 into replacement characters, where
        // the default would throw.
        on_main([context, reply, text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
            JSCValue* result = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    // Only the embedded page may call the core; a page from anywhere else
    // that the view might show is refused.
    const gchar* shown = state->view != nullptr ? webkit_web_view_get_uri(state->view) : nullptr;
    // Checked for each message, against the address the view shows at that moment. A missing view
    // or address is refused as well.
    if (shown == nullptr || g_str_has_prefix(shown, "vorlane://") == FALSE) {
        answer(false, "calls are accepted only from the application's own page");
        return TRUE;
    }
    // A message that is not a string reaches the hook as empty text, so the hook has to cope with
    // input that is not JSON.
    gchar* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    const std::string text = raw ? raw : "";
    g_free(raw);
    state->hooks->call(text, answer);
    return TRUE;
}

// May be called from any thread, since the view is touched only inside on_main. An event with
// malformed payload is dropped without notice.
void send_event(WindowState* state, const std::string& event, const std::string& payload) {
    // The payload becomes part of a script: only well-formed JSON text goes in.
    if (!nlohmann::json::accept(payload)) return;
    // Event "tick" with payload {"n":1} calls window.__vorlaneEvent("tick",{"n":1}). Dumping the
    // name as JSON quotes and escapes it. The && test makes the script do nothing while the page
    // has not defined its receiver yet.
    const std::string script = "window.__vorlaneEvent && window.__vorlaneEvent(" +
                               nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               "," + payload + ");";
    on_main([state, script] {
        // Tested at delivery, not when the event is sent, because the window may be destroyed
        // while the event waits in the queue.
        if (state->view == nullptr) return;
        webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
}

// The view stays on the embedded page: navigation elsewhere is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Other decisions, such as those about responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New-window requests are refused even for the page's own scheme, since only a navigation
    // action passes this test. A navigation without an address is refused too.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
        g_str_has_prefix(uri, "vorlane://") != FALSE)
        return FALSE;  // the default: go ahead
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The flag tells the signal handlers and the end of run_window that the exit hook has already run.
void run_exit(WindowState* state) {
    if (state->hooks->on_exit) state->hooks->on_exit();
    state->exited = true;
}

}  // namespace

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // Either variable is enough, and an empty one counts as unset. Without both, GTK is not
    // initialised at all; otherwise a successful check leaves it initialised.
    if ((x == nullptr || *x == '\0') && (w == nullptr || *w == '\0')) return false;
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

int run_window(const WindowHooks& hooks) {
    if (gtk_init_check(nullptr, nullptr) == FALSE) return 1;
    auto state = std::make_unique<WindowState>();
    state->hooks = &hooks;

    WebKitWebContext* context = webkit_web_context_get_default();
    // The default context keeps the state pointer with no destroy callback, so the state must
    // outlive the scheme's registration.
    webkit_web_context_register_uri_scheme(context, "vorlane", serve_scheme, state.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure lets WebKit treat the page like one from a secure origin, and CORS-enabled permits
    // cross-origin requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, "vorlane");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vorlane");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vorlane", nullptr);
    // The part after "::" has to match the handler name registered above, or messages would not
    // arrive here.
    g_signal_connect(content, "script-message-with-reply-received::vorlane", G_CALLBACK(on_call), state.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), hooks.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), hooks.width, hooks.height);
    GdkGeometry geometry{};
    // The hook's size serves as both the starting size and the minimum: with the defaults the
    // window opens at 800 by 600 and can grow but not shrink below that.
    geometry.min_width = hooks.width;
    geometry.min_height = hooks.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

    state->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         run_exit(static_cast<WindowState*>(data));
                         // FALSE lets GTK go on to destroy the window, which triggers the
                         // "destroy" handler below and so ends the loop. The exit hook thus runs
                         // while the view still exists.
                         return FALSE;
                     }),
                     state.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<WindowState*>(data);
                         // Cleared before the loop ends, so that events and calls arriving later
                         // find no view instead of a destroyed one.
                         s->view = nullptr;
                         gtk_main_quit();
                     }),
                     state.get());
    // SIGINT and SIGTERM ask to quit like closing the window does.
    for (int signal_number : {SIGINT, SIGTERM}) {
        // GLib runs this callback from the main loop and not inside the signal handler itself, so
        // the exit hook may take locks or allocate as usual.
        g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<WindowState*>(data);
                // Both signals, or a close followed by a signal, can arrive before the loop has
                // ended; the flag keeps the hook from running again.
                if (!s->exited) run_exit(s);
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            state.get());
    }
    gtk_widget_show_all(window);

    // Subscribed before on_ready, so events raised during the setup already have a receiver. The
    // listener holds the raw state pointer and can be called for as long as the core keeps it.
    if (hooks.subscribe) {
        WindowState* raw = state.get();
        hooks.subscribe([raw](const std::string& event, const std::string& payload) { send_event(raw, event, payload); });
    }
    if (hooks.on_ready) hooks.on_ready();
    webkit_web_view_load_uri(state->view, "vorlane://app/index.html");
    // Switched on just around the loop, so dialogs count as available only while gtk_main can
    // serve them.
    set_dialogs_available(true);
    gtk_main();
    set_dialogs_available(false);
    // Covers a loop that ended without a close request or a signal, for instance when the window
    // was destroyed directly.
    if (!state->exited) run_exit(state.get());
    // The state stays alive: late replies and events may still refer to it
    // while the process ends.
    state.release();
    return 0;
}

}  // namespace vorlane::platform
