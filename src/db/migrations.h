#pragma once
// The schema changes of the database, applied in order by Db::open. Each is
// applied once, in one transaction together with its row in _migrations, and
// never changes after it ships: a later change comes as a new migration
// appended to the list.

#include <span>
#include <string_view>

namespace vorlane::db {

struct Migration {
    std::string_view name;  // recorded in _migrations
    std::string_view sql;   // statements run one after the other
};

// "001_initial", "002_asset_media", "003_clip_quality".
std::span<const Migration> migrations();

}  // namespace vorlane::db
