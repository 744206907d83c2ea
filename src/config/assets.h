#pragma once
// The asset tree: the folder of the data directory that holds what is not
// part of the application file (tool programs, models, fonts, built-in
// library media), and the embedded manifest of the files the asset host
// offers. Downloading and checking them is the asset download's work.
//
// Layout under the root: "bin" (tool programs), "models", "llama-libs",
// "fonts", "images", "songs", "footage", "sfx", "deno-cache" (the Deno
// runtime's cache), "coreml-cache" and "ort-libs" (unused on Linux).
//
// On Linux the tool programs are taken from "bin" when they are there, else
// from the system (see bin()); the manifest's Linux groups hold models,
// fonts and library media only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace vorlane::config::assets {

namespace fs = std::filesystem;

// The platform key of this build in the manifest's "appliesTo" lists.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// Stores the assets root (the data directory joined with "assets") for the
// whole run. Start-up calls it once, before any other use; a second call
// keeps the first value.
void set_root(fs::path root);

// The assets root. Every function below that builds a path stops the process
// when the root was never set (a fault of the start-up order).
fs::path root();

// The assets root, or nothing while start-up has not set it (the library
// then lists no built-in items).
std::optional<fs::path> try_root();

// Forgets the root so that the next set_root takes effect (tests only).
void reset_root_for_testing();

// The program to run for a tool ("ffmpeg", "ffprobe", "yt-dlp",
// "llama-server", "deno"): root/bin/NAME when an executable file is there;
// (a file the manifest lists must also be intact, see is_intact);
// else NAME beside the running executable (where llama-server is installed);
// else NAME found on PATH (Debian's ffmpeg, ffprobe, yt-dlp); else
// root/bin/NAME, so that starting it fails naming where it was expected.
// Every spawn of these tools takes its program path from here.
fs::path bin(std::string_view program);

// A downloaded file whose size and digest were checked gets a marker beside
// it ("FOLDER/.verified/NAME") naming its digest, size and modification
// time; the marker no longer matches once the file changes. A tool of "bin"
// that the manifest lists is run only while its marker matches.
fs::path verified_marker(const fs::path& file);
Result<void> mark_verified(const fs::path& file, std::string_view sha256);
bool is_verified(const fs::path& file, std::string_view sha256);

// root/models/FILE.
fs::path model(std::string_view file);

// root/fonts.
fs::path fonts_dir();

// The environment changes of a command: a variable set (a value) or removed
// (nothing), applied over the application's own environment.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// Prepares a command that runs yt-dlp: DENO_DIR becomes root/deno-cache.
// PATH stays the application's own: root/bin is never put on it, so that no
// unverified file there can be found by name; yt-dlp gets ffmpeg's path from
// bin() ("--ffmpeg-location"). The application's own environment is not
// touched.
void with_bundled_path(EnvOverrides& env);

template <class Command>
    requires requires(Command& c) { c.env; }
void with_bundled_path(Command& command) {
    with_bundled_path(command.env);
}

// VORLANE_ASSET_BASE_URL with every trailing "/" removed; nothing when unset,
// not UTF-8, or empty after the removal. White space is kept.
std::optional<std::string> asset_base_url_override();

// One file the asset host offers.
struct ManifestFile {
    std::string path;        // "GROUP/FOLDER/REST" on the asset host
    std::uint64_t size = 0;  // bytes
    std::string sha256;      // 64 lower-case hexadecimal digits

    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// What the application reads of the embedded manifest.
struct Manifest {
    std::vector<ManifestFile> files;
};

// A file this machine needs: where it goes, relative to the assets root.
struct RequiredAsset {
    fs::path dest;
    ManifestFile file;

    friend bool operator==(const RequiredAsset&, const RequiredAsset&) = default;
};

// The groups this build needs, in order: "common", "linux-x86_64".
std::span<const std::string_view> required_groups();

// The required asset list: the embedded manifest's files of the required
// groups, in manifest order, computed on first use and kept for the run.
// Safe to call from several threads at once. A manifest that does not parse
// stops the process (it is part of the application).
const std::vector<RequiredAsset>& required_assets();

// The embedded manifest text ("assets-manifest.json").
std::string_view embedded_manifest();

// Reads a manifest text: "files" at the top and "path", "size" and "sha256"
// in each file, all required; other keys are skipped. A failure gives the
// reader's message.
Expected<Manifest, std::string> parse_manifest(std::string_view text);

// The files of the given groups, mapped to their destinations: the group is
// the path's text before the first "/"; GROUP/FOLDER/REST goes to
// MAPPED/REST, where "whisper-coreml" maps to "models" and "bin", "models",
// "images", "fonts", "songs", "sfx", "footage", "llama-libs" and "ort-libs"
// to themselves. Paths of fewer than three parts, other folders, and a REST
// that could leave its folder ("..", ".", empty parts) are left out.
std::vector<RequiredAsset> select_required(const Manifest& manifest,
                                           std::span<const std::string_view> groups);

// A manifest entry is pinned when it carries its own size and digest. An
// entry written without a host to measure (size 0, an all-zero digest) is
// not: such a file is accepted only from a local file:// asset folder or
// from the assets tree itself, and is then held to the size and digest
// recorded at that first install (see the install record below).
bool pinned(const ManifestFile& file);

// The install record: the size, SHA-256 and modification time of each
// unpinned file accepted into the tree, keyed by its destination relative
// to the root ("models/w600k_mbf.onnx"). It lies beside the tree
// ("ROOT-digests.json", so "assets-digests.json" in the data directory),
// where no download writes, and outlives the files it describes: a file
// that reappears changed is refused until the user puts the original back
// or removes its entry.
struct InstalledFile {
    std::uint64_t size = 0;
    std::string sha256;     // 64 lower-case hexadecimal digits
    std::int64_t mtime = 0; // the file's modification time when recorded, in the clock's ticks
    std::uint64_t inode = 0; // the file's inode when recorded; 0 in records written before it was kept

    friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};
using InstallRecord = std::map<std::string, InstalledFile>;

fs::path install_record_path(const fs::path& root);

// The record; empty when there is none yet. A record that cannot be read
// or parsed is an error (never taken as empty, which would let any file in).
Result<InstallRecord> read_install_record(const fs::path& root);

// Records the file now at root/dest, whose content has the given digest,
// replacing any earlier entry for it. The record is rewritten whole through
// a temporary file beside it.
Result<void> record_install(const fs::path& root, const fs::path& dest, std::string_view sha256);

// Whether the file at root/dest is the one its entry describes: a regular
// file of the entry's size, modification time and inode (when the entry has
// one). A cheap check; the digest was taken when the entry was made, and a
// file replaced in place or renamed over it changes one of them.
bool matches_entry(const fs::path& root, const fs::path& dest, const InstalledFile& entry);

// Whether the required file is in place and may be used: a pinned file is a
// regular file of the manifest's size (a tool of "bin" must also carry a
// matching verified marker); an unpinned one matches its install record
// entry. This is the one answer to "is this file verified" for the asset
// status, the download and the tools of "bin".
bool is_intact(const fs::path& root, const RequiredAsset& asset);
// The same with the install record already read (a whole status reads it once).
bool is_intact(const fs::path& root, const RequiredAsset& asset, const InstallRecord& record);

}  // namespace vorlane::config::assets
