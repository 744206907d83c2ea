#pragma once
// The page files compiled into the executable, stored Brotli-compressed and
// decompressed per request.

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::platform {

struct PageFile {
    std::string path;   // the table path that answered, such as "/index.html"
    std::string mime;
    std::string bytes;  // decompressed
};

// Looks a request path up ("/assets/x.js", query and fragment ignored). A path
// without a file is answered with the entry page, so that the page's own
// routes survive a reload. Nothing when the entry page itself is missing.
std::optional<PageFile> page_file(std::string_view request_path);

// The MIME type for a file name, by its extension.
std::string mime_type_for(std::string_view path);

}  // namespace vorlane::platform
