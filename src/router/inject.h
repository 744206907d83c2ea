#pragma once
// Values the router supplies to a command rather than reading them from the
// payload.

#include "router/command.h"
#include "router/state.h"

namespace vorlane::router {

// The database handle; a call before setup opened it is refused like any
// call whose state is not registered.
inline Expected<db::Db*, Rejection> inject_db(const AppState& state, const Args& args) {
    if (!state.db) return unexpected(Rejection{"state `Db` is not registered for command `" + args.command() + "`"});
    return state.db.get();
}

}  // namespace vorlane::router
