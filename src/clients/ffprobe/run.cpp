#include "clients/ffprobe/run.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "clients/ffmpeg/text.h"
#include "clients/ffmpeg/utf8.h"
#include "config/assets.h"
#include "config/process.h"

namespace vorlane::commands::source_prep {
namespace {

namespace process = config::process;

// Reads both pipes to their end at once, so that neither fills up while the
// other is read.
void read_both(process::UniqueFd out, process::UniqueFd err, std::string& out_text, std::string& err_text) {
    std::array<char, 8192> buffer{};
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out_text, &err_text};
    std::size_t open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
                continue;
            }
            sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

Result<std::string> run_ffprobe(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return unexpected(Error::not_found("File not found: " + path));

    process::Command command(config::assets::bin("ffprobe"),
                             {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                              clients::ffmpeg::local_path(path)});
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    // A guard of its own: the child is a process-group leader like every
    // other, but no cancel request or kill_all of the application's guard
    // reaches it.
    process::ProcessGuard local;
    auto child = local.spawn(std::move(command));
    if (!child) {
        const IoError* io = child.error().io_error();
        return unexpected(Error::ffprobe("failed to run ffprobe: " +
                                         (io != nullptr ? io->description : child.error().technical_text())));
    }

    std::string out, err;
    auto out_fd = child->take_stdout();
    auto err_fd = child->take_stderr();
    if (out_fd && err_fd) read_both(std::move(*out_fd), std::move(*err_fd), out, err);

    const auto status = child->wait();
    if (!status) {
        const IoError* io = status.error().io_error();
        return unexpected(Error::ffprobe("failed to run ffprobe: " +
                                         (io != nullptr ? io->description : status.error().technical_text())));
    }
    if (!status->success()) return unexpected(Error::ffprobe("ffprobe failed: " + clients::ffmpeg::utf8_lossy(err)));
    return out;
}

Result<clients::ffprobe::ProxyProbe> probe_source(const std::string& path) {
    const std::string report = TRY(run_ffprobe(path));
    return clients::ffprobe::parse_proxy_inputs(report);
}

}  // namespace vorlane::commands::source_prep
