#pragma once
// The user's edits and deletions of built-in library items, keyed by the
// item's catalogue path ("images/autumn-02.jpg"). A deleted item stays
// hidden for good: nothing clears the mark, and the asset download skips it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace vorlane::store::library_override {

// One override; an absent member leaves the catalogue's value in force.
struct Override {
    bool hidden = false;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tags;
    bool operator==(const Override&) const = default;
};

// Marks the built-in item as deleted; an edit stored before stays.
Result<void> set_hidden(db::Db& db, std::string_view path);
// Stores the user's name, description and tags of the item; a deletion
// stored before stays.
Result<void> set_edit(db::Db& db, std::string_view path, std::string_view name, std::string_view description,
                      const std::vector<std::string>& tags);
// The catalogue paths of deleted items, in no particular order.
Result<std::vector<std::string>> hidden_paths(db::Db& db);
// Every override by catalogue path. Stored tags that do not read are the
// JSON error.
Result<std::map<std::string, Override>> all(db::Db& db);

}  // namespace vorlane::store::library_override
