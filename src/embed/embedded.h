#pragma once
// A file compiled into the executable by the build (see cmake/Embed.cmake).

#include <span>
#include <string_view>

namespace vorlane::embed {

struct File {
    std::string_view path;   // relative to the embedded folder, with '/' separators
    std::string_view bytes;
};

// Finds a file by its relative path in a table made by the build.
inline const File* find(std::span<const File> files, std::string_view path) {
    for (const File& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

}  // namespace vorlane::embed
