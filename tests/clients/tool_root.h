#pragma once
// An asset tree of its own for a test: its "bin" folder starts empty, so the
// tools come from the system, until a test puts a stand-in script there.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/assets.h"
#include "support/testkit.h"

namespace vorlane::test {

class ToolRoot {
public:
    ToolRoot() {
        config::assets::reset_root_for_testing();
        config::assets::set_root(dir_.path());
        std::filesystem::create_directories(dir_.path() / "bin");
    }
    ~ToolRoot() { config::assets::reset_root_for_testing(); }
    ToolRoot(const ToolRoot&) = delete;
    ToolRoot& operator=(const ToolRoot&) = delete;

    // Puts an executable shell script under bin/NAME.
    void install(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace vorlane::test
