#pragma once
// The process: reads the command line and runs the application.
//
//   vorlane                      the window when a display is available,
//                                otherwise serve mode
//   vorlane --serve [--port N]   the page and the commands on the loopback
//                                address; the first line on standard output
//                                is "vorlane: serving http://127.0.0.1:PORT/#token=TOKEN"
//   vorlane --version            prints "vorlane 0.2.6"

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vorlane::app {

struct CommandLine {
    bool version = false;
    bool serve = false;
    int port = 0;  // 0 picks a free port
};

// Reads the arguments after the program name; the text of the problem for
// an unknown option or a port that is not a number from 0 to 65535.
Expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// Runs the application on the calling (main) thread; in window and serve
// mode it ends the process itself when the application exits.
int run(int argc, char** argv);

}  // namespace vorlane::app
