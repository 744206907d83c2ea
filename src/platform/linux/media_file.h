#pragma once
// The one check both media routes (the window's scheme and the bridge) make
// before they serve a local file to the page: the path after "/media" is
// percent-decoded, made absolute and canonical (so ".." and links are
// resolved before anything is decided), must name a file the caller allows,
// and must be media the page plays: a video, audio or image type by its
// extension, whose first bytes agree with that type. Anything else (the
// database, its journal, HTML, SVG, text) is not found.
//
// The file is opened once, by the read rule of files read for the user
// (config::user_path::open_read: without blocking, a regular file by fstat),
// and what is served is read from that descriptor: the path is never opened
// again, so a pipe or another file put there after the check is never read,
// and no open waits for a writer. The descriptor must still name the checked
// path (a folder on the way swapped for a link is refused).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/unique_fd.h"

namespace vorlane::platform {

struct MediaFile {
    std::filesystem::path path;  // absolute and canonical
    UniqueFd fd;                 // the checked file, open for reading
    std::uint64_t size = 0;      // by fstat of that descriptor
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

// The file a media request names, opened, or nothing (answered as not
// found). `escaped_path` is the request path after "/media", still
// percent-encoded. It may take a while on a slow file system: the bridge
// calls it off its I/O threads.
std::optional<MediaFile> open_media(std::string_view escaped_path,
                                    const std::function<bool(const std::filesystem::path&)>& allowed);

}  // namespace vorlane::platform
