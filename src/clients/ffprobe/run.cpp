/*
 * Runs ffprobe on an open descriptor and turns the way it ended into its report text or an Error.
 * One poll loop drains both output pipes and, whenever a poll brings nothing, compares the child's
 * counters under /proc with the last ones seen, killing it once they have stood still for the
 * stall limit. Only then is the child waited for and its end judged: stall first, then a stop of
 * the run, a signal, the exit status. The path variants open the file and hold it open meanwhile;
 * the probe variants feed the report to parse_proxy_inputs.
 */
#include "clients/ffprobe/run.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "base/text.h"
#include "config/assets.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "config/user_path.h"

namespace vorlane::clients::ffprobe {

namespace process = config::process;

namespace {

// What a running process has done so far: its CPU time in clock ticks and
// the bytes it has read. Either moving is progress; nothing readable counts
// as none.
struct Work {
    unsigned long long cpu_ticks = 0;
    // Both fields are running totals, so the caller compares two readings for inequality and needs
    // no rate.
    unsigned long long read_bytes = 0;
    bool operator==(const Work&) const = default;
};

// A process whose /proc entries cannot be read gives zeros, so repeated failures look like a
// standstill and count towards the stall limit.
Work work_of(pid_t pid) {
    Work work;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The fields after the command name, which may hold spaces and ")".
        const auto close = line.rfind(')');
        // With "812 (a) b) S 1 …" the last ")" is the one before "S", so the first field read is
        // the state, number 3.
        if (close != std::string::npos) {
            std::istringstream fields(line.substr(close + 1));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            // state is field 3; utime and stime are fields 14 and 15.
            for (int index = 3; index <= 15 && fields >> field; ++index) {
                if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
                if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
            }
            work.cpu_ticks = utime + stime;
        }
    }
    // Each line is a key and a number. rchar counts bytes returned by read calls even when they
    // come from the page cache, so cached reads are progress too.
    std::ifstream io(proc + "/io");
    for (std::string key; io >> key;) {
        unsigned long long value = 0;
        io >> value;
        if (key == "rchar:") work.read_bytes = value;
    }
    return work;
}

Error start_failure(const Error& error) {
    const IoError* io = error.io_error();
    return Error::ffprobe("failed to run ffprobe: " + (io != nullptr ? io->system_text() : error.technical_text()));
}

}  // namespace

Result<std::string> run_ffprobe_on(int fd, const std::string& shown, std::chrono::milliseconds stall_limit) {
    process::Command command(config::assets::bin("ffprobe"),
                             {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                              process::passed_fd_path(0)});
    // Both pipes are drained in the same loop; reading one to its end first could leave the child
    // blocked on the other, full one.
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    command.pass_fds = {fd};
    auto child = process::GUARD().spawn(std::move(command));
    if (!child) return unexpected(start_failure(child.error()));

    std::optional<process::UniqueFd> out = child->take_stdout();
    std::optional<process::UniqueFd> err = child->take_stderr();
    // Index 0 is standard output and 1 standard error, here and in sinks. poll ignores a negative
    // descriptor, so -1 stands for a pipe that is absent or finished.
    std::array<pollfd, 2> fds{pollfd{out ? out->get() : -1, POLLIN, 0}, pollfd{err ? err->get() : -1, POLLIN, 0}};
    std::array<std::string, 2> sinks;
    std::array<char, 65536> buffer{};
    // The output pipes are read to their end; between reads, the child's work
    // is looked at about once a second.
    constexpr int kLookEveryMs = 1000;
    Work seen = work_of(child->pid());
    auto last_progress = std::chrono::steady_clock::now();
    bool stalled = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int ready = ::poll(fds.data(), fds.size(), kLookEveryMs);
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            // Any event leads to a read, a hang-up included: the read then returns 0 and retires
            // the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i].append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (ready > 0) {
            last_progress = now;  // it wrote something
            continue;
        }
        const Work work = work_of(child->pid());
        if (work != seen) {
            seen = work;
            last_progress = now;
        } else if (!stalled && now - last_progress >= stall_limit) {
            // Set once, so the kill is sent once; the loop then goes on until both pipes end.
            stalled = true;
            child->kill();  // the pipes close with it
        }
    }
    // Closed before the wait: if poll failed and reading broke off early, a child still writing
    // gets an error instead of blocking on a full pipe.
    out.reset();
    err.reset();

    const auto status = child->wait();
    if (!status) return unexpected(start_failure(status.error()));
    // Tested before the signal, since the kill above would otherwise be reported as an ordinary
    // death by signal.
    if (stalled) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count();
        return unexpected(Error::ffprobe(std::string(kStalled) + " on " + text::lossy(shown) + " for " +
                                         std::to_string(seconds) + " s"));
    }
    // Ended by the cancel of the run it works for, or by the exit: the run
    // stops, the file is not at fault.
    if (status->signal() && config::should_stop()) return unexpected(Error::ffprobe(std::string(kInterrupted)));
    if (const auto signal = status->signal())
        return unexpected(Error::ffprobe("ffprobe failed: ended by signal " + std::to_string(*signal)));
    if (!status->success()) return unexpected(Error::ffprobe("ffprobe failed: " + text::lossy(sinks[1])));
    return std::move(sinks[0]);
}

Result<std::string> run_ffprobe(const std::string& path) {
    auto opened = config::user_path::open_read(path);
    if (!opened) {
        if (config::user_path::unreachable(opened.error()))
            return unexpected(Error::not_found("File not found: " + path));
        return unexpected(std::move(opened).error());
    }
    // `opened` owns the descriptor and lives until this call returns, so the file stays open while
    // ffprobe reads it.
    return run_ffprobe_on(opened->fd.get(), path);
}

Result<ProxyProbe> probe_source(const std::string& path) {
    const std::string report = TRY(run_ffprobe(path));
    return clients::ffprobe::parse_proxy_inputs(report);
}

Result<ProxyProbe> probe_source_on(int fd, const std::string& shown) {
    const std::string report = TRY(run_ffprobe_on(fd, shown));
    return clients::ffprobe::parse_proxy_inputs(report);
}

}  // namespace vorlane::clients::ffprobe
