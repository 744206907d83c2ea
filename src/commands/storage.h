#pragma once
// What the data directory holds, per kind of data; clearing the four caches
// that are safe to lose; the application's version.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace vorlane::commands::storage {

struct StorageUsage {
    std::string root;
    std::uint64_t proxies_bytes = 0;
    std::uint64_t artifacts_bytes = 0;
    std::uint64_t clips_bytes = 0;
    std::uint64_t assets_bytes = 0;
    std::uint64_t library_bytes = 0;
    std::uint64_t database_bytes = 0;
    std::uint64_t clearable_bytes = 0;
    std::uint64_t other_bytes = 0;
    std::uint64_t total_bytes = 0;
};

struct ClearedCache {
    std::uint64_t freed_bytes = 0;
    std::vector<std::string> cleared;
};

struct AboutInfo {
    std::string version;
    std::string platform;
    bool debug_build = false;
};

// Never fails: missing folders count 0.
StorageUsage usage(const std::filesystem::path& data_dir);

// Removes the clearable caches (filmstrips, audio, export and calibration
// scratch folders) that exist, in that order. The caller holds the run slot
// while this runs, so no job or export can be writing into them.
ClearedCache clear(const std::filesystem::path& data_dir);

AboutInfo about_info(std::string_view version);

}  // namespace vorlane::commands::storage

namespace vorlane::json {
template <>
struct Record<commands::storage::StorageUsage> {
    using T = commands::storage::StorageUsage;
    static constexpr std::string_view name = "StorageUsage";
    static constexpr auto fields = std::make_tuple(
        field("root", &T::root), field("proxies_bytes", &T::proxies_bytes),
        field("artifacts_bytes", &T::artifacts_bytes), field("clips_bytes", &T::clips_bytes),
        field("assets_bytes", &T::assets_bytes), field("library_bytes", &T::library_bytes),
        field("database_bytes", &T::database_bytes), field("clearable_bytes", &T::clearable_bytes),
        field("other_bytes", &T::other_bytes), field("total_bytes", &T::total_bytes));
};
template <>
struct Record<commands::storage::ClearedCache> {
    using T = commands::storage::ClearedCache;
    static constexpr std::string_view name = "ClearedCache";
    static constexpr auto fields = std::make_tuple(field("freed_bytes", &T::freed_bytes), field("cleared", &T::cleared));
};
template <>
struct Record<commands::storage::AboutInfo> {
    using T = commands::storage::AboutInfo;
    static constexpr std::string_view name = "AboutInfo";
    static constexpr auto fields = std::make_tuple(field("version", &T::version), field("platform", &T::platform),
                                                   field("debug_build", &T::debug_build));
};
}  // namespace vorlane::json
