#include "config/user_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/excerpt.h"
#include "base/text.h"
#include "config/artifacts.h"

namespace vorlane::config::user_path {

namespace {

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The path as a message may quote it: control characters (a NUL, a line
// break) shown as U+FFFD, at most 240 bytes.
std::string shown(std::string_view text) { return excerpt(text::replace_chars(text, control, "\uFFFD"), 240); }

Error refused(std::string key, std::string_view path) {
    return Error::invalid_input(i18n::Msg(std::move(key)).with("path", shown(path)));
}

// Absolute and free of control characters.
Result<fs::path> plain(std::string_view text) {
    if (text.empty() || has_control(text) || text.front() != '/') return unexpected(refused("error.path.unusable", text));
    return fs::path(std::string(text));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the error of a failed close (a delayed write error).
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Opens the attempt's temporary file for writing; it was created empty by
// TempFile and is never reached through a link.
Result<Fd> open_temporary(const artifacts::TempFile& temp) {
    Fd fd(::open(temp.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return unexpected(Error::io(errno, temp.path().string()));
    return fd;
}

// A replaced regular file keeps its permission bits (a private file stays
// private); a new file gets the usual ones.
Result<void> keep_mode(int fd, const fs::path& dest, const fs::path& temporary) {
    struct stat info {};
    if (::lstat(dest.c_str(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {};
    if (::fchmod(fd, info.st_mode & 07777) != 0) return unexpected(Error::io(errno, temporary.string()));
    return {};
}

Result<void> finish(Fd& fd, artifacts::TempFile& temp, Replace replace) {
    if (const int failed = fd.close(); failed != 0) return unexpected(Error::io(failed, temp.path().string()));
    return replace == Replace::Yes ? temp.publish() : temp.publish_new();
}

}  // namespace

bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const text::Decoded d = text::decode_at(text, at);
        if (control(d.code_point)) return true;
        at += d.length;
    }
    return false;
}

Result<fs::path> written(std::string_view text) {
    fs::path path = TRY(plain(text));
    if (!path.has_filename()) return unexpected(refused("error.path.unusable", text));
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return unexpected(refused("error.path.link", text));
        if (!S_ISREG(info.st_mode)) return unexpected(refused("error.path.notFile", text));
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return unexpected(Error::io(errno, path.string()));
    }
    const fs::path parent = path.parent_path();
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return unexpected(refused("error.path.noFolder", parent.string()));
    return path;
}

Result<fs::path> folder(std::string_view text) {
    fs::path path = TRY(plain(text));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return unexpected(refused("error.path.noFolder", text));
    return path;
}

Error too_large(const fs::path& path, std::uint64_t limit) {
    return Error::invalid_input(i18n::Msg("error.path.tooLarge")
                                    .with("path", shown(path.native()))
                                    .with("max", static_cast<std::int64_t>(limit >> 20)));
}

Result<OpenedFile> open_read(const fs::path& path) {
    // Looked at before it is opened: opening some devices does something.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return unexpected(Error::io(errno, path.string()));
    if (!S_ISREG(info.st_mode)) return unexpected(refused("error.path.notRegular", path.native()));
    // Never waits (a pipe put there in the meantime opens at once), and is
    // looked at again on the descriptor, which is what will be read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENXIO) return unexpected(refused("error.path.notRegular", path.native()));  // a socket
        return unexpected(Error::io(errno, path.string()));
    }
    if (::fstat(fd.get(), &info) != 0) return unexpected(Error::io(errno, path.string()));
    if (!S_ISREG(info.st_mode)) return unexpected(refused("error.path.notRegular", path.native()));
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

Result<fs::path> read(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return unexpected(refused("error.path.unreadable", text));
    fs::path path{std::string(text)};
    auto opened = open_read(path);
    if (!opened && opened.error().kind() != Error::Kind::InvalidInput) return path;  // the reader reports it
    if (!opened) return unexpected(std::move(opened).error());
    return path;
}

Result<std::string> read_bytes(const fs::path& path, std::uint64_t limit) {
    OpenedFile file = TRY(open_read(path));
    if (file.size > limit) return unexpected(too_large(path, limit));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(file.size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) return unexpected(too_large(path, limit));
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, got + (got >> 1) + 4096)));
        }
        const ssize_t n = ::read(file.fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error::io(errno, path.string()));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return unexpected(too_large(path, limit));
    bytes.resize(got);
    return bytes;
}

Result<void> write_file(const fs::path& dest, std::string_view bytes) {
    artifacts::TempFile temp = TRY(artifacts::TempFile::create_beside(dest));
    Fd fd = TRY(open_temporary(temp));
    TRY(keep_mode(fd.get(), dest, temp.path()));
    TRY(artifacts::write_all(fd.get(), bytes, temp.path()));
    return finish(fd, temp, Replace::Yes);
}

Result<void> copy_file(const fs::path& from, const fs::path& dest, Replace replace) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return unexpected(Error::io(errno, from.string()));
    artifacts::TempFile temp = TRY(artifacts::TempFile::create_beside(dest));
    Fd out = TRY(open_temporary(temp));
    if (replace == Replace::Yes) TRY(keep_mode(out.get(), dest, temp.path()));
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error::io(errno, from.string()));
        }
        if (n == 0) break;
        TRY(artifacts::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), temp.path()));
    }
    return finish(out, temp, replace);
}

}  // namespace vorlane::config::user_path
