/*
 * Keeps a video's artifact files under one root folder, and writes files so that the target's name
 * leads to either the old content or the complete new one. A write goes through TempFile: a
 * temporary file is made beside the target, filled, given its final mode, synced and closed,
 * checked to be still the one at its name, and renamed into place. When a records folder is set, a
 * locked record can name the temporary file, and remove_unfinished uses it after a crash to delete
 * what was left. The root, the records folder and the sync switch are shared by the whole process;
 * the root must be set before a path is asked for.
 */
#include "config/artifacts.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "base/excerpt.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "config/ids.h"
#include "config/run_root.h"

namespace vorlane::config::artifacts {
namespace {

// Built at the first call, so it does not depend on the order in which static objects of different
// files are initialised.
RunRoot& the_root() {
    static RunRoot root("artifacts root not set — call config::artifacts::set_root at startup");
    return root;
}

// A bare name such as "a.json" has an empty parent, which cannot be opened or created as a folder;
// "." stands in for it.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace

// One write may take fewer bytes than offered: with 10 bytes given and 4 taken, the loop goes on
// with the other 6. A call interrupted by a signal is repeated. After an error, the bytes already
// written stay in the file.
Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error::io(errno, path.string()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// These names are the layout on disk; after a change to one, files stored under the old name are
// no longer found.
std::string_view file_name(ArtifactKind kind) {
    switch (kind) {
        case ArtifactKind::Transcript: return "transcript.json";
        case ArtifactKind::Shots: return "shots.json";
        case ArtifactKind::Faces: return "faces.json";
        case ArtifactKind::ActiveSpeaker: return "active_speaker.json";
        case ArtifactKind::Diarize: return "diarize.json";
        case ArtifactKind::PeaksBin: return "peaks.bin";
        case ArtifactKind::Peaks: return "peaks.json";
        case ArtifactKind::Candidates: return "candidates.json";
        case ArtifactKind::EditPlan: return "editplan.json";
    }
    return "unknown";
}

void set_root(fs::path root) { the_root().set(std::move(root)); }

fs::path root() { return the_root().get(); }

void reset_root_for_testing() { the_root().reset_for_testing(); }

fs::path video_dir(const VideoId& video_id) { return root() / video_id.str(); }

fs::path path(const VideoId& video_id, ArtifactKind kind) { return video_dir(video_id) / file_name(kind); }

// A job's artifacts lie below the video's folder, so remove_dir takes them along.
fs::path job_dir(const VideoId& video_id, const JobId& job_id) { return video_dir(video_id) / "jobs" / job_id.str(); }

fs::path job_path(const VideoId& video_id, const JobId& job_id, ArtifactKind kind) {
    return job_dir(video_id, job_id) / file_name(kind);
}

namespace {

// Links are followed, so a link that leads nowhere counts as absent, and so does a path whose
// status cannot be read.
bool something_at(const fs::path& p) {
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

bool exists(const VideoId& video_id, ArtifactKind kind) { return something_at(path(video_id, kind)); }

bool job_exists(const VideoId& video_id, const JobId& job_id, ArtifactKind kind) {
    return something_at(job_path(video_id, job_id, kind));
}

// A file that is already gone is a success, so the call can be repeated.
Result<void> remove(const VideoId& video_id, ArtifactKind kind) {
    const fs::path file = path(video_id, kind);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(Error::io(ec, file.string()));
    return {};
}

// An error can come after part of the tree has been deleted; a missing folder is a success.
Result<void> remove_dir(const VideoId& video_id) {
    const fs::path dir = video_dir(video_id);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(Error::io(ec, dir.string()));
    return {};
}

// A missing file gives an empty optional, while an existing file of zero bytes gives an empty
// string; callers can tell the two apart.
Result<std::optional<std::string>> read_bytes_at(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return unexpected(Error::io(errno, path.string()));
    }
    std::string text;
    text.reserve(4096);
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return unexpected(Error::io(err, path.string()));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> read_text_at(const fs::path& path) {
    auto text = TRY(read_bytes_at(path));
    // The check covers the whole text and runs only when there is a file; a missing one stays an
    // empty optional and is no error.
    if (text && !text::valid_utf8(*text))
        return unexpected(Error::io(IoKind::InvalidData, path.string() + ": stream did not contain valid UTF-8"));
    return text;
}

Result<void> write_bytes_at(const fs::path& path, std::string_view bytes) {
    const fs::path dir = folder_of(path);
    std::error_code ec;
    // The folder must exist before the temporary file is made, since create_beside opens it. If a
    // later step fails, the destructor of `temp` deletes the unfinished file and the target keeps
    // its old content.
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));
    TempFile temp = TRY(TempFile::create_beside(path));
    TRY(temp.write(bytes));
    return temp.publish();
}

// --- Temporary names --------------------------------------------------------

namespace {

// The parts of a temporary name, shared by the code that makes one and the code that recognises
// it. For "peaks.json" the name is ".vl-", 16 hex digits, "-", 12 tag characters, ".tmp" and
// ".json": 4 + 16 + 1 + 12 + 4 = 37 bytes, and 5 for the suffix. After a change here, files left
// under the old form are no longer recognised.
constexpr std::string_view kTempPrefix = ".vl-";
constexpr std::string_view kTempMark = ".tmp";
constexpr std::size_t kDigestDigits = 16;
constexpr std::size_t kTagChars = 12;
constexpr std::size_t kMaxSuffix = 16;
constexpr std::string_view kTagAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// When off, the flushes to disk are skipped; the renames and checks stay the same.
std::atomic<bool> sync_on{true};

// Characters no other attempt, in this or another process, is likely to
// pick; O_EXCL settles the rest.
std::string random_tag() {
    // One generator per thread, so no lock is needed; the process id is mixed into the upper half
    // of the seed.
    thread_local std::mt19937_64 random{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::string tag;
    for (std::size_t i = 0; i < kTagChars; ++i) tag += kTagAlphabet[random() % kTagAlphabet.size()];
    return tag;
}

// 64-bit FNV-1a of the target's file name, in hex: which target a temporary
// file was for, without its name's length.
std::string name_digest(const fs::path& target) {
    std::uint64_t hash = 14695981039346656037ull;
    const fs::path name = target.filename();
    // The bytes are taken as unsigned: a negative char would be sign-extended and flip the upper
    // bits of the hash as well.
    for (const unsigned char c : name.native()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    std::string out(kDigestDigits, '0');
    // Filled from the right, four bits at a time, so leading zeros stay: a hash of 0x2f would end
    // in "002f" and still have 16 digits.
    for (std::size_t i = kDigestDigits; i-- > 0; hash >>= 4) out[i] = kHexDigits[hash & 0xF];
    return out;
}

// "clip.mp4" keeps ".mp4"; an extension longer than 16 bytes is dropped whole. leftover_of
// compares with this same result, so both must follow one rule.
std::string kept_extension(const fs::path& target) {
    std::string extension = target.extension().string();
    return extension.size() <= kMaxSuffix ? extension : std::string();
}

bool all_of(std::string_view text, std::string_view alphabet) {
    return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// "<prefix><digest>-<tag><mark>" at the start of `name`: the digest when it
// is, else nothing. The rest of the name is the suffix.
std::optional<std::string_view> digest_of(std::string_view name) {
    constexpr std::size_t kHead = kTempPrefix.size() + kDigestDigits + 1 + kTagChars + kTempMark.size();
    // With at least 37 bytes present, the fixed offsets used below are all within the name.
    if (name.size() < kHead || !name.starts_with(kTempPrefix)) return std::nullopt;
    const std::string_view digest = name.substr(kTempPrefix.size(), kDigestDigits);
    const std::string_view rest = name.substr(kTempPrefix.size() + kDigestDigits);
    if (!all_of(digest, kHexDigits) || rest[0] != '-' || !all_of(rest.substr(1, kTagChars), kTagAlphabet) ||
        rest.substr(1 + kTagChars, kTempMark.size()) != kTempMark)
        return std::nullopt;
    return digest;
}

}  // namespace

// Depends on the file name alone: "a/x.json" and "b/x.json" share a prefix, so it identifies a
// target only within one folder.
std::string temporary_prefix(const fs::path& target) {
    return std::string(kTempPrefix) + name_digest(target) + "-";
}

std::string temporary_name(const fs::path& target, std::string_view suffix) {
    // Dropping a suffix that is too long keeps the result within the length that is_temporary_name
    // accepts.
    if (suffix.size() > kMaxSuffix) suffix = {};
    return temporary_prefix(target) + random_tag() + std::string(kTempMark) + std::string(suffix);
}

std::string temporary_name(const fs::path& target) { return temporary_name(target, kept_extension(target)); }

// The upper limit is 37 + 16 = 53 bytes. remove_unfinished relies on this test before it deletes,
// so a longer name is left alone.
bool is_temporary_name(std::string_view name) {
    return digest_of(name).has_value() && name.size() <= kTempPrefix.size() + kDigestDigits + 1 + kTagChars +
                                                             kTempMark.size() + kMaxSuffix;
}

void set_sync(bool on) { sync_on = on; }

// --- Records of temporary files beside a user's paths -----------------------

namespace {

constexpr std::string_view kRecordExtension = ".write";

// Guards records_root. Users take a copy of the folder under the lock and do their file work after
// releasing it.
std::mutex records_mutex;
std::optional<fs::path> records_root;

std::optional<fs::path> records_folder() {
    std::lock_guard lock(records_mutex);
    return records_root;
}

// A new record file, locked for as long as this process holds it open: the
// clean-up of a starting instance takes only records whose lock is free.
// One it took between the creation and the lock has no name left, so
// another name is tried.
std::pair<int, fs::path> new_record() {
    // Records are optional: without a folder, or when no record can be made, the descriptor is -1
    // and the temporary file is made without one.
    const std::optional<fs::path> folder = records_folder();
    if (!folder) return {-1, {}};
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path file = *folder / (random_tag() + std::string(kRecordExtension));
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {-1, {}};
        }
        struct stat info {};
        // The link count is read after the lock is taken; read earlier, it would miss a clean-up
        // that removes the name just before the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return {fd, std::move(file)};
        ::close(fd);
    }
    return {-1, {}};
}

// Names the file the record stands for, before that file is made.
void note(int record_fd, const fs::path& file) {
    if (record_fd < 0) return;
    const std::string& text = file.native();
    // A later attempt writes its name over the earlier one from offset 0. The cut to the new
    // length comes only after a complete write and removes what a longer text would leave behind.
    if (::pwrite(record_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)::ftruncate(record_fd, static_cast<off_t>(text.size()));
}

// Closes `fd` and gives the error of a failed close (a delayed write error),
// or 0.
int close_checked(int fd) { return ::close(fd) == 0 ? 0 : errno; }

// Syncs a folder after a rename in it, reached from `at` (a folder
// descriptor, or AT_FDCWD) by `path`. Best effort: the name is in place
// either way, and some file systems cannot sync a folder.
void sync_folder_at(int at, const char* path) {
    if (!sync_on) return;
    // The folder is opened again even when `at` already is that folder: create_beside opens it
    // with O_PATH, and such a descriptor cannot be synced.
    const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// An empty path turns the records off. A folder that cannot be created is not reported here;
// new_record then fails to open its file and the writes go on without records.
void set_records_root(const fs::path& folder) {
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    std::lock_guard lock(records_mutex);
    if (folder.empty())
        records_root.reset();
    else
        records_root = folder;
}

void sync_folder(const fs::path& dir) { sync_folder_at(AT_FDCWD, dir.c_str()); }

// For a file that already stands at its final name: its content is flushed first, then the folder
// that holds the name. A link at the path is refused. With syncing off nothing is opened, so a
// missing file is not reported either.
Result<void> sync_in_place(const fs::path& file) {
    if (!sync_on) return {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return unexpected(Error::io(errno, file.string()));
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(Error::io(err, file.string()));
    }
    ::close(fd);
    sync_folder(folder_of(file));
    return {};
}

// Takes each record whose lock is free, deletes the temporary file it names, and then deletes the
// record itself while still holding its lock. Entries that cannot be opened are passed over. The
// result counts temporary files deleted, not records.
std::size_t remove_unfinished(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path record = it->path();
        if (record.extension() != kRecordExtension) continue;
        const int fd = ::open(record.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running instance's
            ::close(fd);
            continue;
        }
        std::string text(8192, '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        // An empty or unreadable record gives an empty path, which is not absolute, so only the
        // record is removed.
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        const fs::path file(text);
        struct stat info {};
        // The recorded text alone is not enough to delete something: it must be an absolute path
        // with a temporary name and lead to a regular file. lstat does not follow a link, so a
        // link standing there is left.
        if (file.is_absolute() && is_temporary_name(file.filename().native()) && ::lstat(file.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode) && ::unlink(file.c_str()) == 0)
            ++removed;
        ::unlink(record.c_str());
        ::close(fd);
    }
    return removed;
}

// --- TempFile ---------------------------------------------------------------

Result<TempFile> TempFile::create_beside(const fs::path& target, Record record, Writer writer) {
    const fs::path dir = folder_of(target);
    // The folder is held by descriptor, so the later steps stay in it even if its path is renamed
    // or replaced. This descriptor closes on return; create_in keeps a duplicate of its own.
    const UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return unexpected(Error::io(errno, dir.string()));
    return create_in(folder.get(), target, record, writer);
}

Result<TempFile> TempFile::create_in(int folder, const fs::path& target, Record record, Writer writer) {
    const fs::path dir = folder_of(target);
    // The record comes before the temporary file, so that a crash between the two leaves a record
    // to clear and not a file that nothing names.
    const auto [record_fd, record_path] = record == Record::Yes ? new_record() : std::pair<int, fs::path>{-1, {}};
    // Dropped on every way out that makes no TempFile.
    TempFile made(target, record_fd, record_path);
    // Duplicated to number 3 or above, so it does not land on standard input, output or error when
    // one of those is closed.
    made.dir_fd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
    if (made.dir_fd_ < 0) return unexpected(Error::io(errno, dir.string()));

    // The bits of the file this one replaces, or those of a new file.
    struct stat replaced {};
    // A link at the target is not followed and does not count as a replaced file; the new file
    // then gets the mode of a new one.
    const bool replaces = ::fstatat(made.dir_fd_, target.filename().c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(replaced.st_mode);
    const mode_t final_mode = replaces ? (replaced.st_mode & 0777) : 0666;
    const mode_t tool_bits = writer == Writer::Tool ? (S_IRUSR | S_IWUSR) : 0;
    // A tool that opens the file by name needs owner read and write even if the final mode lacks
    // them. Replacing a 0444 file for a tool creates it as 0644, and settle sets 0444 again; for a
    // 0644 file nothing has to be restored.
    const mode_t created = final_mode | tool_bits;

    // The record names the file by where the folder really is, so the
    // clean-up after a crash looks in this folder whatever the path's links
    // lead to by then.
    fs::path recorded_dir = dir;
    if (record_fd >= 0) {
        std::error_code ec;
        fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(made.dir_fd_), ec);
        if (!ec && real.is_absolute()) recorded_dir = std::move(real);
    }

    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = temporary_name(target);
        fs::path candidate = dir / name;
        // Written anew for each attempt and before the file exists, so the record names the file
        // from the moment it is created.
        note(record_fd, recorded_dir / name);
        const int fd = ::openat(made.dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                created);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return unexpected(Error::io(errno, candidate.string()));
        }
        // The descriptor and names are stored at once, so that each error return below lets the
        // destructor close and delete the file.
        made.fd_ = fd;
        made.name_ = std::move(name);
        made.path_ = std::move(candidate);
        // A second descriptor keeps the inode in use after settle has closed the first. Without
        // it, the file could be deleted and its inode number given to another file, which
        // still_named would then take for this one.
        made.pin_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (made.pin_ < 0) return unexpected(Error::io(errno, made.path_.string()));
        // The umask takes bits away from a new file's mode; a replacement
        // gets back those of the file it replaces, before any byte is in it.
        struct stat info {};
        if (::fstat(fd, &info) != 0) return unexpected(Error::io(errno, made.path_.string()));
        // Replacing a 0664 file under umask 022 creates 0644, which is set back to 0664 here. A
        // file that replaces nothing keeps what the umask left.
        if (replaces && (info.st_mode & 0777) != created && ::fchmod(fd, created) != 0)
            return unexpected(Error::io(errno, made.path_.string()));
        if (tool_bits != 0 && (final_mode & tool_bits) != tool_bits) made.final_mode_ = static_cast<int>(final_mode);
        made.device_ = info.st_dev;
        made.inode_ = info.st_ino;
        return made;
    }
    return unexpected(Error::io(EEXIST, (dir / temporary_name(target)).string()));
}

// The source is left with empty names and descriptors of -1, so its destructor neither closes nor
// deletes what now belongs to this object.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      name_(std::exchange(other.name_, {})),
      target_(std::exchange(other.target_, {})),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      pin_(std::exchange(other.pin_, -1)),
      record_fd_(std::exchange(other.record_fd_, -1)),
      record_(std::exchange(other.record_, {})),
      final_mode_(std::exchange(other.final_mode_, -1)),
      device_(std::exchange(other.device_, 0)),
      inode_(std::exchange(other.inode_, 0)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is unpublished and is deleted before the other one is taken over.
        discard();
        path_ = std::exchange(other.path_, {});
        name_ = std::exchange(other.name_, {});
        target_ = std::exchange(other.target_, {});
        dir_fd_ = std::exchange(other.dir_fd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        pin_ = std::exchange(other.pin_, -1);
        record_fd_ = std::exchange(other.record_fd_, -1);
        record_ = std::exchange(other.record_, {});
        final_mode_ = std::exchange(other.final_mode_, -1);
        device_ = std::exchange(other.device_, 0);
        inode_ = std::exchange(other.inode_, 0);
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

// Deletes the temporary file if it still has its name, then releases the descriptors and the
// record. The record goes last, so it covers the file until the file is gone. Each field is reset,
// so a second call does nothing; after a publish the name is already empty and only the
// descriptors and the record are released.
void TempFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
    if (pin_ >= 0) ::close(std::exchange(pin_, -1));
    name_.clear();
    path_.clear();
    if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
    drop_record();
}

void TempFile::drop_record() {
    if (record_fd_ < 0) return;
    ::unlink(record_.c_str());
    ::close(std::exchange(record_fd_, -1));
    record_.clear();
}

void TempFile::sync_folder() const {
    if (dir_fd_ >= 0) sync_folder_at(dir_fd_, ".");
}

Result<void> TempFile::write(std::string_view bytes) {
    // Refused once the file has been settled, published, discarded or moved from.
    if (name_.empty() || fd_ < 0) return unexpected(Error::io(ENOENT, target_.string()));
    return write_all(fd_, bytes, path_);
}

Result<void> TempFile::settle(Sync sync) {
    if (name_.empty() || fd_ < 0) return unexpected(Error::io(ENOENT, target_.string()));
    // Taken out of the object first, so that each way out closes it exactly once and later writes
    // are refused.
    const int fd = std::exchange(fd_, -1);
    if (final_mode_ >= 0 && ::fchmod(fd, static_cast<mode_t>(final_mode_)) != 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(Error::io(err, path_.string()));
    }
    // The data must reach the disk before the rename: otherwise a power loss could leave the
    // target's name on a file with incomplete content.
    if (sync == Sync::Yes && sync_on && ::fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(Error::io(err, path_.string()));
    }
    if (const int failed = close_checked(fd); failed != 0) return unexpected(Error::io(failed, path_.string()));
    return {};
}

// Compares device and inode of what stands at the temporary name with those noted at creation,
// since anyone who may write to the folder can swap the entry.
Result<void> TempFile::still_named() {
    struct stat there {};
    if (::fstatat(dir_fd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == device_ &&
        there.st_ino == inode_)
        return {};
    // Whatever stands at the name now is not ours to remove; the file made
    // here goes with its last descriptor.
    name_.clear();
    path_.clear();
    struct stat folder {};
    // A folder without links has itself been deleted, so the missing folder is reported instead of
    // a replaced file.
    if (::fstat(dir_fd_, &folder) == 0 && folder.st_nlink == 0)
        return unexpected(Error::io(ENOENT, folder_of(target_).string()));
    return unexpected(
        Error::invalid_input(i18n::Msg("error.path.replaced").with("path", excerpt(target_.native(), 240))));
}

Result<void> TempFile::publish(Sync sync) {
    TRY(settle(sync));
    TRY(still_named());
    // Both names are resolved in the held folder, and the rename replaces an existing target in
    // one step. If it fails, the temporary name is still set and the destructor deletes the file.
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target_.filename().c_str()) != 0)
        return unexpected(Error::io(errno, target_.string()));
    // Cleared before discard, which would otherwise unlink whatever has since appeared at the old
    // temporary name.
    name_.clear();
    path_.clear();
    if (sync == Sync::Yes) sync_folder();
    discard();  // the folder and the record
    return {};
}

// Takes the first free name in the given order and never replaces an entry: if the first of two
// names exists, the file gets the second, and that path is returned. Only the file name of each
// path is used; the folder is always the one held.
Result<fs::path> TempFile::publish_new(const std::vector<fs::path>& names) {
    TRY(settle(Sync::Yes));
    for (const fs::path& name : names) {
        const fs::path file = name.filename();
        // Repeated for each name, since the entry can change between two attempts.
        TRY(still_named());
        if (::renameat2(dir_fd_, name_.c_str(), dir_fd_, file.c_str(), RENAME_NOREPLACE) == 0) {
            name_.clear();
            path_.clear();
        } else if (errno == EEXIST) {
            continue;
        } else if (errno != EINVAL && errno != ENOSYS) {
            return unexpected(Error::io(errno, name.string()));
        } else if (::linkat(dir_fd_, name_.c_str(), dir_fd_, file.c_str(), 0) == 0) {
            // A file system without the no-replace rename: a hard link fails
            // the same way on an existing entry; the temporary name goes.
            ::unlinkat(dir_fd_, name_.c_str(), 0);
            name_.clear();
            path_.clear();
        } else if (errno == EEXIST) {
            continue;
        } else {
            return unexpected(Error::io(errno, name.string()));
        }
        sync_folder();
        discard();  // the folder and the record
        return name;
    }
    // Reached when every name is taken or the list is empty. The destructor then deletes the
    // temporary file.
    return unexpected(Error::io(EEXIST, names.empty() ? target_.string() : names.back().string()));
}

namespace {

// A temporary name of this very target.
bool leftover_of(std::string_view name, const fs::path& target) {
    const std::size_t head = kTempPrefix.size() + kDigestDigits + 1 + kTagChars + kTempMark.size();
    // All three must hold: the target's digest, a well-formed tag and mark, and exactly the
    // extension this target would get. A file made with another suffix is not matched.
    return name.starts_with(temporary_prefix(target)) && digest_of(name) && name.substr(head) == kept_extension(target);
}

}  // namespace

// Goes by name alone and asks neither records nor locks, so it must run only while no write to
// this target is under way. Errors are not reported.
void remove_leftovers(const fs::path& target) {
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!leftover_of(name, target)) continue;
        std::error_code type_ec;
        // The entry's own type is read without following links; a folder, or an entry whose type
        // cannot be read, is left.
        if (it->symlink_status(type_ec).type() == fs::file_type::directory || type_ec) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace vorlane::config::artifacts
