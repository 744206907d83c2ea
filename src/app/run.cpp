#include "app/run.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/bridge.h"
#include "app/command_table.h"
#include "app/event_hub.h"
#include "app/exit.h"
#include "app/instance_lock.h"
#include "app/page_call.h"
#include "app/panic.h"
#include "router/router.h"
#include "app/setup.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "app/version.h"
#include "config/artifacts.h"
#include "config/data_dir.h"
#include "store/credentials.h"
#include "platform/linux/notifications.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/window.h"

namespace vorlane::app {

namespace fs = std::filesystem;

Expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    auto read_port = [&line](std::string_view text) -> bool {
        int port = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return false;
        line.port = port;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--serve") {
            line.serve = true;
        } else if (a == "--port") {
            if (i + 1 >= args.size()) return unexpected(std::string("--port needs a number"));
            if (!read_port(args[++i])) return unexpected("not a port: " + args[i]);
        } else if (a.rfind("--port=", 0) == 0) {
            if (!read_port(std::string_view(a).substr(7))) return unexpected("not a port: " + a.substr(7));
        } else {
            return unexpected("unknown option: " + a);
        }
    }
    return line;
}

std::string usage() {
    return "usage: vorlane [--serve [--port N]]\n"
           "       vorlane --version\n"
           "       vorlane --help\n"
           "\n"
           "Opens the window when a display is available; without one, or with --serve,\n"
           "serves the page on the loopback address and prints where to open it.\n"
           "\n"
           "  --serve       serve the page on 127.0.0.1 instead of opening the window; the\n"
           "                first line on standard output is the address to open\n"
           "  --port N      the port to serve on (0: any free port); without it, " +
           std::to_string(kDefaultServePort) +
           ", or the\n"
           "                port the last start fell back to when that one was taken\n"
           "  --version     print the version and exit\n"
           "  -h, --help    print this help and exit\n";
}

namespace {

constexpr const char* kServePortFile = "serve-port";

}  // namespace

std::vector<int> serve_ports(const fs::path& data_dir) {
    std::vector<int> ports;
    std::ifstream in(data_dir / kServePortFile);
    std::string text;
    if (in && std::getline(in, text)) {
        int port = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535 && port != kDefaultServePort)
            ports.push_back(port);
    }
    ports.push_back(kDefaultServePort);
    ports.push_back(0);
    return ports;
}

void remember_serve_port(const fs::path& data_dir, int port) {
    std::error_code ec;
    if (port == kDefaultServePort) {
        fs::remove(data_dir / kServePortFile, ec);
        return;
    }
    if (auto written = config::artifacts::write_bytes_at(data_dir / kServePortFile, std::to_string(port) + "\n"); !written)
        std::fprintf(stderr, "vorlane: cannot remember the port: %s\n", written.error().technical_text().c_str());
}

namespace {

// What both modes share: the events fan-out, the commands, the exit.
struct Shell {
    router::AppState& state = router::state();
    EventHub* hub = new EventHub();      // these live as long as the process:
    router::Router* router = new router::Router();       // threads started by commands may
    router::TaskPool* pool = new router::TaskPool();     // still use them while it ends
};

Shell& make_shell() {
    static Shell* const shell = new Shell();
    shell->state.handle.events = sink_of(*shell->hub);
    shell->state.handle.notifier = std::make_shared<platform::DesktopNotifier>();
    store::credentials::install(std::make_shared<platform::SecretServiceStore>());
    register_commands(*shell->router, *shell->pool, shell->state);
    return *shell;
}

void run_setup(router::AppState& state) {
    auto done = setup(state, std::cerr);
    if (!done) panic(done.error().message);
}

std::function<bool(const fs::path&)> media_allowed(router::AppState& state) {
    return [&state](const fs::path& path) { return state.media.allowed(path); };
}

// The main thread's id, for forward_stop.
pid_t main_tid = 0;

// A stop signal that reached a thread which does not block it: a thread a
// library started before main() (the web engine's, linked in for the
// window) inherits no blocked signals, and there the default action would
// end the process without its orderly exit. The handler hands the signal
// to the main thread, which blocks it and takes it with sigwait.
void forward_stop(int signal_number) {
    const int saved = errno;
    ::syscall(SYS_tgkill, ::getpid(), main_tid, signal_number);
    errno = saved;
}

// Serve mode: setup, then the bridge; runs until SIGINT or SIGTERM (blocked
// in every thread this program starts, taken here by sigwait).
int serve(std::optional<int> port, const sigset_t& stop_signals) {
    main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    struct sigaction forward {};
    forward.sa_handler = forward_stop;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &forward, nullptr);
    ::sigaction(SIGTERM, &forward, nullptr);
    Shell& shell = make_shell();
    run_setup(shell.state);
    const std::vector<int> ports = port ? std::vector<int>{*port} : serve_ports(shell.state.data_dir);
    Bridge* bridge = nullptr;
    for (const int p : ports) {
        auto* tried = new Bridge(*shell.router, *shell.hub, BridgeOptions{p, media_allowed(shell.state)});
        if (tried->start()) {
            bridge = tried;
            break;
        }
        delete tried;
        if (!port) std::fprintf(stderr, "vorlane: 127.0.0.1:%d is taken, trying another port\n", p);
    }
    if (bridge == nullptr) {
        std::fprintf(stderr, "vorlane: cannot listen on 127.0.0.1:%d\n", port.value_or(0));
        return 1;
    }
    if (!port) remember_serve_port(shell.state.data_dir, bridge->port());
    const std::string url = bridge->url();
    announce_address(url.substr(0, url.find('#')));  // a start refused later names it, without the token
    std::printf("vorlane: serving %s\n", bridge->url().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    std::fprintf(stderr, "vorlane: stopping (signal %d)\n", signal_number);
    handle_exit();
    return 0;
}

// Window mode: the window first, then setup (before the page loads), then
// the page's commands; the exit handling when the window closes or the
// process is asked to quit.
int window() {
    Shell& shell = make_shell();
    platform::WindowHooks hooks;
    hooks.call = [router = shell.router](std::string_view message, platform::CallReply reply) {
        answer_envelope(*router, message, [reply = std::move(reply)](CallAnswer a) {
            reply(a.status == CallAnswer::Status::Ok, std::move(a.value));
        });
    };
    hooks.subscribe = [hub = shell.hub](platform::EventListener listener) { hub->subscribe(std::move(listener)); };
    hooks.on_ready = [&shell] { run_setup(shell.state); };
    hooks.on_exit = handle_exit;
    hooks.media_allowed = media_allowed(shell.state);
    const int code = platform::run_window(hooks);
    handle_exit();  // the exit itself, after the request
    return code;
}

// Holds the data folder for this process before any start-up work touches
// it; false, with the reason on standard error, when another running
// instance holds it. On a file system without locks it starts with a
// warning there. A folder that cannot be resolved is left to the set-up,
// which says so.
bool take_data_folder(bool window_mode) {
    const auto dir = config::data_dir();
    if (!dir) return true;
    const auto held = hold_data_folder(*dir, window_mode);
    if (!held) {
        std::fprintf(stderr, "vorlane: %s\n", held.error().c_str());
        return false;
    }
    if (*held) std::fprintf(stderr, "vorlane: %s\n", (*held)->c_str());
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    // A client that hangs up mid-reply must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto line = parse_command_line(args);
    if (!line) {
        std::fprintf(stderr, "vorlane: %s\n\n%s", line.error().c_str(), usage().c_str());
        return 2;
    }
    if (line->help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (line->version) {
        std::printf("vorlane %.*s\n", static_cast<int>(version().size()), version().data());
        return 0;
    }

    // SIGINT and SIGTERM are blocked before any thread starts, so that every
    // thread inherits the mask: serve mode takes them with sigwait, the
    // window unblocks them on the main thread and lets its event loop handle them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const bool window_mode = !line->serve && platform::display_available();
    if (!take_data_folder(window_mode)) {
        std::fflush(stderr);
        std::_Exit(1);
    }

    int code = 0;
    if (window_mode) {
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        code = window();
    } else {
        code = serve(line->port, stop_signals);
    }
    // Threads started by commands may still run: end the process without
    // destroying what they use.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace vorlane::app
