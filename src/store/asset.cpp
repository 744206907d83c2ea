/*
 * Reads and writes the asset table and joins its rows with the catalogue's built-in items into
 * listings, pages, tag counts and file lookups. A row travels from row_to_asset through
 * build_asset to a domain::Asset, while a built-in is synthesised from its catalogue entry and
 * then changed by the stored overrides. Lookups by id first test for the built-in prefix and turn
 * to the table only when it is missing. Paging needs build_filter and filtered_builtins to apply
 * the same conditions, one in SQL and the other in memory. Functions that need both sources let go
 * of the connection before they turn to the built-ins.
 */
#include "store/asset.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/text.h"
#include "config/assets.h"
#include "config/library.h"
#include "db/ids.h"
#include "db/sql_text.h"
#include "json/record.h"

namespace vorlane::store::asset {

namespace {

using library_override::Override;

// Callers append "WHERE ..." straight to this text, so it has to end in white space.
const std::string kSelect = db::select_from<RawAsset>();

Error not_found(std::string_view id) { return Error::not_found("Asset not found: " + std::string(id)); }

// The row reader for whole-asset queries: a kind or tags text that cannot be converted comes back
// as this reader's error.
Result<domain::Asset> asset_from(const db::Row& row) { return build_asset(TRY(row_to_asset(row))); }

Result<domain::AssetKind> kind_from(const std::string& text) {
    const auto kind = json::enum_from_name<domain::AssetKind>(text);
    if (!kind) return unexpected(Error::internal("unknown asset kind: " + text));
    return *kind;
}

// The kind column holds the enum's JSON names, so kind_from can read back what this writes.
std::string kind_text(domain::AssetKind kind) { return std::string(json::name_of(kind)); }

// No value means the id is not a built-in's. The result is a view into id and is valid only as
// long as the text behind id. The bare prefix gives an empty path, which is still a value and so
// still takes the built-in branch.
std::optional<std::string_view> builtin_path(std::string_view id) {
    if (!id.starts_with(config::library::kBuiltinPrefix)) return std::nullopt;
    return id.substr(config::library::kBuiltinPrefix.size());
}

// The built-ins of a kind that are present on disk and not deleted, with the
// user's edits applied, in catalogue order. None while the assets root is
// not set.
std::vector<domain::Asset> visible_builtins(domain::AssetKind kind, const std::map<std::string, Override>& overrides) {
    std::vector<domain::Asset> out;
    const auto root = config::assets::try_root();
    if (!root) return out;
    for (const auto& entry : config::library::defaults()) {
        if (entry.kind != kind) continue;
        // With the error code overload a failed check does not throw; it reads as an absent file
        // and the entry is skipped.
        std::error_code ec;
        if (!std::filesystem::exists(*root / entry.path, ec)) continue;
        domain::Asset asset = config::library::synth(entry, *root);
        // Overrides are keyed by the catalogue path, without the id prefix.
        const auto found = overrides.find(entry.path);
        if (found == overrides.end()) {
            out.push_back(std::move(asset));
        } else if (!found->second.hidden) {
            out.push_back(apply_override(std::move(asset), found->second));
        }
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Copies the strings, so one filter can supply both the count and the page query.
std::vector<db::Value> values_of(const std::vector<std::string>& params) {
    return {params.begin(), params.end()};
}

}  // namespace

Result<RawAsset> row_to_asset(const db::Row& row) { return db::read_row<RawAsset>(row); }

// Takes the row by value so that its strings can be moved out. Both conversions that can fail come
// before the first move, and the kind is checked before the tags, so a row with both wrong reports
// the kind.
Result<domain::Asset> build_asset(RawAsset raw) {
    domain::Asset asset;
    asset.kind = TRY(kind_from(raw.kind));
    auto tags = json::read_text<std::vector<std::string>>(raw.tags);
    if (!tags) return unexpected(Error::json(tags.error()));
    asset.id = std::move(raw.id);
    asset.name = std::move(raw.name);
    asset.description = std::move(raw.description);
    asset.tags = std::move(*tags);
    asset.path = std::move(raw.path);
    asset.is_builtin = raw.is_builtin;
    asset.source_url = std::move(raw.source_url);
    asset.duration_ms = raw.duration_ms;
    asset.muted = raw.muted;
    asset.created_at = std::move(raw.created_at);
    asset.updated_at = std::move(raw.updated_at);
    return asset;
}

// A present but empty member still replaces the old value, so a description can be cleared. The
// hidden flag is not looked at here; visible_builtins tests it first.
domain::Asset apply_override(domain::Asset asset, const Override& o) {
    if (o.name) asset.name = *o.name;
    if (o.description) asset.description = *o.description;
    if (o.tags) asset.tags = *o.tags;
    return asset;
}

// The placeholders are positional, so each piece of SQL must be added in step with its value. A
// query "rain" with the one tag "calm" gives five values: the kind, three for the query (name,
// description, tags) and one for the tag.
Filter build_filter(domain::AssetKind kind, std::string_view query, std::span<const std::string> tags) {
    Filter filter;
    filter.where = "kind = ?";
    filter.params.push_back(kind_text(kind));
    const std::string_view trimmed = text::trim(query);
    if (!trimmed.empty()) {
        const db::Contains name = db::contains("name", "?", trimmed);
        const db::Contains description = db::contains("description", "?", trimmed);
        const db::Contains in_tags = db::contains("tags", "?", trimmed);
        filter.where += " AND (" + name.sql + " OR " + description.sql + " OR " + in_tags.sql + ")";
        filter.params.insert(filter.params.end(), {name.value, description.value, in_tags.value});
    }
    // A tag matches only a whole element of the stored JSON array.
    for (const std::string& tag : tags) {
        // The added quotes are those of the JSON text: "sea" with its quotes is found in
        // ["sea","calm"] but not in ["seaside"].
        const db::Contains element = db::contains("tags", "?", "\"" + tag + "\"");
        filter.where += " AND " + element.sql;
        filter.params.push_back(element.value);
    }
    return filter;
}

Result<domain::Asset> create(db::Db& db, const domain::NewAsset& input) {
    const std::string id = db::new_id();
    db::Conn conn = db.lock();
    TRY(conn.execute("INSERT INTO asset (id, kind, name, path, source_url, duration_ms, muted) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     {id, kind_text(input.kind), input.name, input.path, input.source_url, input.duration_ms,
                      input.muted}));
    // The insert leaves out description, tags and the timestamps, so the row is read back, under
    // the same hold of the connection, to return what the table filled in.
    return conn.query_row(kSelect + "WHERE id = ?1", {id}, asset_from);
}

Result<domain::Asset> update(db::Db& db, std::string_view id, const domain::UpdateAsset& input) {
    const std::string tags = json::write(input.tags);
    db::Conn conn = db.lock();
    const auto changed = TRY(conn.execute(
        "UPDATE asset SET name = ?2, description = ?3, tags = ?4, updated_at = datetime('now') WHERE id = ?1",
        {id, input.name, input.description, tags}));
    // SQLite counts a matched row even when the new values equal the old ones, so zero means that
    // no row has this id.
    if (changed == 0) return unexpected(not_found(id));
    return conn.query_row(kSelect + "WHERE id = ?1", {id}, asset_from);
}

Result<void> remove(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    if (TRY(conn.execute("DELETE FROM asset WHERE id = ?1", {id})) == 0) return unexpected(not_found(id));
    return {};
}

Result<std::string> path_of(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    auto path = conn.query_row("SELECT path FROM asset WHERE id = ?1", {id},
                               [](const db::Row& row) { return row.get<std::string>(0); });
    if (!path) return unexpected(not_found(id));
    return std::move(*path);
}

Result<std::string> resolve_path(db::Db& db, std::string_view asset_id) {
    if (const auto path = builtin_path(asset_id)) {
        const auto root = config::assets::try_root();
        // Without an assets root the entry stays null, so the root is dereferenced below only when
        // it is set.
        const auto* entry = root ? config::library::find(*path) : nullptr;
        if (!entry) return unexpected(not_found(asset_id));
        return config::library::synth(*entry, *root).path;
    }
    return path_of(db, asset_id);
}

// Follows the same two branches as resolve_path but also gives the kind, taken from the catalogue
// entry for a built-in and from the row's text for a user item.
Result<Media> resolve_media(db::Db& db, std::string_view asset_id) {
    if (const auto path = builtin_path(asset_id)) {
        const auto root = config::assets::try_root();
        const auto* entry = root ? config::library::find(*path) : nullptr;
        if (!entry) return unexpected(not_found(asset_id));
        return Media{config::library::synth(*entry, *root).path, entry->kind};
    }
    // Declared outside the block so that the connection is released before the kind text is
    // converted.
    std::pair<std::string, std::string> found;
    {
        db::Conn conn = db.lock();
        auto row = conn.query_row("SELECT path, kind FROM asset WHERE id = ?1", {asset_id},
                                  [](const db::Row& r) -> Result<std::pair<std::string, std::string>> {
                                      return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
                                  });
        if (!row) return unexpected(not_found(asset_id));
        found = std::move(*row);
    }
    return Media{std::move(found.first), TRY(kind_from(found.second))};
}

Result<std::vector<domain::Asset>> list_merged(db::Db& db, domain::AssetKind kind) {
    std::vector<domain::Asset> out;
    {
        db::Conn conn = db.lock();
        out = TRY(conn.query_all(kSelect + "WHERE kind = ?1 ORDER BY created_at DESC", {kind_text(kind)}, asset_from));
    }
    // Called after the block above has released the connection, since it is handed the database
    // itself; the file checks in visible_builtins then run without the lock too.
    const auto overrides = TRY(library_override::all(db));
    for (auto& asset : visible_builtins(kind, overrides)) out.push_back(std::move(asset));
    return out;
}

// Overrides are applied before matching, so an edited built-in is found by its new name,
// description and tags. The query is lower-cased on both sides, while tags are compared exactly.
// With no tags and a blank query each visible built-in passes.
Result<std::vector<domain::Asset>> filtered_builtins(db::Db& db, domain::AssetKind kind, std::string_view query,
                                                     std::span<const std::string> tags) {
    const auto overrides = TRY(library_override::all(db));
    const std::string needle = text::to_lower(text::trim(query));
    std::vector<domain::Asset> out;
    for (auto& asset : visible_builtins(kind, overrides)) {
        const bool has_tags = std::all_of(tags.begin(), tags.end(), [&](const std::string& tag) {
            return std::find(asset.tags.begin(), asset.tags.end(), tag) != asset.tags.end();
        });
        if (!has_tags) continue;
        if (!needle.empty()) {
            const bool matches =
                contains(text::to_lower(asset.name), needle) ||
                contains(text::to_lower(asset.description), needle) ||
                std::any_of(asset.tags.begin(), asset.tags.end(),
                            [&](const std::string& tag) { return contains(text::to_lower(tag), needle); });
            if (!matches) continue;
        }
        out.push_back(std::move(asset));
    }
    return out;
}

// Treats the matching rows and the matching built-ins as one long list, rows first. The count of
// rows tells where the built-ins start, so a page may lie in either part or across the boundary.
Result<std::vector<domain::Asset>> list_merged_page(db::Db& db, domain::AssetKind kind, std::string_view query,
                                                    std::span<const std::string> tags, std::uint32_t limit,
                                                    std::uint32_t offset) {
    const Filter filter = build_filter(kind, query, tags);
    std::int64_t total = 0;
    {
        db::Conn conn = db.lock();
        total = TRY(conn.query_row("SELECT COUNT(*) FROM asset WHERE " + filter.where, values_of(filter.params),
                                   [](const db::Row& row) { return row.get<std::int64_t>(0); }));
    }
    total = std::max<std::int64_t>(total, 0);

    std::vector<domain::Asset> page;
    if (offset < total) {
        std::vector<db::Value> params = values_of(filter.params);
        // Limit and offset are the last two placeholders of the query, so they must follow the
        // filter's values in this order.
        params.emplace_back(limit);
        params.emplace_back(offset);
        db::Conn conn = db.lock();
        page = TRY(conn.query_all(kSelect + "WHERE " + filter.where + " ORDER BY created_at DESC LIMIT ? OFFSET ?",
                                  std::move(params), asset_from));
        // A page filled by rows needs no built-ins, which saves reading the overrides and checking
        // files.
        if (page.size() >= limit) return page;
    } else if (limit == 0) {
        return page;
    }
    const auto builtins = TRY(filtered_builtins(db, kind, query, tags));
    // With 25 rows and a limit of 10, offset 20 reads 5 rows, skips 0 and adds built-ins 0 to 4.
    // Offset 30 reads no rows, skips 5 and goes on with built-ins 5 to 14. The subtraction is done
    // in signed 64 bits, so a negative difference is clamped instead of wrapping round.
    const std::size_t skip = static_cast<std::size_t>(std::max<std::int64_t>(offset - total, 0));
    for (std::size_t i = skip; i < builtins.size() && page.size() < limit; ++i) page.push_back(builtins[i]);
    return page;
}

// Counts tags over the rows and the visible built-ins together. A tag repeated within one item is
// counted each time it occurs.
Result<std::vector<std::string>> tag_facet(db::Db& db, domain::AssetKind kind) {
    std::map<std::string, std::uint32_t> counts;
    {
        db::Conn conn = db.lock();
        auto texts = TRY(conn.query_all("SELECT tags FROM asset WHERE kind = ?1", {kind_text(kind)},
                                        [](const db::Row& row) { return row.get<std::string>(0); }));
        for (const auto& text : texts) {
            auto tags = json::read_text<std::vector<std::string>>(text);
            if (!tags) continue;  // unreadable tags count as none here
            for (const auto& tag : *tags) ++counts[tag];
        }
    }
    // The empty query and tag list switch off both tests, leaving the visible built-ins with their
    // edited tags.
    for (const auto& asset : TRY(filtered_builtins(db, kind, {}, {}))) {
        for (const auto& tag : asset.tags) ++counts[tag];
    }
    // The map holds the tags in ascending byte order; a stable sort by count
    // keeps that order among equal counts.
    std::vector<std::pair<std::string, std::uint32_t>> sorted(counts.begin(), counts.end());
    // With beach 2, calm 3 and sea 2 the order becomes calm, beach, sea.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    out.reserve(sorted.size());
    // The vector holds copies of the map's keys, which are not const here and can be moved out.
    for (auto& [tag, n] : sorted) out.push_back(std::move(tag));
    return out;
}

}  // namespace vorlane::store::asset
