/*
 * Turns the embedded manifest into the list of files this machine needs, tells whether each one on
 * disk is still the file that was accepted, and picks the program path for a tool. The manifest
 * text passes through parse_manifest and select_required once, and required_assets keeps the
 * result for the run. is_intact draws on two kinds of evidence: the manifest's size, plus a marker
 * for tools, when the entry is pinned, or else the install record. These checks compare metadata
 * and stored digests; no file content is hashed here. set_root has to run before anything that
 * calls root().
 */
#include "config/assets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/artifacts.h"
#include "config/env.h"
#include "config/run_root.h"
#include "embed/embedded.h"

namespace vorlane::resources::data {
std::span<const embed::File> embedded_files();
}

namespace vorlane::config::assets {
namespace {

// Built on first use, so there is no dependence on the order in which static objects of different
// source files are initialized.
RunRoot& the_root() {
    static RunRoot root("assets root not initialized — call config::assets::set_root() at startup");
    return root;
}

constexpr std::array<std::string_view, 2> kRequiredGroups = {"common", kPlatformKey};

// The regular-file test is needed because a folder with search permission also passes access()
// with X_OK. With the error code form, a missing file gives false and does not throw.
bool executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> beside_executable(std::string_view program) {
    std::error_code ec;
    // The link names the running program's real file, whatever the current folder or argv[0] is.
    // If it cannot be read, this place is skipped and bin() goes on to PATH.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    fs::path candidate = self.parent_path() / program;
    if (!executable_file(candidate)) return std::nullopt;
    return candidate;
}

// Walks PATH from left to right and returns the first hit. With "/usr/bin::tools:/bin" it tries
// /usr/bin, skips the empty entry and the relative "tools", then tries /bin.
std::optional<fs::path> on_path(std::string_view program) {
    const auto path = env::get("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const auto colon = rest.find(':');
        // For the last entry colon is npos, and substr then takes all that is left, so that entry
        // is still tried before the loop ends.
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current folder; a tool is never taken from there.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / program;
            if (executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Gives the folder under the root for a manifest folder, or nothing for an unlisted one, which
// makes select_required drop the file. The returned view points at a literal and not at the
// argument, so it stays valid after the manifest text is gone.
std::optional<std::string_view> mapped_folder(std::string_view folder) {
    static constexpr std::array<std::string_view, 9> kSame = {
        "bin", "models", "images", "fonts", "songs", "sfx", "footage", "llama-libs", "ort-libs"};
    if (folder == "whisper-coreml") return std::string_view("models");
    for (std::string_view f : kSame)
        if (f == folder) return f;
    return std::nullopt;
}

// A relative path of plain names only, so that its destination stays inside
// the mapped folder.
bool plain_relative(std::string_view rest) {
    // An absolute path fails as well: "/x" starts with an empty part. That matters because joining
    // an absolute path with fs::path's "/" would discard the mapped folder.
    if (rest.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = rest.find('/', start);
        // Without a further slash the length is npos - start, which substr cuts to the end of the
        // text. For "a/" the second round starts at 2, the part is empty, and the path is refused.
        const std::string_view part = rest.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

void set_root(fs::path root) { the_root().set(std::move(root)); }

fs::path root() { return the_root().get(); }

std::optional<fs::path> try_root() { return the_root().try_get(); }

void reset_root_for_testing() { the_root().reset_for_testing(); }

namespace {

// A tool the manifest lists runs only while it is intact (its verified
// download, or the file recorded at its first install); one the manifest
// does not list was put there by the user and is theirs.
bool trusted_tool(std::string_view program) {
    const fs::path dest = fs::path("bin") / program;
    for (const RequiredAsset& asset : required_assets())
        if (asset.dest == dest) return is_intact(root(), asset);
    return true;
}

}  // namespace

fs::path verified_marker(const fs::path& file) { return file.parent_path() / ".verified" / file.filename(); }

namespace {

// The one form of a marker, "DIGEST SIZE TICKS" and a line end, built by both the writer and the
// checker so that they can be compared as text. An empty result means the file could not be
// examined; a real marker is never empty.
std::string marker_text(const fs::path& file, std::string_view sha256) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(file, ec);
    if (ec) return {};
    // The digest is put in lower case so that the same digest spelled in capitals gives the same
    // marker.
    std::string digest(sha256);
    for (char& c : digest)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return digest + " " + std::to_string(size) + " " + std::to_string(time.time_since_epoch().count()) + "\n";
}

}  // namespace

// Takes the digest on the caller's word: nothing here hashes the file, so call it only after the
// content has been checked, and before anything changes the file's size or modification time.
Result<void> mark_verified(const fs::path& file, std::string_view sha256) {
    const std::string text = marker_text(file, sha256);
    if (text.empty()) return unexpected(Error::io(IoKind::Other, "cannot read " + file.string()));
    const fs::path marker = verified_marker(file);
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) return unexpected(Error::io(ec, marker.parent_path().string()));
    std::FILE* out = std::fopen(marker.c_str(), "wb");
    if (out == nullptr) return unexpected(Error::io(errno, marker.string()));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may reach the disk only then. A marker cut short
    // does not equal the expected text, so is_verified refuses it.
    if (std::fclose(out) != 0 || !written) return unexpected(Error::io(errno, marker.string()));
    return {};
}

bool is_verified(const fs::path& file, std::string_view sha256) {
    const std::string expected = marker_text(file, sha256);
    if (expected.empty()) return false;
    std::FILE* in = std::fopen(verified_marker(file).c_str(), "rb");
    if (in == nullptr) return false;
    // One byte more than expected, so that a marker with extra text at the end reads as longer and
    // fails the comparison, where an exact-size read would accept it.
    std::string stored(expected.size() + 1, '\0');
    const std::size_t got = std::fread(stored.data(), 1, stored.size(), in);
    std::fclose(in);
    stored.resize(got);
    return stored == expected;
}

fs::path bin(std::string_view program) {
    fs::path bundled = root() / "bin" / program;
    // The check on the file itself runs first, so the manifest and any marker or record are
    // consulted only for a program that is present.
    if (executable_file(bundled) && trusted_tool(program)) return bundled;
    if (auto beside = beside_executable(program)) return *beside;
    if (auto found = on_path(program)) return *found;
    return bundled;
}

fs::path model(std::string_view file) { return root() / "models" / file; }

fs::path fonts_dir() { return root() / "fonts"; }

void with_bundled_path(EnvOverrides& env) {
    // The bin folder is not put on PATH: a program there would be found by
    // yt-dlp (ffmpeg, ffprobe, a JavaScript runtime, anything it looks up)
    // whether or not it passed verification. The tools yt-dlp runs are
    // handed to it by path, as bin() chose them.
    env["DENO_DIR"] = (root() / "deno-cache").string();
}

std::optional<std::string> asset_base_url_override() {
    auto value = env::get(env::ASSET_BASE_URL);
    if (!value) return std::nullopt;
    while (!value->empty() && value->back() == '/') value->pop_back();
    if (value->empty()) return std::nullopt;
    return value;
}

std::span<const std::string_view> required_groups() { return kRequiredGroups; }

std::string_view embedded_manifest() {
    const embed::File* file = embed::find(resources::data::embedded_files(), "assets-manifest.json");
    // If the file is not embedded, the empty view is not valid JSON, so parse_manifest reports an
    // error and required_assets stops the process.
    return file ? file->bytes : std::string_view();
}

// All or nothing: the first bad entry fails the whole manifest, with a message that gives its
// place, such as "files[3]: missing field `size`". Only the types are checked; the form of the
// digest and of the path is not.
Expected<Manifest, std::string> parse_manifest(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return unexpected(std::string("the manifest is not a JSON object"));
    const auto files = doc.find("files");
    if (files == doc.end()) return unexpected(std::string("missing field `files`"));
    if (!files->is_array()) return unexpected(std::string("`files` is not a list"));

    Manifest manifest;
    manifest.files.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto& item = (*files)[i];
        const std::string where = "files[" + std::to_string(i) + "]";
        if (!item.is_object()) return unexpected(where + " is not an object");
        ManifestFile file;
        // Presence is tested before the lookups below because operator[] on a const JSON object
        // must not be given a missing key.
        for (const char* key : {"path", "size", "sha256"})
            if (!item.contains(key)) return unexpected(where + ": missing field `" + key + "`");
        const auto& path = item["path"];
        const auto& size = item["size"];
        const auto& sha = item["sha256"];
        if (!path.is_string()) return unexpected(where + ": `path` is not a string");
        // The parser stores non-negative whole numbers as unsigned, so -1 and 1.5 are both refused
        // here and the conversion below cannot wrap.
        if (!size.is_number_unsigned()) return unexpected(where + ": `size` is not a u64");
        if (!sha.is_string()) return unexpected(where + ": `sha256` is not a string");
        file.path = path.get<std::string>();
        file.size = size.get<std::uint64_t>();
        file.sha256 = sha.get<std::string>();
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

// For "common/whisper-coreml/a/b.bin" the slashes are at 6 and 21, so the group is "common", the
// folder is the 14 characters between them, the rest is "a/b.bin" and the destination is
// "models/a/b.bin". Unsuitable paths are skipped without an error, and two entries with one
// destination are both kept.
std::vector<RequiredAsset> select_required(const Manifest& manifest,
                                           std::span<const std::string_view> groups) {
    std::vector<RequiredAsset> out;
    for (const ManifestFile& file : manifest.files) {
        const std::string_view path = file.path;
        const auto first = path.find('/');
        // A path without a slash yields the whole text as its group, which could equal a wanted
        // name; the npos test below still drops it.
        const std::string_view group = path.substr(0, first);
        bool wanted = false;
        for (std::string_view g : groups) wanted = wanted || g == group;
        if (!wanted || first == std::string_view::npos) continue;
        const auto second = path.find('/', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view folder = path.substr(first + 1, second - first - 1);
        const std::string_view rest = path.substr(second + 1);
        const auto mapped = mapped_folder(folder);
        if (!mapped || !plain_relative(rest)) continue;
        out.push_back(RequiredAsset{fs::path(*mapped) / rest, file});
    }
    return out;
}

const std::vector<RequiredAsset>& required_assets() {
    // The initializer of a local static runs once even when several threads arrive together; the
    // others wait for it. The returned reference stays valid for the run.
    static const std::vector<RequiredAsset> list = [] {
        auto manifest = parse_manifest(embedded_manifest());
        if (!manifest) {
            std::fprintf(stderr, "embedded assets-manifest.json is valid: %s\n", manifest.error().c_str());
            std::abort();
        }
        return select_required(*manifest, required_groups());
    }();
    return list;
}

bool pinned(const ManifestFile& file) {
    // Either value is enough: a non-zero size, or a digest with at least one character other than
    // '0'.
    if (file.size != 0) return true;
    for (char c : file.sha256)
        if (c != '0') return true;
    return false;
}

fs::path install_record_path(const fs::path& root) {
    fs::path tree = root;
    // A root written with a final slash has no file name, so "/data/assets/" is first reduced to
    // "/data/assets". Otherwise the record would land inside the tree; now both spellings give
    // "/data/assets-digests.json".
    if (!tree.has_filename()) tree = tree.parent_path();
    fs::path record = tree.parent_path() / tree.filename();
    record += "-digests.json";
    return record;
}

namespace {

// One writer at a time rewrites the record (the download thread; tests may
// run several downloads in one process).
std::mutex& record_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The tick count is used only for equality. It depends on the epoch of the file clock and may be
// negative, which is why the record's reader accepts any integer for it.
std::optional<std::int64_t> mtime_of(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

// On failure errno is left as stat set it, and record_install reports that value.
std::optional<std::uint64_t> inode_of(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_ino);
}

bool lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// One malformed entry makes the whole record an error. is_intact then answers false for unpinned
// files, and record_install stops before it could overwrite the record.
Result<InstallRecord> read_install_record(const fs::path& root) {
    const fs::path path = install_record_path(root);
    auto text = TRY(artifacts::read_text_at(path));
    InstallRecord record;
    if (!text) return record;
    const auto bad = [&](const std::string& why) {
        return unexpected(Error::json("the record of installed assets " + path.string() + " is unreadable: " + why));
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return bad(e.what());
    }
    if (!doc.is_object()) return bad("not a JSON object");
    for (const auto& [dest, item] : doc.items()) {
        // The contains tests must stay ahead of the type tests: the || chain stops at the first
        // failure, so no missing key is looked up in the const object.
        if (!item.is_object() || !item.contains("size") || !item.contains("sha256") || !item.contains("mtime") ||
            !item["size"].is_number_unsigned() || !item["sha256"].is_string() || !item["mtime"].is_number_integer())
            return bad("the entry of " + dest + " is not {size, sha256, mtime}");
        if (item.contains("inode") && !item["inode"].is_number_unsigned())
            return bad("the entry of " + dest + " has an inode that is not a number");
        // A missing inode becomes 0, which matches_entry takes as "not recorded" and does not
        // compare.
        InstalledFile entry{item["size"].get<std::uint64_t>(), item["sha256"].get<std::string>(),
                            item["mtime"].get<std::int64_t>(), item.value("inode", std::uint64_t{0})};
        if (!lower_hex_digest(entry.sha256)) return bad("the entry of " + dest + " has no SHA-256");
        record.emplace(dest, std::move(entry));
    }
    return record;
}

Result<void> record_install(const fs::path& root, const fs::path& dest, std::string_view sha256) {
    const fs::path file = root / dest;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return unexpected(Error::io(ec, file.string()));
    const auto mtime = mtime_of(file);
    if (!mtime) return unexpected(Error::io(IoKind::Other, "cannot read the modification time of " + file.string()));
    // Put in lower case before the check because read_install_record accepts lower-case digests
    // only; a capital letter written here would make the whole record unreadable.
    std::string digest(sha256);
    for (char& c : digest)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!lower_hex_digest(digest)) return unexpected(Error::internal("not a SHA-256 digest: " + digest));

    const auto inode = inode_of(file);
    if (!inode) return unexpected(Error::io(errno, file.string()));

    // Held across read, change and write. Otherwise two installs could start from the same old
    // record, and the later write would lose the other's entry. The mutex covers this process
    // only.
    std::lock_guard lock(record_mutex());
    InstallRecord record = TRY(read_install_record(root));
    // The key uses forward slashes, the same form is_intact looks up.
    record[dest.generic_string()] = InstalledFile{size, digest, *mtime, *inode};
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : record) {
        doc[key] = {{"size", entry.size}, {"sha256", entry.sha256}, {"mtime", entry.mtime}};
        // Entries read without an inode are written back without one, so rewriting the record for
        // one file does not alter what is known of the others.
        if (entry.inode != 0) doc[key]["inode"] = entry.inode;
    }
    return artifacts::write_bytes_at(install_record_path(root), doc.dump(2) + "\n");
}

bool matches_entry(const fs::path& root, const fs::path& dest, const InstalledFile& entry) {
    const fs::path file = root / dest;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const auto size = fs::file_size(file, ec);
    if (ec || size != entry.size) return false;
    // A failed stat gives an empty optional, which differs from any number, so the file is
    // refused. The modification time below works the same way.
    if (entry.inode != 0 && inode_of(file) != entry.inode) return false;
    return mtime_of(file) == entry.mtime;
}

namespace {

// Compares the first path component whole, so "bin/deno" matches and "binary/deno" does not. The
// empty test comes first because an empty path has no component to read.
bool under_bin(const RequiredAsset& asset) { return !asset.dest.empty() && *asset.dest.begin() == "bin"; }

}  // namespace

// An unpinned file without a record entry is not intact, even if it is present. For a pinned file
// outside "bin" the size alone decides, so changed content of equal length is not noticed here.
bool is_intact(const fs::path& root, const RequiredAsset& asset, const InstallRecord& record) {
    if (!pinned(asset.file)) {
        const auto entry = record.find(asset.dest.generic_string());
        return entry != record.end() && matches_entry(root, asset.dest, entry->second);
    }
    const fs::path file = root / asset.dest;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const auto size = fs::file_size(file, ec);
    if (ec || size != asset.file.size) return false;
    return !under_bin(asset) || is_verified(file, asset.file.sha256);
}

bool is_intact(const fs::path& root, const RequiredAsset& asset) {
    // The pinned branch does not look at the record, so an empty one will do and the record file
    // is not read.
    if (pinned(asset.file)) return is_intact(root, asset, InstallRecord{});
    const auto record = read_install_record(root);
    return record && is_intact(root, asset, *record);
}

}  // namespace vorlane::config::assets
