#pragma once
// The one check both media routes (the window's scheme and the bridge) make
// before they serve a local file to the page: the path after "/media" is
// percent-decoded, made absolute and canonical (so ".." and links are
// resolved before anything is decided), must name a regular file the caller
// allows, and must be media the page plays: a video, audio or image type by
// its extension, whose first bytes agree with that type. Anything else (the
// database, its journal, HTML, SVG, text) is not found.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::platform {

struct MediaFile {
    std::filesystem::path path;  // absolute and canonical
    std::uint64_t size = 0;
    std::string mime;
};

// The media type of a file name the route may serve, by its lower-case
// extension; nothing for any other file.
std::optional<std::string> media_type_for(std::string_view path);

// Whether a file's first bytes (at least 12 when the file has them) are
// those of the media type.
bool content_matches(std::string_view mime, std::string_view head);

// "%XX" sequences decoded; nothing when one is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The file a media request names, or nothing (answered as not found).
// `escaped_path` is the request path after "/media", still percent-encoded.
std::optional<MediaFile> open_media(std::string_view escaped_path,
                                    const std::function<bool(const std::filesystem::path&)>& allowed);

}  // namespace vorlane::platform
