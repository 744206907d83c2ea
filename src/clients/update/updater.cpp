/*
 * Finds, fetches and installs a new executable in separate steps that the caller chains. check
 * requests the endpoint, reads the answer through parse_release and offers the release if
 * compare_versions ranks it above the running version. download collects the package in memory
 * under a size limit, and replace_executable swaps it in through a temporary file. These steps do
 * not call package_url_allowed or the signature check themselves, so the caller must run the first
 * before download and the second before replace_executable.
 */
#include "clients/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "clients/http/http.h"
#include "json/record.h"

namespace vorlane::clients::update {

namespace fs = std::filesystem;

namespace {

// A missing member, a null and a value of another type all read as none, so callers need a single
// test.
std::optional<std::string> string_member(const nlohmann::json& raw, const char* key) {
    auto it = raw.find(key);
    if (it == raw.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Gives at least one part: empty text yields one empty part, and "1..2" yields "1", "" and "2".
// The parts are views into text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end test refuses "3rc".
    // A value beyond 64 bits is refused too; such parts then compare as text.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The first differing part decides. The shorter side is filled up with "0", so "1.2" equals
// "1.2.0" and ranks below "1.2.1".
int compare_parts(std::string_view a, std::string_view b) {
    const auto pa = split(a, '.'), pb = split(b, '.');
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string_view x = i < pa.size() ? pa[i] : "0";
        const std::string_view y = i < pb.size() ? pb[i] : "0";
        const auto nx = number_of(x), ny = number_of(y);
        int c;
        // One part that is not a number makes both compare as text: "2" against "beta" gives -1,
        // because digits sort before letters.
        if (nx && ny) c = *nx < *ny ? -1 : (*nx > *ny ? 1 : 0);
        else c = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
        if (c != 0) return c;
    }
    return 0;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // cannot keep the loop going.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

Expected<Release, std::string> parse_release(const nlohmann::json& raw) {
    if (!raw.is_object()) return unexpected(std::string("the release is not a JSON object"));
    Release release;
    auto version = string_member(raw, "version");
    auto url = string_member(raw, "url");
    auto signature = string_member(raw, "signature");
    if (!version || version->empty()) return unexpected(std::string("the release has no version"));
    if (!url || url->empty()) return unexpected(std::string("the release has no package address"));
    if (!signature || signature->empty()) return unexpected(std::string("the release has no signature"));
    release.version = std::move(*version);
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    release.notes = string_member(raw, "notes");
    release.raw = raw;
    return release;
}

int compare_versions(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view v) {
        if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
        // The metadata is cut before the search for "-", so "1.0.0+a-b" is not taken for a
        // pre-release. Without a "+", substr receives npos and keeps everything.
        const std::size_t plus = v.find('+');  // build metadata does not count
        return v.substr(0, plus);
    };
    a = strip(a);
    b = strip(b);
    // The first "-" ends the core: "v1.2.0-beta.2" splits into "1.2.0" and "beta.2", and the
    // second half matters only when the cores are equal.
    const std::size_t da = a.find('-'), db = b.find('-');
    const int core = compare_parts(a.substr(0, da), b.substr(0, db));
    if (core != 0) return core;
    const bool pre_a = da != std::string_view::npos, pre_b = db != std::string_view::npos;
    if (pre_a != pre_b) return pre_a ? -1 : 1;
    if (!pre_a) return 0;
    // Both are pre-releases of the same core, so their parts decide: "beta.10" ranks above
    // "beta.9".
    return compare_parts(a.substr(da + 1), b.substr(db + 1));
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    std::string out(endpoint);
    replace_all(out, "{{target}}", target);
    replace_all(out, "{{arch}}", arch);
    replace_all(out, "{{current_version}}", current_version);
    return out;
}

Expected<std::optional<Release>, std::string> check(const CheckRequest& request, std::string_view current_version) {
    // Tested before the request is built, so its headers do not travel unencrypted to a remote
    // host.
    if (!http::secure_or_loopback(request.url))
        return unexpected(std::string("the update endpoint is neither https nor a loopback address"));
    http::Request get{.method = "GET", .url = request.url, .headers = request.headers};
    get.headers.emplace_back("Accept: application/json");
    const http::Agent agent{.connect_timeout = request.timeout,
                            .idle_timeout = request.timeout,
                            .total_timeout = request.timeout};
    const http::Response response = http::perform(agent, get);
    // A status of 0 without an error text also means that no answer came, so it gets a text of its
    // own.
    if (!response.transport_error.empty() || response.status == 0)
        return unexpected(response.transport_error.empty() ? std::string("no answer") : response.transport_error);
    // An empty optional is a success that means up to date; failures use the error side.
    if (response.status == 204) return std::optional<Release>();
    if (response.status != 200)
        return unexpected("the update endpoint answered with status " + std::to_string(response.status));
    auto raw = json::read_text<nlohmann::json>(response.body);
    if (!raw) return unexpected("the release could not be read: " + raw.error().message);
    auto release = parse_release(*raw);
    if (!release) return unexpected(std::move(release).error());
    // An equal or older offer counts as up to date: with 0.2.10 running, an offer of 0.2.9 gives
    // none.
    if (compare_versions(release->version, current_version) <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
}

bool package_url_allowed(std::string_view package_url, std::string_view endpoint) {
    if (http::is_https(package_url)) return true;
    // The last two tests together leave an http loopback endpoint, so an https endpoint cannot
    // direct the download to a plain http address on this machine.
    return http::secure_or_loopback(package_url) && http::secure_or_loopback(endpoint) && !http::is_https(endpoint);
}

Expected<std::vector<std::uint8_t>, std::string> download(const DownloadRequest& request,
                                                          const ChunkProgress& progress, const StopCheck& stop) {
    http::Request get{.method = "GET", .url = request.url, .headers = request.headers};
    get.headers.emplace_back("Accept: application/octet-stream");
    const http::Agent agent{.connect_timeout = std::chrono::seconds(30),
                            .idle_timeout = std::chrono::seconds(120),
                            .total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout)};
    static constexpr std::uint64_t kMaxPackage = std::uint64_t{1} << 30;
    std::vector<std::uint8_t> package;
    bool too_large = false;
    const http::Response response = http::perform_chunks(
        agent, get,
        [&](std::string_view chunk, std::optional<std::uint64_t> announced) {
            // Counts the bytes that really arrive, before storing them, because the announced
            // length may be absent or wrong. too_large records why the callback refused the chunk.
            if (package.size() + chunk.size() > kMaxPackage) {
                too_large = true;
                return false;
            }
            // Reserving at the first chunk avoids repeated reallocation. The bound keeps a huge
            // announced length from claiming memory.
            if (package.empty() && announced && *announced <= kMaxPackage)
                package.reserve(static_cast<std::size_t>(*announced));
            package.insert(package.end(), chunk.begin(), chunk.end());
            if (progress) progress(chunk.size(), announced);
            return true;
        },
        stop);
    // The callback's own reason is tested first, so that a refused chunk is reported as a size
    // problem whatever the response says.
    if (too_large) return unexpected(std::string("the package is larger than 1 GiB"));
    if (response.stopped) return unexpected(std::string("the download was stopped"));
    if (!response.transport_error.empty()) return unexpected(response.transport_error);
    // The body of an error answer is collected like a package, so this test keeps an error page
    // from being returned as one.
    if (response.status < 200 || response.status >= 300)
        return unexpected("Download request failed with status: " + std::to_string(response.status));
    return package;
}

Expected<void, std::string> replace_executable(const fs::path& executable, std::span<const std::uint8_t> package) {
    static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
    // The size test keeps the comparison inside a short package. This recognises the file type and
    // says nothing about the signature.
    if (package.size() < sizeof kElf || !std::equal(std::begin(kElf), std::end(kElf), package.begin()))
        return unexpected(std::string("the package is not a Linux executable"));

    struct stat st {};
    mode_t mode = 0755;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. If stat
    // fails, for instance because no executable exists yet, 0755 stays.
    if (::stat(executable.c_str(), &st) == 0) mode = st.st_mode & 07777;

    static std::atomic<unsigned> counter{0};
    // The same folder keeps the rename within one file system. The process id and counter separate
    // concurrent updates: the first call for "vorlane" in process 812 uses
    // ".vorlane.update-812-0".
    const fs::path temp = executable.parent_path() /
                          ("." + executable.filename().string() + ".update-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++));
    // O_EXCL refuses an existing file or symbolic link of this name instead of writing through it.
    // Mode 0700 keeps the unfinished file to its owner.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return unexpected("could not create " + temp.string() + ": " + std::strerror(errno));
    auto fail = [&](std::string what) -> Expected<void, std::string> {
        // Saved first, because close and unlink may overwrite errno.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(what + ": " + std::strerror(saved) + " (os error " + std::to_string(saved) + ")");
    };
    std::size_t done = 0;
    while (done < package.size()) {
        // write may accept fewer bytes than asked, so the loop continues from done; an interrupted
        // call is repeated.
        const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not write the new executable");
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod ignores the umask, unlike the mode given to open. It follows the writes because
    // writing can clear set-id bits.
    if (::fchmod(fd, mode) != 0) return fail("could not set the new executable's permissions");
    // Without the sync before the rename, a crash could leave the executable's name on a file
    // whose data had not reached the disk.
    if (::fsync(fd) != 0) return fail("could not write the new executable to disk");
    // close can report a delayed write error. Linux releases the descriptor even then, so this
    // path does not use fail, which would close it again.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return unexpected(std::string("could not write the new executable: ") + std::strerror(saved));
    }
    // The name switches in one step, and a running process keeps the old file. Opening a running
    // executable for writing would fail on Linux.
    if (::rename(temp.c_str(), executable.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        return unexpected("could not replace " + executable.string() + ": " + std::strerror(saved) + " (os error " +
                          std::to_string(saved) + ")");
    }
    return {};
}

}  // namespace vorlane::clients::update
