#pragma once
// The page commands of the media library: its items, the user's fonts and
// logos, and remembered censor words.
//
//   import_asset_from_source "kind", "source", "trim", "muted", "requestId" -> Asset (on the pool)
//   list_assets_page  "kind", "offset", "limit", "query", "tags"  -> [Asset]
//   update_asset      "id", "name", "description", "tags"         -> Asset
//   delete_asset      "id"                                         -> null
//   list_fonts        -                                            -> [FontInfo]
//   delete_font       "family"                                     -> null
//   save_font         "path"                                       -> FontInfo     (on the pool)
//   save_watermark    "path"                                       -> text         (on the pool)
//   list_watermarks   -                                            -> [text]       (on the pool)
//   delete_watermark  "path"                                       -> null         (on the pool)
//   remember_censor_words "words"                                  -> null

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands {

void register_library_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
