#pragma once
// Another start of the executable in serve mode, made while a first instance
// runs on the same data folder, and how it ended: whether it served after
// all, its exit code, and what it wrote to standard error.

#include <string>

#include "config/process.h"
#include "support/testkit.h"

namespace vorlane::app::test {

struct SecondStart {
    bool served = false;  // it announced an address: it took the data folder
    int exit_code = -1;   // -1000 - signal when killed
    std::string err;
};

// Runs `cmd` (its outputs piped here) until it either announces its address,
// and is then ended, or ends by itself (closing its output).
inline SecondStart start_again(config::process::Command cmd) {
    cmd.stdout_mode = config::process::Stdio::Pipe;
    cmd.stderr_mode = config::process::Stdio::Pipe;
    SecondStart result;
    auto child = config::process::GUARD().spawn(std::move(cmd));
    if (!child) {
        result.err = child.error().technical_text();
        return result;
    }
    const config::process::UniqueFd out = *child->take_stdout();
    const auto line = vorlane::test::read_line(out.get(), vorlane::test::kHangGuard);
    result.served = line && line->starts_with("vorlane: serving");
    // Serving, or silent for the hang guard's time; a start that was refused
    // has ended by now (the end of its output is its exit).
    child->kill();
    result.err = config::process::read_outputs(*child).err;
    const auto status = child->wait();
    if (status) result.exit_code = status->code().value_or(-1000 - status->signal().value_or(0));
    return result;
}

}  // namespace vorlane::app::test
