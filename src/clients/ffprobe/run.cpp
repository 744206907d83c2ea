#include "clients/ffprobe/run.h"

#include <sys/stat.h>

#include "clients/ffmpeg/text.h"
#include "base/text.h"
#include "config/assets.h"
#include "config/process.h"

namespace vorlane::clients::ffprobe {

namespace process = config::process;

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
                                         (io != nullptr ? io->system_text() : child.error().technical_text())));
    }

    auto [out, err] = process::read_outputs(*child);

    const auto status = child->wait();
    if (!status) {
        const IoError* io = status.error().io_error();
        return unexpected(Error::ffprobe("failed to run ffprobe: " +
                                         (io != nullptr ? io->system_text() : status.error().technical_text())));
    }
    if (!status->success()) return unexpected(Error::ffprobe("ffprobe failed: " + text::lossy(err)));
    return out;
}

Result<ProxyProbe> probe_source(const std::string& path) {
    const std::string report = TRY(run_ffprobe(path));
    return clients::ffprobe::parse_proxy_inputs(report);
}

}  // namespace vorlane::clients::ffprobe
