/*
 * Measures disk use by adding up what can be read, and deletes folders and files after a
 * containment check. remove_dir_under and remove_prefixed both ask lies_inside and delete nothing
 * when it refuses; it compares path components as text, then resolves links and compares again.
 * remove_video_files clears the artifact folder first and then uses these two for the other
 * places. The functions keep no state between calls, so each one looks at the disk afresh.
 */
#include "config/storage.h"

#include <limits>
#include <system_error>
#include <string>
#include <vector>

#include "base/saturate.h"
#include "config/artifacts.h"

namespace vorlane::config::storage {
namespace {

// The components of a path, without the empty one a trailing "/" leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Without the has_relative_path test a bare "/" would loop forever, since its filename is empty
// and its parent is itself.
fs::path without_trailing_slash(fs::path path) {
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

}  // namespace

bool lexically_inside(const fs::path& root, const fs::path& folder) {
    const auto r = components(root);
    const auto f = components(folder);
    // An empty root would match as a prefix of everything, so it contains nothing. The size test
    // also rules out the root itself: "/data" has 2 components, "/data/clips/x" has 4.
    if (r.empty() || f.size() <= r.size()) return false;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] != f[i]) return false;
    // With root "/data", the path "/data/../etc" passes the prefix test but leads out again, so
    // dots below the root are refused.
    for (std::size_t i = r.size(); i < f.size(); ++i)
        if (f[i] == "." || f[i] == "..") return false;
    return true;
}

fs::path Bucket::path(const fs::path& data_dir) const {
    fs::path out = data_dir / dir;
    if (!subdir.empty()) out /= subdir;
    return out;
}

std::uint64_t dir_size(const fs::path& dir) {
    std::uint64_t total = 0;
    std::vector<fs::path> stack{dir};
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            // The entry's own type, not its target's: a link is neither directory nor regular file
            // here, so a cycle of links cannot keep the walk going.
            const fs::file_status status = entry.symlink_status(type_ec);
            if (type_ec) continue;
            if (status.type() == fs::file_type::directory) {
                stack.push_back(entry.path());
            } else if (status.type() == fs::file_type::regular) {
                std::error_code size_ec;
                const std::uintmax_t size = entry.file_size(size_ec);
                if (!size_ec) total = sat::add_unsigned(total, size);
            }
        }
    }
    return total;
}

std::uint64_t database_size(const fs::path& data_dir) {
    std::uint64_t total = 0;
    for (std::string_view name : DATABASE_FILES) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(data_dir / name, ec);
        // On an error file_size returns the largest uintmax_t, which must not reach the total.
        if (!ec) total = sat::add_unsigned(total, size);
    }
    return total;
}

bool lies_inside(const fs::path& root, const fs::path& given) {
    const fs::path folder = without_trailing_slash(given);
    if (!lexically_inside(root, folder)) return false;
    // A link among the folders above `folder` could lead out of the root.
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    // Only the parent is resolved, because the last component may be missing or a link: canonical
    // would fail on the one and follow the other.
    const fs::path real_parent = fs::canonical(folder.parent_path(), ec);
    if (ec) return false;
    // A direct child of the root has the root itself as parent, which lexically_inside alone would
    // refuse.
    return real_parent == real_root || lexically_inside(real_root, real_parent);
}

void remove_dir_under(const fs::path& root, fs::path folder) {
    // With a trailing slash left on, the status check below would follow a final link instead of
    // seeing the link.
    folder = without_trailing_slash(std::move(folder));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || status.type() == fs::file_type::not_found) return;
    if (!lies_inside(root, folder)) return;
    // remove_all deletes a symbolic link itself, never what it points to.
    fs::remove_all(folder, ec);
}

void remove_prefixed(const fs::path& data_dir, const fs::path& folder, const ids::VideoId& video_id) {
    if (!lies_inside(data_dir, folder)) return;
    const std::string prefix = video_id.str() + ".";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        if (!entry.filename().string().starts_with(prefix)) continue;
        // Files and links to files only; a link is removed as a link.
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
        std::error_code remove_ec;
        fs::remove(entry, remove_ec);
    }
}

Result<void> remove_video_files(const fs::path& data_dir, const ids::VideoId& video_id) {
    TRY(artifacts::remove_dir(video_id));
    remove_dir_under(data_dir, CLIPS.path(data_dir) / video_id.str());
    remove_dir_under(data_dir, FILMSTRIPS.path(data_dir) / video_id.str());
    for (const Bucket& bucket : {PROXIES, AUDIO, MEDIA, MASTERS}) remove_prefixed(data_dir, bucket.path(data_dir), video_id);
    return {};
}

}  // namespace vorlane::config::storage
