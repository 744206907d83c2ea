#include "config/artifacts.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "config/ids.h"
#include "config/run_root.h"

namespace vorlane::config::artifacts {
namespace {

RunRoot& the_root() {
    static RunRoot root("artifacts root not set — call config::artifacts::set_root at startup");
    return root;
}

// A name for a temporary file beside the target, unique within the process
// and unlikely to meet another process's.
std::string temporary_name(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random() % 1000000);
}

}  // namespace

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

fs::path job_dir(const VideoId& video_id, const JobId& job_id) { return video_dir(video_id) / "jobs" / job_id.str(); }

fs::path job_path(const VideoId& video_id, const JobId& job_id, ArtifactKind kind) {
    return job_dir(video_id, job_id) / file_name(kind);
}

namespace {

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

Result<void> remove(const VideoId& video_id, ArtifactKind kind) {
    const fs::path file = path(video_id, kind);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(Error::io(ec, file.string()));
    return {};
}

Result<void> remove_dir(const VideoId& video_id) {
    const fs::path dir = video_dir(video_id);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(Error::io(ec, dir.string()));
    return {};
}

Result<std::optional<std::string>> read_text_at(const fs::path& path) {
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
            const int err = errno;
            ::close(fd);
            return unexpected(Error::io(err, path.string()));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text::valid_utf8(text))
        return unexpected(Error::io(IoKind::InvalidData, path.string() + ": stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

Result<void> write_bytes_at(const fs::path& path, std::string_view bytes) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));

    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temporary = dir / temporary_name(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return unexpected(Error::io(errno, temporary.string()));
    }
    if (fd < 0) return unexpected(Error::io(EEXIST, temporary.string()));

    auto written = write_all(fd, bytes, temporary);
    if (::close(fd) != 0 && written) written = unexpected(Error::io(errno, temporary.string()));
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = unexpected(Error::io(errno, path.string()));
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Result<TempFile> TempFile::create_beside(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tag;
        for (int i = 0; i < 12; ++i) tag += kAlphabet[random() % (sizeof kAlphabet - 1)];
        fs::path candidate = dir / ("." + stem + ".tmp-" + tag + extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return TempFile(std::move(candidate), target);
        }
        if (errno != EEXIST) return unexpected(Error::io(errno, candidate.string()));
    }
    return unexpected(Error::io(EEXIST, (dir / ("." + stem + ".tmp-*" + extension)).string()));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), target_(std::exchange(other.target_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        target_ = std::exchange(other.target_, {});
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

Result<void> TempFile::publish() {
    if (path_.empty()) return unexpected(Error::io(ENOENT, target_.string()));
    if (::rename(path_.c_str(), target_.c_str()) != 0) return unexpected(Error::io(errno, target_.string()));
    path_.clear();
    return {};
}

Result<void> TempFile::publish_new() {
    if (path_.empty()) return unexpected(Error::io(ENOENT, target_.string()));
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the no-replace rename: a hard link fails
        // the same way on an existing target.
        if (errno != EINVAL && errno != ENOSYS) return unexpected(Error::io(errno, target_.string()));
        if (::link(path_.c_str(), target_.c_str()) != 0) return unexpected(Error::io(errno, target_.string()));
        discard();
        return {};
    }
    path_.clear();
    return {};
}

namespace {

bool all_of_alphabet(std::string_view text, std::string_view alphabet) {
    return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

// ".<stem>.tmp-<12 of [a-z0-9]><extension>" (TempFile) or
// ".<file name>.tmp-<pid>-<count>-<random>" (write_bytes_at).
bool leftover_of(std::string_view name, const fs::path& target) {
    const std::string stem = "." + target.stem().string() + ".tmp-";
    const std::string extension = target.extension().string();
    if (name.size() == stem.size() + 12 + extension.size() && name.starts_with(stem) && name.ends_with(extension) &&
        all_of_alphabet(name.substr(stem.size(), 12), "abcdefghijklmnopqrstuvwxyz0123456789"))
        return true;
    const std::string whole = "." + target.filename().string() + ".tmp-";
    if (!name.starts_with(whole)) return false;
    const std::string_view rest = name.substr(whole.size());
    const std::size_t first = rest.find('-');
    const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    constexpr std::string_view kDigits = "0123456789";
    return all_of_alphabet(rest.substr(0, first), kDigits) &&
           all_of_alphabet(rest.substr(first + 1, second - first - 1), kDigits) &&
           all_of_alphabet(rest.substr(second + 1), kDigits);
}

}  // namespace

void remove_leftovers(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!leftover_of(name, target)) continue;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory || type_ec) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace vorlane::config::artifacts
