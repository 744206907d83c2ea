#pragma once
// Shared test harness: temporary folders and data directories, child commands,
// generated media and model fixtures, and a loopback HTTP fake.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vorlane::test {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vorlane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Points XDG_DATA_HOME at a temporary folder for the life of the object and
// restores the previous value afterwards. data_dir() is where the application
// keeps its files under it.
class ScopedDataDir {
public:
    ScopedDataDir();
    ~ScopedDataDir();
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;
    const fs::path& xdg_data_home() const { return dir_.path(); }
    fs::path data_dir() const { return dir_.path() / "com.bexal.vorlane"; }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

struct CommandResult {
    int exit_code = -1;   // -1 when the program could not be started or was killed
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs a program (looked up on PATH) and waits for it, capturing both outputs.
CommandResult run_command(const std::vector<std::string>& argv);

// Source folder of the fixture generators, and the cache for what they make
// (kept between test runs in the build tree).
fs::path fixtures_dir();
fs::path cache_dir();

// Runs /usr/bin/python3 tests/fixtures/<script> OUT ARGS... once and returns OUT,
// a file in the cache named after the script and its arguments. Fails the
// calling test (by an exception caught by GoogleTest) when the generator fails.
fs::path generated_fixture(const std::string& script, const std::string& out_name,
                           const std::vector<std::string>& args = {});

// Synthetic media made with ffmpeg's lavfi sources (and espeak-ng for speech),
// cached by its description.
struct MediaSpec {
    double seconds = 2.0;
    int width = 320;
    int height = 240;
    int fps = 25;
    bool video = true;
    bool audio = true;
    std::string speech;    // spoken by espeak-ng when not empty, instead of a tone
    // A lavfi graph for the sound in place of the tone ("anullsrc": silence);
    // `speech` takes precedence.
    std::string audio_source;
    int rotation = 0;      // display-matrix rotation tag (90, 180, 270)
    bool hdr = false;      // tagged as BT.2020 / PQ, 10-bit
    std::string container = "mp4";
    // A lavfi graph for the picture in place of the test pattern (its size
    // and rate are the graph's own; the length is cut to `seconds`).
    std::string video_source;
};
fs::path make_media(const MediaSpec& spec);

// A cpp-httplib server on 127.0.0.1 at a free port, running on its own thread
// until the object goes away. Register handlers on server() before start().
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string base_url() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// How long a test waits for something that must come before it calls it a
// hang: long enough for a machine busy with other work, so that a slow run
// never fails on it. Not a statement about speed (benchmarks measure that).
inline constexpr std::chrono::minutes kHangGuard{2};

// Asks `done` every `every` until it holds (true) or `limit` has passed
// (false, after one last ask).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangGuard,
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

// How long a job may show no sign of work before it counts as hung: a stage
// on a busy machine is slow, but never still for that long.
inline constexpr std::chrono::minutes kStalled{10};

// Reads a row (a job's, as "get_job" answers it) every `every` until `done`
// holds for it, and answers the last row read. A job whose row has not
// changed for kStalled, and whose `activity` (when given: a count that grows
// while it works, asked every few seconds) has not grown either, fails the
// calling test and ends the wait.
nlohmann::json poll_row(const std::function<nlohmann::json()>& read,
                        const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds every,
                        const std::function<std::uint64_t()>& activity = {});

// One line from a pipe, waiting at most `timeout`; nothing on end of file
// or when the time runs out.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);

// A file's whole content, as bytes; empty when it cannot be read.
std::string read_file(const fs::path& file);

// The names of a folder's entries, sorted.
std::vector<std::string> names_in(const fs::path& folder);

}  // namespace vorlane::test
