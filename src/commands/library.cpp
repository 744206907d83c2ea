/*
 * Connects the page's library commands to the functions that do the work, in the asset, font,
 * watermark and censor word modules. A handler reads its arguments by name, and the first one that
 * fails ends it with that error before the work starts; the result of the work goes back through
 * reply_with. Handlers added with add_async run on the task pool and come with a function that
 * words the error of a task that broke down. The handlers share one AppState, which gives them the
 * data directory and the database.
 */
#include "commands/library.h"

#include <string>
#include <vector>

#include "router/command.h"
#include "router/inject.h"
#include "router/state.h"
#include "commands/asset.h"
#include "commands/font.h"
#include "commands/import.h"
#include "router/join_failure.h"
#include "commands/watermark.h"
#include "config/user_path.h"
#include "store/censor_word.h"

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;
using std::string;
using std::vector;

// Wraps the reason in an internal error for the font and logo commands on the pool: "stopped"
// becomes "library task failed: stopped". The asset import passes its own function instead.
Error library_task_failed(std::string_view reason) {
    return Error::internal("library task failed: " + std::string(reason));
}

}  // namespace

// Handlers keep a reference to `state`, not a copy, so it must outlive the router and any pool
// task still running.
void register_library_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    router::add_sync(router, "list_assets_page", [&state](const Args& a) -> Outcome {
        // The database is fetched on each call and before the arguments are read, so a database
        // failure is reported ahead of a bad argument.
        db::Db& db = *TRY(inject_db(state, a));
        const auto kind = TRY(a.get<domain::AssetKind>("kind"));
        const auto offset = TRY(a.get<std::uint32_t>("offset"));
        const auto limit = TRY(a.get<std::uint32_t>("limit"));
        const string query = TRY(a.get<string>("query"));
        const vector<string> tags = TRY(a.get<vector<string>>("tags"));
        return router::reply_with(asset::list_assets_page(db, kind, offset, limit, query, tags));
    });
    router::add_async(
        router, pool, "import_asset_from_source",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const auto kind = TRY(a.get<domain::AssetKind>("kind"));
            const auto source = TRY(a.get<domain::AssetSourceInput>("source"));
            // Only the trim may be left out, which is why it is read with opt; the other arguments
            // of this command are required.
            const auto trim = TRY(a.opt<asset::Trim>("trim"));
            const bool muted = TRY(a.get<bool>("muted"));
            const string request_id = TRY(a.get<string>("requestId"));
            return router::reply_with(
                asset::import_asset(state.data_dir, db, state.handle, kind, source, trim, muted, request_id));
        },
        router::join_failure::library_import);
    router::add_sync(router, "update_asset", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const string id = TRY(a.get<string>("id"));
        // Members are initialised in the order written, so a bad name is reported before a bad
        // description or bad tags. All three are required: the page must send the unchanged ones
        // too.
        domain::UpdateAsset edit{.name = TRY(a.get<string>("name")),
                                 .description = TRY(a.get<string>("description")),
                                 .tags = TRY(a.get<vector<string>>("tags"))};
        return router::reply_with(asset::update_asset(db, id, edit));
    });
    router::add_sync(router, "delete_asset", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const string id = TRY(a.get<string>("id"));
        return router::reply_with(asset::delete_asset(state.data_dir, db, id));
    });

    router::add_sync(router, "list_fonts",
                  [&state](const Args&) -> Outcome { return router::reply_with(font::list_fonts(state.data_dir)); });
    router::add_sync(router, "delete_font", [&state](const Args& a) -> Outcome {
        const string family = TRY(a.get<string>("family"));
        return router::reply_with(font::delete_font(state.data_dir, family));
    });
    router::add_async(
        router, pool, "save_font",
        [&state](const Args& a) -> Outcome {
            const string path = TRY(a.get<string>("path"));
            // Called only for its verdict. A folder, pipe or device is refused here, before
            // save_font gets the path; opening a pipe that nobody writes to could otherwise hold a
            // pool thread.
            TRY(config::user_path::read(path));
            return router::reply_with(font::save_font(state.data_dir, path));
        },
        library_task_failed);

    router::add_async(
        router, pool, "save_watermark",
        [&state](const Args& a) -> Outcome {
            const string path = TRY(a.get<string>("path"));
            TRY(config::user_path::read(path));
            return router::reply_with(watermark::save_watermark(state.data_dir, path));
        },
        library_task_failed);
    router::add_async(
        router, pool, "list_watermarks",
        [&state](const Args&) -> Outcome { return router::reply_with(watermark::list_watermarks(state.data_dir)); },
        library_task_failed);
    router::add_async(
        router, pool, "delete_watermark",
        [&state](const Args& a) -> Outcome {
            const string path = TRY(a.get<string>("path"));
            // The same check as for saving, so a path it refuses never reaches delete_watermark.
            TRY(config::user_path::read(path));
            return router::reply_with(watermark::delete_watermark(state.data_dir, path));
        },
        library_task_failed);

    router::add_sync(router, "remember_censor_words", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(inject_db(state, a));
        const vector<string> words = TRY(a.get<vector<string>>("words"));
        return router::reply_with(store::censor_word::remember(db, words));
    });
}

}  // namespace vorlane::commands
