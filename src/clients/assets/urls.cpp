/*
 * Builds asset URLs from a base and sorts a base into one of three kinds of source. The kind is
 * read from the text alone, without any lookup or disk access. file_url_path is the deciding test:
 * what it accepts is a local folder, and only the rest is checked for a placeholder host.
 */
#include "clients/assets/urls.h"

#include <cctype>

#include "base/text.h"

#include "config/assets.h"

namespace vorlane::clients::assets {

namespace {

// -1 marks a character that is no hexadecimal digit; file_url_path tests for it before it computes
// a byte.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Joins the two with a slash and escapes nothing, so the manifest path goes into the URL as it
// stands.
Result<std::string> DirectUrls::url_for(std::string_view manifest_path) const {
    return base_ + "/" + std::string(manifest_path);
}

std::string base_url() { return config::assets::asset_base_url_override().value_or(std::string(kDefaultBaseUrl)); }

bool placeholder_host(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view host = url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed IPv6 address is left whole, since its last colon may belong to the address.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']') == std::string_view::npos)
        host = host.substr(0, colon);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // The suffix includes the dot, so "notinvalid" does not match; the bare name needs its own
    // comparison.
    return text::ascii_lower(host).ends_with(".invalid") || text::ascii_lower(host) == "invalid";
}

Source source_of(std::string_view base) {
    if (file_url_path(base)) return Source::Folder;
    return placeholder_host(base) ? Source::None : Source::Host;
}

std::string_view source_name(Source source) {
    switch (source) {
    case Source::None: return "none";
    case Source::Folder: return "folder";
    case Source::Host: return "host";
    }
    return "host";
}

std::optional<std::string> file_url_path(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // Only an empty host or exactly "localhost" means this machine.
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
            const char decoded = static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            // A NUL would end the path early once it is passed to fopen as a C string, so the
            // whole URL is rejected.
            if (decoded == '\0') return std::nullopt;
            path += decoded;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

}  // namespace vorlane::clients::assets
