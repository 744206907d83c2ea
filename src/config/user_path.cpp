#include "config/user_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "base/excerpt.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "config/artifacts.h"
#include "config/data_dir.h"
#include "config/process.h"

namespace vorlane::config::user_path {

namespace {

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The path as a message may quote it: control characters (a NUL, a line
// break) shown as U+FFFD, at most 240 bytes.
std::string shown(std::string_view text) { return excerpt(text::replace_chars(text, control, "\uFFFD"), 240); }

Error refused(std::string key, std::string_view path) {
    return Error::invalid_input(i18n::Msg(std::move(key)).with("path", shown(path)));
}

// The most the system takes: a path of 4,095 bytes (with its NUL, 4,096)
// and names of 255 bytes.
constexpr std::size_t kMaxPath = PATH_MAX - 1;
constexpr std::size_t kMaxName = NAME_MAX;

// Whether a name on the way is longer than the system takes.
bool name_too_long(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        if (end - at > kMaxName) return true;
        at = end + 1;
    }
    return false;
}

// Absolute, free of control characters, and within the system's lengths.
Result<fs::path> plain(std::string_view text) {
    if (text.empty() || has_control(text) || text.front() != '/') return unexpected(refused("error.path.unusable", text));
    if (text.size() > kMaxPath || name_too_long(text)) return unexpected(refused("error.path.tooLong", text));
    return fs::path(std::string(text));
}

// A folder by device and inode.
using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The mount an open folder was reached through, when the kernel tells.
std::optional<std::uint64_t> mount_of(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return info.stx_mnt_id;
}

// A folder and those above it through "..", up to the root, each with
// whether ".." leaves its mount there: the root of a mount, a folder where
// the kernel does not tell, and the last one reached when a step up cannot
// be taken (what lies above is unknown).
struct Step {
    Identity folder;
    bool mount_root = false;
};
std::vector<Step> ancestry(int folder) {
    std::vector<Step> steps;
    UniqueFd at(::fcntl(folder, F_DUPFD_CLOEXEC, 3));
    for (int depth = 0; at && depth < 4096; ++depth) {
        const auto here = identity(at.get());
        if (!here) break;
        UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto above = up ? identity(up.get()) : std::nullopt;
        const auto mount = mount_of(at.get());
        const bool root = !above || *above == *here;
        steps.push_back({*here, root || !mount || mount != mount_of(up.get())});
        if (root) break;
        at = std::move(up);
    }
    return steps;
}

// Whether `dir` or a folder anywhere below it (links not followed) is one of
// `wanted`; `seen` keeps a folder reached twice (through a mount inside)
// from being looked through again.
bool holds_any(int dir, const std::set<Identity>& wanted, std::set<Identity>& seen, int depth) {
    const auto here = identity(dir);
    if (!here) return false;
    if (wanted.contains(*here)) return true;
    if (!seen.insert(*here).second || depth > 256) return false;
    std::vector<std::string> folders;
    {
        const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return false;
        DIR* entries = ::fdopendir(listing);
        if (entries == nullptr) {
            ::close(listing);
            return false;
        }
        while (const dirent* entry = ::readdir(entries)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.emplace_back(name);
        }
        ::closedir(entries);
    }
    for (const std::string& name : folders) {
        const UniqueFd sub(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub && holds_any(sub.get(), wanted, seen, depth + 1)) return true;
    }
    return false;
}

// Whether the open folder is the application's data folder or lies anywhere
// below it, however its path led there (a link, "..", /proc/self/cwd, a bind
// mount of the data folder or of any folder in it): compared by device and
// inode. Walking up through ".." finds the data folder itself, unless the
// walk leaves a mount whose root is a folder inside the data folder (a bind
// mount of one): such a mount root is looked for among the data folder's
// own folders. Only the roots of mounts that hold the data folder are known
// to be outside it, so the data folder is looked through only when the
// destination lies under another mount.
bool inside_data_folder(int folder) {
    const auto data = config::data_dir();
    if (!data) return false;
    const UniqueFd own(::open(data->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto own_id = own ? identity(own.get()) : std::nullopt;
    if (!own_id) return false;
    std::set<Identity> mount_roots;
    for (const Step& step : ancestry(folder)) {
        if (step.folder == *own_id) return true;
        if (step.mount_root) mount_roots.insert(step.folder);
    }
    for (const Step& step : ancestry(own.get())) mount_roots.erase(step.folder);
    if (mount_roots.empty()) return false;
    std::set<Identity> seen;
    return holds_any(own.get(), mount_roots, seen, 0);
}

// Whether the open folder is on a file system of the kernel's own (/proc,
// /sys and the like), where no file of the user's can be saved.
bool kernel_file_system(int folder) {
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case SELINUX_MAGIC:
        case BINFMTFS_MAGIC: return true;
        default: return false;
    }
}

// Opens the folder once (links on the way are followed: what counts is
// where the descriptor leads) and checks that descriptor: an existing folder
// that files may be saved in, neither the application's own nor the
// kernel's. `missing` is what the refusal of a missing folder quotes,
// `shown_path` what the others quote.
Result<UniqueFd> open_usable_folder(const fs::path& folder, std::string_view missing, std::string_view shown_path) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR: return unexpected(refused("error.path.noFolder", missing));
            case ENAMETOOLONG: return unexpected(refused("error.path.tooLong", shown_path));
            case ELOOP:
            case EACCES:
            case EPERM: return unexpected(refused("error.path.unusable", shown_path));
            default: return unexpected(Error::io(errno, folder.string()));
        }
    }
    if (inside_data_folder(fd.get())) return unexpected(refused("error.path.ownData", shown_path));
    if (kernel_file_system(fd.get())) return unexpected(refused("error.path.unusable", shown_path));
    return fd;
}

// A failure that the place itself causes (the folder went away, a read-only
// or foreign file system refused the name, a folder put at the name) is the
// caller's, not an internal fault.
Error place_error(Error error, const fs::path& dest) {
    const IoError* io = error.io_error();
    switch (io && io->os_code ? *io->os_code : 0) {
        case ENOENT:
        case ENOTDIR: return refused("error.path.noFolder", dest.parent_path().native());
        case EISDIR:
        case ENOTEMPTY: return refused("error.path.notFile", dest.native());
        case EROFS:
        case EINVAL:
        case ELOOP:
        case EACCES:
        case EPERM: return refused("error.path.unusable", dest.native());
        case ENAMETOOLONG: return refused("error.path.tooLong", dest.native());
        default: return error;
    }
}

Result<artifacts::TempFile> temp_in(const Destination& dest, artifacts::Record record, artifacts::Writer writer) {
    auto temp = artifacts::TempFile::create_in(dest.folder.get(), dest.path, record, writer);
    if (!temp) return unexpected(place_error(std::move(temp).error(), dest.path));
    return temp;
}

}  // namespace

Result<void> publish(artifacts::TempFile& temp, const Destination& dest) {
    auto published = temp.publish();
    if (!published) return unexpected(place_error(std::move(published).error(), dest.path));
    return {};
}

Result<artifacts::TempFile> new_file_beside(const Destination& dest) {
    return temp_in(dest, artifacts::Record::Yes, artifacts::Writer::Tool);
}

namespace {

// The source's bytes, appended to the temporary file.
Result<void> copy_into(artifacts::TempFile& temp, const fs::path& from) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return unexpected(Error::io(errno, from.string()));
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error::io(errno, from.string()));
        }
        if (n == 0) return {};
        TRY(temp.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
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

Error unusable(std::string_view text) { return refused("error.path.unusable", text); }

Result<Destination> open_written(std::string_view text) {
    fs::path path = TRY(plain(text));
    if (!path.has_filename()) return unexpected(refused("error.path.unusable", text));
    const fs::path parent = path.parent_path();
    UniqueFd folder = TRY(open_usable_folder(parent, parent.native(), text));
    // What stands at the name, looked at in the folder that was checked and
    // not followed if it is a link.
    struct stat info {};
    if (::fstatat(folder.get(), path.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return unexpected(refused("error.path.link", text));
        if (!S_ISREG(info.st_mode)) return unexpected(refused("error.path.notFile", text));
    } else if (errno == ENAMETOOLONG) {
        return unexpected(refused("error.path.tooLong", text));
    } else if (errno == EACCES) {
        return unexpected(refused("error.path.unusable", text));
    } else if (errno != ENOENT) {
        return unexpected(Error::io(errno, path.string()));
    }
    return Destination{std::move(path), std::move(folder)};
}

Result<Folder> open_folder(std::string_view text) {
    fs::path path = TRY(plain(text));
    UniqueFd fd = TRY(open_usable_folder(path, text, text));
    return Folder{std::move(path), std::move(fd)};
}

Result<fs::path> folder(std::string_view text) { return TRY(open_folder(text)).path; }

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
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), info.st_dev, info.st_ino};
}

bool unreachable(const Error& error) {
    const IoError* io = error.io_error();
    if (io == nullptr || !io->os_code) return false;
    switch (*io->os_code) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return true;
        default: return false;
    }
}

Result<fs::path> read(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return unexpected(refused("error.path.unreadable", text));
    fs::path path{std::string(text)};
    auto opened = open_read(path);
    if (!opened && opened.error().kind() != Error::Kind::InvalidInput) return path;  // the reader reports it
    if (!opened) return unexpected(std::move(opened).error());
    return path;
}

ssize_t read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

Result<std::string> read_opened(const OpenedFile& file, const fs::path& path, std::uint64_t limit) {
    if (file.size > limit) return unexpected(too_large(path, limit));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(file.size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) return unexpected(too_large(path, limit));
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, got + (got >> 1) + 4096)));
        }
        const ssize_t n = read_at(file.fd.get(), bytes.data() + got, bytes.size() - got, got);
        if (n < 0) return unexpected(Error::io(errno, path.string()));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return unexpected(too_large(path, limit));
    bytes.resize(got);
    return bytes;
}

Result<std::string> read_bytes(const fs::path& path, std::uint64_t limit) {
    const OpenedFile file = TRY(open_read(path));
    return read_opened(file, path, limit);
}

Result<void> copy_opened(const OpenedFile& file, const fs::path& path, artifacts::TempFile& temp) {
    std::string buffer(1 << 20, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = read_at(file.fd.get(), buffer.data(), buffer.size(), static_cast<std::uint64_t>(at));
        if (n < 0) return unexpected(Error::io(errno, path.string()));
        if (n == 0) return {};
        TRY(temp.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
        at += n;
    }
}

Result<void> write_file(const Destination& dest, std::string_view bytes) {
    artifacts::TempFile temp = TRY(temp_in(dest, artifacts::Record::Yes, artifacts::Writer::Own));
    TRY(temp.write(bytes));
    return publish(temp, dest);
}

Result<void> copy_file(const fs::path& from, const Destination& dest) {
    artifacts::TempFile temp = TRY(temp_in(dest, artifacts::Record::Yes, artifacts::Writer::Own));
    TRY(copy_into(temp, from));
    return publish(temp, dest);
}

Result<fs::path> copy_new(const fs::path& from, const Folder& folder, const std::vector<fs::path>& names) {
    if (names.empty()) return unexpected(Error::io(ENOENT, from.string()));
    auto temp = artifacts::TempFile::create_in(folder.fd.get(), names.front(), artifacts::Record::Yes,
                                               artifacts::Writer::Own);
    if (!temp) return unexpected(place_error(std::move(temp).error(), names.front()));
    TRY(copy_into(*temp, from));
    auto published = temp->publish_new(names);
    if (!published) return unexpected(place_error(std::move(published).error(), names.front()));
    return published;
}

Result<void> write_file(const fs::path& dest, std::string_view bytes) {
    return write_file(TRY(open_written(dest.native())), bytes);
}

Result<void> copy_file(const fs::path& from, const fs::path& dest) {
    return copy_file(from, TRY(open_written(dest.native())));
}

Result<fs::path> copy_new(const fs::path& from, const std::vector<fs::path>& names) {
    if (names.empty()) return unexpected(Error::io(ENOENT, from.string()));
    return copy_new(from, TRY(open_folder(names.front().parent_path().native())), names);
}

}  // namespace vorlane::config::user_path
