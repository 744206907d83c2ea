/*
 * Holds the file steps the library commands have in common: naming the folders, writing a new file
 * and deleting one. A new file is written in full under a temporary name and only then published,
 * so a reader never meets half a file under the final name. A deletion first compares the paths as
 * text, then looks at the disk, and removes the file last.
 */
#include "commands/library_files.h"

#include <system_error>

#include "config/artifacts.h"
#include "config/storage.h"
#include "db/ids.h"

namespace vorlane::commands::library_files {

fs::path library_dir(const fs::path& data_dir) { return config::storage::LIBRARY.path(data_dir); }
fs::path fonts_dir(const fs::path& data_dir) { return data_dir / "fonts"; }
fs::path logos_dir(const fs::path& data_dir) { return data_dir / "logos"; }

Result<fs::path> ensure_dir(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(Error::io(ec, folder.string()));
    return folder;
}

// Follows links, so a link whose target is gone gives false, as does a file whose folder may not
// be searched.
bool has_metadata(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// Drops the leading dot: "a.tar.gz" gives "gz", while "notes" and ".hidden" give an empty text.
std::string extension_of(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext.empty() ? std::string() : ext.substr(1);
}

Result<fs::path> store_bytes(std::string_view bytes, const fs::path& folder, std::string_view ext,
                             std::string_view name) {
    const std::string id = name.empty() ? db::new_id() : std::string(name) + "_" + db::new_id();
    const fs::path dest = folder / (id + "." + std::string(ext));
    // The temporary file sits in the same folder as its destination, because a file can take a new
    // name in one step only within one file system.
    config::artifacts::TempFile temp = TRY(config::artifacts::TempFile::create_beside(dest));
    TRY(temp.write(bytes));
    return temp.publish_new({dest});
}

Result<void> remove_inside(const fs::path& folder, const fs::path& file, std::string_view outside_text) {
    if (!config::storage::lexically_inside(folder, file)) return unexpected(Error::internal(std::string(outside_text)));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    // Tested before `ec`, since a missing file may set an error code as well and must still count
    // as success.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return unexpected(Error::io(ec, file.string()));
    // The folders above the file may be links that lead elsewhere.
    if (!config::storage::lies_inside(folder, file)) return unexpected(Error::internal(std::string(outside_text)));
    // remove returns false without an error when the file vanished after the check above; that is
    // a success too.
    if (!fs::remove(file, ec) && ec) return unexpected(Error::io(ec, file.string()));
    return {};
}

}  // namespace vorlane::commands::library_files
