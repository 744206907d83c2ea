/*
 * Runs one file through a retry loop: fetch asks for the URL, attempt copies the bytes into the
 * partial file, checks size and digest, and renames. Both transports, libcurl and a local folder,
 * feed the same PartWriter, so resuming, stopping and progress events follow one set of rules.
 * Results travel on two channels: an Attempt value tells the loop whether to finish, wait or start
 * over, while an Error ends the fetch at once. The partial file is the only state carried from one
 * attempt to the next; its size on disk decides where the next one resumes.
 */
#include "clients/assets/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sodium.h>

#include "base/text.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "events/assets.h"

namespace vorlane::clients::assets::download {

namespace {

using Clock = std::chrono::steady_clock;
// One size serves three uses: the read buffer for copying and hashing, the buffer size asked of
// libcurl, and the longest stretch of bytes written between two tests of the stop check.
constexpr std::size_t kBlock = 65'536;
constexpr auto kEventEvery = std::chrono::milliseconds(100);
constexpr int kMaxFailures = 4;

Error cancelled() { return Error::asset_download("cancelled"); }

// Letter case is ignored because sha256_file gives lower case while the expected digest may be in
// either. An empty expected digest matches nothing, since a computed one has 64 characters.
bool same_digest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// How one attempt ended, when it did not fail for good.
struct Attempt {
    // The end steers fetch's loop: Done leaves it, Transient waits and tries again from the
    // partial file, Integrity discards that file and tries again without waiting.
    enum class End { Done, Transient, Integrity } end = End::Done;
    // Holds the error message when the end is Transient or Integrity. On Done it is empty from the
    // two transports and the file's SHA-256 from attempt, which fetch passes on.
    std::string text;
    // True when the attempt got further into the file than the partial file already reached; fetch
    // then resets its count of failures.
    bool progress = false;
};

// Receives one answer: its status first, then the body block by block,
// written to the partial file, with progress events every 100 ms.
class PartWriter {
public:
    // The target, stop check and progress context are kept by reference, so they must outlive the
    // writer. have is the length of the partial file on disk, 0 for none.
    PartWriter(const Target& target, std::string label, std::uint64_t have, const StopCheck& stop,
               const ProgressContext& progress)
        : target_(target), label_(std::move(label)), have_(have), stop_(stop), progress_(progress) {}
    // Covers early returns. A failure to close is lost here, which is why attempt calls close
    // itself before it relies on the file.
    ~PartWriter() { close(); }

    // The answer's status and where a 206 body starts. Returns an attempt
    // end (transient) or a fatal error; nothing when the body is wanted.
    Result<std::optional<Attempt>> begin(long status, std::optional<std::uint64_t> range_start) {
        using Ended = std::optional<Attempt>;
        // Set before the status is judged, so a refused answer also counts as begun and begin_once
        // does not judge it a second time.
        begun_ = true;
        if (status == 429 || status >= 500)
            return Ended(Attempt{Attempt::End::Transient, label_ + ": the server answered " + std::to_string(status), false});
        if (status != 200 && status != 206)
            return unexpected(Error::asset_download(label_ + ": the server refused the download (" +
                                                    std::to_string(status) + ")"));
        // Resuming takes both a partial file and a 206. With 1000 bytes on disk, a 206 starting at
        // 1000 is appended; a 200 means the server ignored the range and sends the whole file, so
        // the partial file is truncated and the offset restarts at 0.
        bool resumed = have_ > 0 && status == 206;
        if (status == 206 && range_start.value_or(0) != (resumed ? have_ : 0)) {
            // The body starts elsewhere than asked: appending it would
            // corrupt the file. Start over from the first byte.
            std::error_code ec;
            fs::remove(part_path(target_.dest), ec);
            return Ended(Attempt{Attempt::End::Transient,
                                 label_ + ": the server resumed at byte " + std::to_string(range_start.value_or(0)) +
                                     " instead of " + std::to_string(resumed ? have_ : 0),
                                 false});
        }
        const fs::path part = part_path(target_.dest);
        file_ = std::fopen(part.c_str(), resumed ? "ab" : "wb");
        if (file_ == nullptr) return unexpected(Error::io(errno, part.string()));
        offset_ = resumed ? have_ : 0;
        last_event_ = Clock::now();
        return Ended();
    }

    // Needs a begin that wanted the body, since that opens the file. A stop is returned as an
    // error, not as a transient end, so nothing retries it; the bytes written so far stay in the
    // partial file.
    Result<void> write(const char* data, std::size_t size) {
        if (stop_ && stop_()) return unexpected(cancelled());
        if (size > 0 && std::fwrite(data, 1, size, file_) != size)
            return unexpected(Error::io(errno, part_path(target_.dest).string()));
        offset_ += size;
        const auto now = Clock::now();
        if (now - last_event_ >= kEventEvery) {
            last_event_ = now;
            emit_running();
        }
        return {};
    }

    // May be called repeatedly: the handle is cleared before the result is judged, because fclose
    // gives up the stream even when it fails. Buffered bytes are flushed here, so a full disk may
    // show only now.
    Result<void> close() {
        if (file_ == nullptr) return {};
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) return unexpected(Error::io(errno, part_path(target_.dest).string()));
        return {};
    }

    bool begun() const { return begun_; }
    std::uint64_t offset() const { return offset_; }
    // Measured against the old partial file, not against zero. If 1000 bytes were on disk and a
    // restarted body broke off at 600, that is no progress.
    bool progressed() const { return offset_ > have_; }

private:
    void emit_running() const {
        // Counts over the whole run: with 300 bytes before this file, 200 of it written and a
        // total of 1000, the fraction is 0.5. A total of 0 gives 1.0 instead of a division by
        // zero, and a body longer than expected is capped at 1.0.
        const std::uint64_t done = progress_.bytes_before + offset_;
        const double fraction = progress_.total_bytes == 0
                                    ? 1.0
                                    : std::min(1.0, static_cast<double>(done) / static_cast<double>(progress_.total_bytes));
        events::assets::emit_assets_progress(progress_.app, {.status = "running",
                                                             .current_file = progress_.current_file,
                                                             .file_index = progress_.file_index,
                                                             .total_files = progress_.total_files,
                                                             .downloaded_bytes = done,
                                                             .total_bytes = progress_.total_bytes,
                                                             .fraction = fraction,
                                                             .error = std::nullopt});
    }

    const Target& target_;
    std::string label_;
    std::uint64_t have_;
    const StopCheck& stop_;
    const ProgressContext& progress_;
    std::FILE* file_ = nullptr;
    bool begun_ = false;
    std::uint64_t offset_ = 0;
    Clock::time_point last_event_{};
};

// --- http(s) through libcurl --------------------------------------------------

struct CurlCall {
    // The state shared by the two libcurl callbacks, which can return only a byte count. Why they
    // aborted a transfer is left in ended or fatal for http_attempt to pick up.
    PartWriter& writer;
    long status = 0;
    std::optional<std::uint64_t> range_start;
    std::optional<Attempt> ended;  // the attempt ended before its body did
    std::optional<Error> fatal;
};

std::optional<std::uint64_t> parse_range_start(std::string_view value) {
    // "bytes START-END/TOTAL"
    value = text::trim(value);
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    std::uint64_t start = 0;
    std::size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) start = start * 10 + (value[i] - '0');
    if (i == 0 || i >= value.size() || value[i] != '-') return std::nullopt;
    return start;
}

// libcurl calls this once per header line, without a terminating NUL, hence the view with an
// explicit length. Returning any other count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& call = *static_cast<CurlCall*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim status) starts over.
        call.range_start.reset();
        const auto space = line.find(' ');
        // The three characters after the first space: "HTTP/1.1 206 Partial Content" gives 206.
        // Each further status line overwrites it, so after a redirect the final answer's status
        // remains.
        if (space != std::string_view::npos) call.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (line.size() > 14 && text::ascii_lower(line.substr(0, 14)) == "content-range:") {
        call.range_start = parse_range_start(line.substr(14));
    }
    return size * count;
}

// Begins the writer on the first block (or at the end of an empty body).
bool begin_once(CurlCall& call) {
    // Later blocks land here: the answer was judged on the first one, and only a body that was
    // wanted lets them through.
    if (call.writer.begun()) return !call.ended && !call.fatal;
    auto begun = call.writer.begin(call.status, call.range_start);
    if (!begun) {
        call.fatal = std::move(begun).error();
        return false;
    }
    if (*begun) {
        call.ended = std::move(**begun);
        return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& call = *static_cast<CurlCall*>(user);
    // Returning 0 for a non-empty block makes libcurl stop with a write error, so the body of a
    // 404 or 503 never reaches the partial file.
    if (!begin_once(call)) return 0;
    // Redirect bodies are skipped by libcurl; what arrives here is the file.
    for (std::size_t at = 0; at < size * count; at += kBlock) {
        const std::size_t n = std::min(kBlock, size * count - at);
        if (auto written = call.writer.write(data + at, n); !written) {
            call.fatal = std::move(written).error();
            return 0;
        }
    }
    return size * count;
}

// Global initialisation was not thread-safe in every libcurl version, so concurrent first
// downloads must not each trigger it.
void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET; fills the writer. Gives how the attempt ended, or a fatal error.
Result<Attempt> http_attempt(const std::string& url, std::uint64_t have, PartWriter& writer, const std::string& label,
                             const Options& options) {
    curl_once();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return unexpected(Error::asset_download(label + ": the download could not be set up"));
    // Like the message buffer below, this must live until the transfer is over, because libcurl
    // keeps plain pointers to both. The callbacks run inside curl_easy_perform on this thread, so
    // no locking is needed.
    CurlCall call{writer, 0, std::nullopt, std::nullopt, std::nullopt};
    std::array<char, CURL_ERROR_SIZE> message{};
    const std::string range = std::to_string(have) + "-";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Together with the time below this is a stall limit, not a limit on the whole transfer: it
    // fails only after the speed stays under 1 byte per second for read_timeout, so a slow but
    // steady download may run for hours.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.read_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message.data());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kBlock));
    if (have > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);

    // Both are looked at before the libcurl code: when a callback aborted, that code says only
    // that writing failed, while these hold the real reason.
    if (call.fatal) return unexpected(std::move(*call.fatal));
    if (call.ended) return std::move(*call.ended);
    if (code == CURLE_OK) {
        // An empty body never calls on_body, so the status is judged here. Without this an empty
        // 404 would pass as done, and an empty 200 would leave no partial file to check.
        if (!begin_once(call)) {
            if (call.fatal) return unexpected(std::move(*call.fatal));
            return std::move(*call.ended);
        }
        return Attempt{};
    }
    std::string reason;
    if (code == CURLE_OPERATION_TIMEDOUT && writer.begun()) {
        reason = "the connection stalled";
    } else {
        reason = curl_easy_strerror(code);
        if (message[0] != '\0') reason += std::string(": ") + message.data();
    }
    return Attempt{Attempt::End::Transient, label + ": " + reason, writer.progressed()};
}

// --- file:// folders ------------------------------------------------------------

Result<Attempt> file_attempt(const std::string& path, std::uint64_t have, PartWriter& writer, const std::string& label,
                             const StopCheck& stop) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        // A missing file ends the fetch, since asking the folder again gives the same answer.
        // Other open errors, such as a denied permission, are transient and get the usual retries.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == EISDIR)
            return unexpected(Error::asset_download(label + std::string(kNotInFolder) + path));
        return Attempt{Attempt::End::Transient, label + ": " + std::string(std::strerror(err)), false};
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    struct stat info {};
    // Resumes only when the source is longer than the partial file and the seek worked; otherwise
    // it copies from the first byte. The choice is passed to the writer as the 206 or 200 a server
    // would have sent, so both transports share its rules.
    const bool resumable = have > 0 && ::fstat(fileno(in), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > have &&
                           std::fseek(in, static_cast<long>(have), SEEK_SET) == 0;
    auto begun = writer.begin(resumable ? 206 : 200, resumable ? std::optional<std::uint64_t>(have) : std::nullopt);
    if (!begun) return unexpected(std::move(begun).error());
    if (*begun) return std::move(**begun);
    std::vector<char> block(kBlock);
    while (true) {
        if (stop && stop()) return unexpected(cancelled());
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n > 0) TRY(writer.write(block.data(), n));
        // A short read is either an error or the end of the file. A file that is an exact multiple
        // of the block size takes one more read, which gives 0 bytes.
        if (n < block.size()) {
            if (std::ferror(in))
                return Attempt{Attempt::End::Transient, label + ": " + std::string(std::strerror(errno)),
                               writer.progressed()};
            return Attempt{};
        }
    }
}

// --- one attempt, then the checks ----------------------------------------------

Result<Attempt> attempt(const std::string& url, const Target& target, const std::string& label,
                        const StopCheck& stop, const ProgressContext& progress, const Options& options) {
    const fs::path part = part_path(target.dest);
    std::error_code ec;
    std::uint64_t have = fs::file_size(part, ec);
    if (ec) have = 0;
    // A file of unknown size is copied whole: a partial one cannot be told
    // from a prefix of another file.
    if (have > 0 && (target.unpinned || have >= target.size)) {
        fs::remove(part, ec);
        have = 0;
    }

    PartWriter writer(target, label, have, stop, progress);
    Attempt result;
    if (const auto local = file_url_path(url)) {
        result = TRY(file_attempt(*local, have, writer, label, stop));
    } else {
        result = TRY(http_attempt(url, have, writer, label, options));
    }
    // Must come before the size and digest checks: sha256_file opens the file anew and would miss
    // bytes still in this stream's buffer.
    TRY(writer.close());
    if (result.end != Attempt::End::Done) return result;

    const std::uint64_t offset = writer.offset();
    // False only for the first install of an unpinned file, which has nothing to compare with. Its
    // computed digest is then accepted as it is and returned to the caller.
    const bool sized = !target.unpinned || !target.sha256.empty();
    // Too short is transient, not an integrity failure: the bytes may be good, so the partial file
    // is kept, and a pinned target resumes from it.
    if (sized && offset < target.size)
        return Attempt{Attempt::End::Transient,
                       label + ": the connection closed after " + std::to_string(offset) + " of " +
                           std::to_string(target.size) + " bytes",
                       writer.progressed()};
    if (sized && offset > target.size)
        return Attempt{Attempt::End::Integrity,
                       label + ": downloaded " + std::to_string(offset) + " bytes, expected " +
                           std::to_string(target.size),
                       false};
    // Hashes the whole file on disk, not just the bytes received now, so a bad beginning left by
    // an earlier attempt is caught too.
    std::string digest = TRY(sha256_file(part));
    if (sized && !same_digest(digest, target.sha256))
        return Attempt{Attempt::End::Integrity,
                       label + ": sha256 " + digest + (target.unpinned ? " != recorded " : " != expected ") +
                           target.sha256,
                       false};
    // On disk before its name is, and its name before the install record
    // and the model's users rely on it.
    TRY(config::artifacts::sync_in_place(part));
    // The partial file lies in the same folder as its destination, so this is a rename within one
    // file system: an existing file is replaced in one step and no reader sees a half-written one.
    fs::rename(part, target.dest, ec);
    if (ec) return unexpected(Error::io(ec, target.dest.string()));
    config::artifacts::sync_folder(target.dest.parent_path());
    return Attempt{Attempt::End::Done, std::move(digest), false};
}

}  // namespace

bool sleep_in_slices(std::chrono::milliseconds total, const StopCheck& stop) {
    if (stop && stop()) return false;
    while (total.count() > 0) {
        // The last slice is cut to what is left, so 250 ms is slept as 100, 100 and 50. A total of
        // 0 tests the stop check once and returns true.
        const auto slice = std::min(total, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(slice);
        total -= slice;
        if (stop && stop()) return false;
    }
    return true;
}

fs::path part_path(const fs::path& dest) {
    fs::path part = dest;
    part += ".part";
    return part;
}

Result<std::string> sha256_file(const fs::path& file) {
    // A negative result is the only failure; libsodium gives 1 when it was already initialised, so
    // calling this for each file is fine.
    if (sodium_init() < 0) return unexpected(Error::internal("libsodium could not be initialised"));
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return unexpected(Error::io(errno, file.string()));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> block(kBlock);
    while (true) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        crypto_hash_sha256_update(&state, block.data(), n);
        if (n < block.size()) break;
    }
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may overwrite errno.
    const int err = errno;
    std::fclose(in);
    if (failed) return unexpected(Error::io(err, file.string()));
    std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256_final(&state, out.data());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), out.data(), out.size());
    return std::string(hex.data());
}

namespace {

// download_one's work; gives the digest of the file put in place.
Result<std::string> fetch(const UrlSource& urls, const Target& target, const StopCheck& stop,
                          const ProgressContext& progress, const Options& options) {
    std::string label = text::lossy(target.dest.filename().native());
    if (label.empty()) label = text::lossy(target.dest.native());

    std::error_code ec;
    fs::create_directories(target.dest.parent_path(), ec);
    if (ec) return unexpected(Error::io(ec, target.dest.parent_path().string()));

    int failures = 0;
    bool integrity_retried = false;
    std::string digest;
    while (true) {
        // Asked again in each round, so a retry uses whatever URL the source gives at that moment.
        const std::string url = TRY(urls.url_for(target.manifest_path));
        if (target.unpinned && !file_url_path(url))
            return unexpected(Error::asset_download(
                label + std::string(kUnpinned) + ", so it is taken only from a file:// asset folder or the "
                        "assets tree, never from " + url + std::string(kPlaceAt) + text::lossy(target.dest.native())));
        Attempt result = TRY(attempt(url, target, label, stop, progress, options));
        if (result.end == Attempt::End::Done) {
            digest = std::move(result.text);
            break;
        }
        if (result.end == Attempt::End::Integrity) {
            // One restart is allowed per fetch, and transient failures in between do not renew it.
            // It neither waits nor counts as a failure, since the connection itself worked.
            if (integrity_retried) return unexpected(Error::asset_integrity(result.text));
            integrity_retried = true;
            fs::remove(part_path(target.dest), ec);
            continue;
        }
        // A connection that keeps dropping but brings new bytes each time never reaches the limit;
        // it goes on with waits of 1 s.
        failures = result.progress ? 0 : failures + 1;
        if (failures > kMaxFailures)
            return unexpected(Error::asset_download(
                result.text + ". Check your connection and retry — the download continues where it stopped."));
        // The shift doubles the wait: the third failure in a row gives 1 << 2, or 4 s. The test
        // for failures <= 1 also covers 0, where the shift count would be negative.
        const auto wait = std::chrono::seconds(failures <= 1 ? 1 : 1 << (failures - 1));
        if (!options.wait(wait, stop)) return unexpected(cancelled());
    }

    if (target.executable) {
        fs::permissions(target.dest, fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) return unexpected(Error::io(ec, target.dest.string()));
        // Comes last, once the checked file is in place under its final name. If this or the
        // permission change fails, the error is returned although the file itself stays.
        TRY(config::assets::mark_verified(target.dest, digest));
    }
    return digest;
}

}  // namespace

Result<void> download_one(const UrlSource& urls, const Target& target, const StopCheck& stop,
                          const ProgressContext& progress, const Options& options) {
    // Refused because fetch would accept an unpinned file without a recorded digest as it comes,
    // and this function drops the digest that its caller would have to record.
    if (target.unpinned) return unexpected(Error::internal("download_one: unpinned target " + target.manifest_path));
    TRY(fetch(urls, target, stop, progress, options));
    return {};
}

Result<std::string> install_unpinned(const UrlSource& urls, const Target& target, const StopCheck& stop,
                                     const ProgressContext& progress, const Options& options) {
    // Works on a copy with the flag forced on, so the network refusal in fetch applies even if the
    // caller left it unset.
    Target unpinned = target;
    unpinned.unpinned = true;
    return fetch(urls, unpinned, stop, progress, options);
}

}  // namespace vorlane::clients::assets::download
