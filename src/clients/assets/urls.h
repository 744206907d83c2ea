#pragma once
// Where the asset download fetches each manifest file from: the asset host's
// base address joined with the file's manifest path. The base is
// VORLANE_ASSET_BASE_URL when set, else the built-in host. Besides http and
// https the base may be a file:// folder that holds the host's layout (a
// copy of the assets made for machines without the host).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vorlane::clients::assets {

// The built-in asset host. The reserved ".invalid" name never resolves: a
// build for a real host sets its own, and until then
// VORLANE_ASSET_BASE_URL names one (see README).
inline constexpr std::string_view kDefaultBaseUrl = "https://assets.vorlane.invalid";

class UrlSource {
public:
    virtual ~UrlSource() = default;
    virtual Result<std::string> url_for(std::string_view manifest_path) const = 0;
};

// "<base>/<manifest path>".
class DirectUrls final : public UrlSource {
public:
    explicit DirectUrls(std::string base) : base_(std::move(base)) {}
    Result<std::string> url_for(std::string_view manifest_path) const override;

private:
    std::string base_;
};

// VORLANE_ASSET_BASE_URL (trailing "/" removed) or the built-in host.
std::string base_url();

// Whether the address's host ends in the reserved ".invalid": it never
// resolves, so the build's placeholder names no asset host.
bool placeholder_host(std::string_view url);

// Where a download with this base address takes files from: nowhere (the
// placeholder host), a local file:// folder, or a network host.
enum class Source { None, Folder, Host };
Source source_of(std::string_view base);

// "none", "folder" or "host", as the page reads it.
std::string_view source_name(Source source);

// The local file a file:// address names (percent escapes decoded), or
// nothing for any other address. "file:///srv/a%20b" gives "/srv/a b"; only
// an empty host or "localhost" is accepted.
std::optional<std::string> file_url_path(std::string_view url);

}  // namespace vorlane::clients::assets
