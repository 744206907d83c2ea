/*
 * Measures the data directory by kind of data and empties the buckets listed as clearable. Both
 * operations work from the same bucket table and add sizes with saturating arithmetic, so a huge
 * sum stops at the maximum instead of wrapping round.
 */
#include "commands/storage.h"

#include <limits>
#include <system_error>

#include "base/saturate.h"
#include "base/text.h"
#include "config/storage.h"

namespace vorlane::commands::storage {

namespace fs = std::filesystem;
namespace st = config::storage;

namespace {

std::uint64_t size_of(const st::Bucket& bucket, const fs::path& root) { return st::dir_size(bucket.path(root)); }

}  // namespace

StorageUsage usage(const fs::path& root) {
    StorageUsage u;
    u.root = text::lossy(root.string());
    // Three buckets are reported as one figure: proxies, media and masters.
    u.proxies_bytes = sat::add_unsigned(sat::add_unsigned(size_of(st::PROXIES, root), size_of(st::MEDIA, root)),
                                        size_of(st::MASTERS, root));
    u.artifacts_bytes = size_of(st::ARTIFACTS, root);
    u.clips_bytes = size_of(st::CLIPS, root);
    u.assets_bytes = size_of(st::ASSETS, root);
    u.library_bytes = size_of(st::LIBRARY, root);
    u.database_bytes = st::database_size(root);
    u.total_bytes = st::dir_size(root);
    for (const st::Bucket& b : st::CLEARABLE) u.clearable_bytes = sat::add_unsigned(u.clearable_bytes, size_of(b, root));
    std::uint64_t known = 0;
    for (std::uint64_t part : {u.proxies_bytes, u.artifacts_bytes, u.clips_bytes, u.assets_bytes, u.library_bytes,
                               u.database_bytes})
        known = sat::add_unsigned(known, part);
    // The total comes from its own walk, so files changing in between can push the parts above it.
    // With a total of 100, parts of 90 leave 10, and parts of 105 give 0 rather than wrapping.
    u.other_bytes = u.total_bytes > known ? u.total_bytes - known : 0;
    return u;
}

ClearedCache clear(const fs::path& root) {
    ClearedCache out;
    for (const st::Bucket& b : st::CLEARABLE) {
        const fs::path dir = b.path(root);
        std::error_code ec;
        (void)fs::symlink_status(dir, ec);
        // Any lookup error, a missing folder included, skips the bucket, so it is not listed as
        // cleared.
        if (ec) continue;
        // Measured before the removal, since afterwards there is nothing left to count.
        out.freed_bytes = sat::add_unsigned(out.freed_bytes, st::dir_size(dir));
        st::remove_dir_under(root, dir);
        out.cleared.emplace_back(b.name);
    }
    return out;
}

AboutInfo about_info(std::string_view version) {
#ifdef NDEBUG
    // Fixed at compile time by NDEBUG, the macro that also switches off assert.
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    return AboutInfo{.version = std::string(version), .platform = "linux-x86_64", .debug_build = debug};
}

}  // namespace vorlane::commands::storage
