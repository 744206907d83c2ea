/*
 * Gives tests scratch folders and environment changes that undo themselves, child programs with
 * captured output, cached generated files, a loopback HTTP server and waits with time limits. A
 * generated file lives in a folder named by a hash of its description; it is built there under a
 * temporary name and renamed when finished, so a failed run leaves nothing under the final name.
 * Both generators start their programs through the same command runner and share one lock, which
 * orders the threads of this process only.
 */
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

// Handed to each child, so programs started while a scoped variable is set see its value.
extern char** environ;

namespace vorlane::test {

namespace {

std::string random_suffix() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    std::ostringstream s;
    s << std::hex << gen();
    return s.str();
}

// Keeps unset apart from empty, so that a restore can unset the variable again. The value is
// copied because a later setenv may invalidate the pointer.
std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

// Cache keys: a short stable hash of a description.
std::string hash_of(const std::string& text) {
    // Arithmetic wraps at 64 bits, and bytes are taken unsigned so that those above 127 are not
    // sign-extended. Changing either constant renames every cache folder, and everything is
    // generated again.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

std::mutex& fixture_lock() {
    static std::mutex m;
    return m;
}

// Any nonzero result throws, including the -1 of a program killed by a signal; the message carries
// what it wrote to standard error.
void run_or_throw(const std::vector<std::string>& argv) {
    CommandResult r = run_command(argv);
    if (r.exit_code != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error("command failed (" + std::to_string(r.exit_code) + "): " + line + "\n" + r.err);
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that does not exist yet is accepted, since create_directories below makes the
    // missing parents too.
    fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
    path_ = base / (prefix + "-" + random_suffix());
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code the removal does not throw, which in a destructor would end the process;
    // what cannot be removed stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedDataDir::ScopedDataDir() : dir_("vorlane-data"), previous_(get_env("XDG_DATA_HOME")) {
    set_env("XDG_DATA_HOME", dir_.path().string());
}

// The variable is restored before the member dir_ is destroyed, so it does not go on naming a
// removed folder.
ScopedDataDir::~ScopedDataDir() { set_env("XDG_DATA_HOME", previous_); }

// Without a value the variable is unset for the scope. The old value is looked up by name_, as
// name has been moved from by then, so name_ must be declared before previous_. Overlapping scopes
// of one variable must end in reverse order.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(get_env(name_)) {
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, previous_); }

// Blocks until the child has closed both outputs and exited, with no time limit. argv needs at
// least the program's name. If a pipe or the start fails, exit_code keeps its initial value.
CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lose close-on-exec while the pipe ends keep it, so the child is left
    // with just 1 and 2 open on the pipes.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    // Both pipes are drained together: reading one to its end first could deadlock with a child
    // blocked on the other, full one. End of file arrives only because the parent has closed its
    // own write ends.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN, so any event leads to a read, which then returns
            // 0. A closed entry gets descriptor -1, which poll skips.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit status 3 gives 3; death by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

fs::path fixtures_dir() { return fs::path(VORLANE_FIXTURES_DIR); }

fs::path cache_dir() {
    fs::path dir(VORLANE_TEST_CACHE_DIR);
    fs::create_directories(dir);
    return dir;
}

// Runs the Python script with the output path as its first argument and `args` after it, unless
// the cache already holds the result.
fs::path generated_fixture(const std::string& script, const std::string& out_name,
                           const std::vector<std::string>& args) {
    std::string key = script;
    // The separator keeps {"ab", "c"} and {"a", "bc"} from sharing a key.
    for (const auto& a : args) key += "\x1f" + a;
    // The generator's own text is part of the key, so an edited generator
    // makes a fresh file.
    {
        std::ifstream in(fixtures_dir() / script, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        key += "\x1e" + text.str();
    }
    const fs::path dir = cache_dir() / "fixtures" / hash_of(key);
    const fs::path out = dir / out_name;
    // Held while the script runs, so a second thread wanting the same file waits and then finds
    // it. Two processes may both build it; each has its own temporary name and the later rename
    // replaces the earlier file.
    std::lock_guard lock(fixture_lock());
    if (fs::exists(out)) return out;
    fs::create_directories(dir);
    const fs::path tmp = dir / (out_name + ".tmp-" + random_suffix());
    std::vector<std::string> argv{"/usr/bin/python3", (fixtures_dir() / script).string(), tmp.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    run_or_throw(argv);
    fs::rename(tmp, out);
    return out;
}

fs::path make_media(const MediaSpec& spec) {
    std::ostringstream key;
    // The ffmpeg options chosen below are not part of the key: after changing them, files already
    // cached are still returned until the cache is cleared.
    key << spec.seconds << '|' << spec.width << 'x' << spec.height << '@' << spec.fps << '|' << spec.video << spec.audio
        << '|' << spec.speech << '|' << spec.rotation << '|' << spec.hdr << '|' << spec.container;
    if (!spec.video_source.empty()) key << '|' << spec.video_source;
    // The label keeps an audio source from giving the same key as an equal video source.
    if (!spec.audio_source.empty()) key << "|audio:" << spec.audio_source;
    const fs::path dir = cache_dir() / "media" / hash_of(key.str());
    const fs::path out = dir / ("media." + spec.container);
    std::lock_guard lock(fixture_lock());
    if (fs::exists(out)) return out;
    fs::create_directories(dir);
    // The container stays as the last extension because ffmpeg picks the output format from it.
    const std::string tmp_name = "media.tmp-" + random_suffix() + "." + spec.container;
    const fs::path tmp = dir / tmp_name;
    const std::string dur = std::to_string(spec.seconds);

    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (spec.video) {
        std::ostringstream src;
        // Width, height and rate shape only the test pattern; a custom source must state its own,
        // and these fields then merely alter the key.
        if (spec.video_source.empty())
            src << "testsrc2=size=" << spec.width << "x" << spec.height << ":rate=" << spec.fps << ":duration=" << dur;
        else
            src << spec.video_source;
        argv.insert(argv.end(), {"-f", "lavfi", "-i", src.str()});
    }
    fs::path speech_wav;
    if (spec.audio) {
        // Speech wins over audio_source when both are set.
        if (!spec.speech.empty()) {
            speech_wav = dir / ("speech-" + random_suffix() + ".wav");
            run_or_throw({"espeak-ng", "-w", speech_wav.string(), spec.speech});
            // Pad or cut the speech to the requested length.
            argv.insert(argv.end(), {"-i", speech_wav.string()});
        } else if (!spec.audio_source.empty()) {
            argv.insert(argv.end(), {"-f", "lavfi", "-i", spec.audio_source});
        } else {
            argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + dur});
        }
    }
    if (spec.audio && !spec.speech.empty()) {
        // apad adds silence without end and atrim stops it: 12 seconds of speech in a 40-second
        // file are followed by 28 of silence.
        argv.insert(argv.end(), {"-af", "apad,atrim=0:" + dur, "-ar", "48000"});
    }
    if (spec.video) {
        if (spec.hdr) {
            argv.insert(argv.end(), {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error",
                                     "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
        } else {
            argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        }
    }
    if (spec.audio) argv.insert(argv.end(), {"-c:a", spec.container == "mp4" ? "aac" : "pcm_s16le"});
    // Also ends custom sources that would otherwise run forever.
    argv.insert(argv.end(), {"-t", dur});
    if (spec.rotation != 0 && spec.video) {
        // Write plainly first, then tag the display rotation by stream copy.
        const fs::path plain = dir / ("plain-" + tmp_name);
        argv.push_back(plain.string());
        run_or_throw(argv);
        run_or_throw({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", plain.string(),
                      "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(spec.rotation), tmp.string()});
        fs::remove(plain);
    } else {
        argv.push_back(tmp.string());
        run_or_throw(argv);
    }
    if (!speech_wav.empty()) fs::remove(speech_wav);
    // Reached only if every command succeeded; after a throw the final name is still absent, so
    // the next call builds again.
    fs::rename(tmp, out);
    return out;
}

LoopbackServer::LoopbackServer() = default;

// Handlers are to be registered before this call. Binding comes before the thread starts, so the
// port is known on return, and the wait for the running state means that requests, and a stop in
// the destructor, find a live server.
void LoopbackServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    // A handler that is still blocked holds this up, so owners must release theirs first, as
    // FakeModel does. Without start() there is no thread to join.
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    // One last check catches a condition met during the final sleep, and gives a zero limit one
    // try.
    return done();
}

// The limit is on standing still, not on total time: each change of the row or of the activity
// count restarts it. On a stall the test is marked failed but the last row is still returned, so
// callers may get one that `done` rejects.
nlohmann::json poll_row(const std::function<nlohmann::json()>& read,
                        const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds every,
                        const std::function<std::uint64_t()>& activity) {
    using Clock = std::chrono::steady_clock;
    nlohmann::json row = read();
    auto moved = Clock::now();
    auto asked = moved;
    std::uint64_t work = activity ? activity() : 0;
    while (!done(row)) {
        // Activity is asked for about every five seconds at most, however short `every` is.
        if (activity && Clock::now() - asked > std::chrono::seconds(5)) {
            asked = Clock::now();
            if (const std::uint64_t now = activity(); now != work) {
                work = now;
                moved = asked;
            }
        }
        if (Clock::now() - moved > kStalled) {
            ADD_FAILURE() << "no sign of work for " << kStalled.count() << " minutes: " << row.dump();
            break;
        }
        std::this_thread::sleep_for(every);
        nlohmann::json now = read();
        if (now != row) moved = Clock::now();
        row = std::move(now);
    }
    return row;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the deadline, which it can overrun by
        // about one slice.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        // One byte at a time, so whatever follows the newline stays in the descriptor for the next
        // call. At end of file a partial line is dropped.
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vorlane::test
