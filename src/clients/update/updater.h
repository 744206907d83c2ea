#pragma once
// The self-updater on Linux: asks the update endpoint of the service API for
// a newer release, downloads the offered package into memory, checks its
// minisign signature against the configured public key, and only then puts
// it in place of the executable (a new file beside it, renamed over it).
// There is no way to install a package without a good signature.
//
// The endpoint answers 204 (or 200 with a release no newer than the running
// version) when nothing is offered, else 200 with the release JSON:
//   {"version": "0.2.7", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "critical": false, "url": "https://…/vorlane", "signature": "<minisign signature file, or it in base64>"}
// The package is the new `vorlane` executable itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vorlane::clients::update {

// An offered release.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // the package
    std::string signature;  // minisign signature file (or it in base64)
    nlohmann::json raw;     // the whole release JSON as received
};

// Reads a release JSON; fails with a text naming what is missing.
Expected<Release, std::string> parse_release(const nlohmann::json& raw);

// Compares dotted version numbers ("0.2.10" > "0.2.9"); a part that is not a
// number compares as text; a pre-release ("1.0.0-beta") is older than its
// release.
int compare_versions(std::string_view a, std::string_view b);

// The endpoint with its template fields filled: "{{target}}" (the operating
// system), "{{arch}}" and "{{current_version}}".
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct CheckRequest {
    std::string url;                   // filled endpoint
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::seconds timeout{20};
};

// The offered release, none when up to date. Fails with a text.
Expected<std::optional<Release>, std::string> check(const CheckRequest& request, std::string_view current_version);

// Whether a package may be fetched from this address: https, or http to a
// loopback address while the update endpoint itself is one (a local test
// service).
bool package_url_allowed(std::string_view package_url, std::string_view endpoint);

struct DownloadRequest {
    std::string url;
    std::vector<std::string> headers;
    std::chrono::seconds timeout{1800};
};

// Called with each received chunk's size and the announced total length.
using ChunkProgress = std::function<void(std::uint64_t chunk_bytes, std::optional<std::uint64_t> total)>;
using StopCheck = std::function<bool()>;

// The whole package in memory. A non-success status fails with "Download
// request failed with status: {}".
Expected<std::vector<std::uint8_t>, std::string> download(const DownloadRequest& request,
                                                          const ChunkProgress& progress, const StopCheck& stop = {});

// Puts the package in place of the executable: refuses a package that is not
// an ELF executable, writes it to a new file in the same folder with the
// executable's permission bits, syncs it and renames it over the executable.
// On any failure the executable is untouched and the new file removed.
Expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                               std::span<const std::uint8_t> package);

}  // namespace vorlane::clients::update
