#pragma once
// The process: reads the command line and runs the application.
//
//   vorlane                      the window when a display is available,
//                                otherwise serve mode
//   vorlane --serve [--port N]   the page and the commands on the loopback
//                                address; the first line on standard output
//                                is "vorlane: serving http://127.0.0.1:PORT/#token=TOKEN".
//                                Without --port the address stays the same
//                                from one start to the next (see serve_ports)
//   vorlane --version            prints "vorlane 0.2.6"
//   vorlane --help (or -h)       prints the usage
//
// An unknown option or a bad port prints the problem and the usage on
// standard error and ends with status 2.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vorlane::app {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool serve = false;
    std::optional<int> port;  // --port N (0 picks a free port); absent: serve_ports
};

// The port serve mode listens on unless --port names one: the page's origin
// includes the port, and the page keeps its preferences (language, theme,
// tours done) per origin, so every start tries the same ports in order: the
// one the last start had to fall back to (remembered in the data directory),
// then kDefaultServePort, then any free port.
inline constexpr int kDefaultServePort = 47821;
std::vector<int> serve_ports(const std::filesystem::path& data_dir);
// Remembers a port that serve mode bound other than the default, so the next
// start tries it first; the default itself clears the memory.
void remember_serve_port(const std::filesystem::path& data_dir, int port);

// The usage text: every option the executable takes, one line each.
std::string usage();

// Reads the arguments after the program name; the text of the problem for
// an unknown option or a port that is not a number from 0 to 65535.
Expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// Runs the application on the calling (main) thread; in window and serve
// mode it ends the process itself when the application exits.
int run(int argc, char** argv);

}  // namespace vorlane::app
