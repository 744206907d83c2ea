#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"

namespace vorlane::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockFile = "instance.lock";

std::mutex lock_mutex;
int held_fd = -1;        // held until the process ends; the kernel then drops the lock
std::string announced;   // what the lock file says about this instance

// What the lock file says, as "key value" lines; the value of `key` or empty.
std::string field(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return std::string(line.substr(key.size() + 1));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

// Replaces the lock file's content in place (the lock belongs to this file:
// it is never renamed over).
void write_content(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string read_content(int fd) {
    std::string text(4096, '\0');
    ssize_t n = -1;
    do {
        n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

std::string refusal(const fs::path& data_dir, const std::string& holder) {
    std::string text = "another Vorlane is already running on the data folder " + data_dir.string();
    const std::string pid = field(holder, "pid");
    if (!pid.empty()) text += " (process " + pid + ")";
    const std::string address = field(holder, "address");
    if (!address.empty()) {
        text += "; it serves " + address;
    } else if (field(holder, "mode") == "window") {
        text += " in a window";
    }
    return text + ". Use that one, or end it before starting another.";
}

// Errors of a file system that keeps no locks (a network mount without a
// lock service, some FUSE file systems): the lock cannot be had by anyone.
bool locks_unsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

Expected<std::optional<std::string>, std::string> hold_data_folder(const fs::path& data_dir, bool window) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return unexpected("cannot create the data folder " + data_dir.string() + ": " + ec.message());
    const fs::path file = data_dir / kLockFile;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
    int taken = -1;
    do {
        taken = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    std::optional<std::string> warning;
    if (taken != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return unexpected(refusal(data_dir, read_content(fd.get())));
        if (!locks_unsupported(error)) return unexpected("cannot lock " + file.string() + ": " + std::strerror(error));
        // The lock keeps out a second instance, never the first: this one
        // starts, and says that a second one would not be refused.
        warning = "warning: cannot lock " + file.string() + " (" + std::strerror(error) +
                  "): the data folder's file system keeps no locks, so a second Vorlane started on this folder "
                  "would not be refused; run only one at a time.";
    }
    std::lock_guard lock(lock_mutex);
    announced = "pid " + std::to_string(::getpid()) + "\nmode " + (window ? "window" : "serve") + "\n";
    write_content(fd.get(), announced);
    if (held_fd >= 0) ::close(held_fd);
    held_fd = fd.release();
    return warning;
}

void announce_address(const std::string& address) {
    std::lock_guard lock(lock_mutex);
    if (held_fd < 0) return;
    announced += "address " + address + "\n";
    write_content(held_fd, announced);
}

}  // namespace vorlane::app
