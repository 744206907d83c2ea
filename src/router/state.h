#pragma once
// The shared state of the running application: what the setup sequence
// prepares before the first command is served and what the command handlers
// are given. One AppState exists per process; it is created before the
// shell starts and is never destroyed (worker threads started by commands
// may still hold on to parts of it while the process ends).
//
//   AppState& app = router::state();      // the process's one instance
//   db::Db& db = *app.db;              // after setup
//   auto busy = app.exporting.running; // a handle the export thread keeps

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "domain/update.h"
#include "events/app_handle.h"

namespace vorlane::router {

// A single-flight flag: true while the one run of its kind is under way. The
// command holds one handle and gives another to the thread it starts, which
// clears the flag as its last step.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

// An on-demand asset download is running.
struct AssetsState {
    SharedFlag running = make_flag();
};

// An editor analysis (scene cuts, faces, active speaker of a clip's range) is running.
struct EditorAnalysisState {
    SharedFlag running = make_flag();
};

// A clip export is running.
struct ExportState {
    SharedFlag running = make_flag();
};

// A hardware calibration is running.
struct CalibrationState {
    SharedFlag running = make_flag();
};

// The update offered by the last successful check: what the page was shown
// and the service's whole offer (download address, signature), which the
// installation needs.
struct PendingUpdate {
    domain::UpdateInfo info;
    nlohmann::json offer;
};

// The update found by the last check, behind its lock; empty at start.
class UpdateState {
public:
    void put(PendingUpdate update);
    std::optional<PendingUpdate> peek() const;
    // Takes the pending update out, leaving the slot empty.
    std::optional<PendingUpdate> take();

private:
    mutable std::mutex mutex_;
    std::optional<PendingUpdate> pending_;
};

// The local files the page may load through the media route of the window or
// the loopback bridge: everything below the data directory, and each file the
// user chose (probed, imported, picked in a dialog). Paths are compared after
// being made canonical, so "..", symbolic links and doubled separators cannot
// lead outside.
class MediaAllowList {
public:
    // The folder whose whole content is allowed (the data directory).
    void set_root(const std::filesystem::path& root);
    // Allows one file the user chose. A path that does not name an existing
    // file is ignored.
    void allow_file(const std::filesystem::path& file);
    // Whether this file may be served; `path` must already be canonical.
    bool allowed(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> root_;
    std::set<std::filesystem::path> files_;
};

struct AppState {
    // The per-user data directory, resolved and created by setup.
    std::filesystem::path data_dir;
    // The one database connection, opened by setup; null before.
    std::unique_ptr<db::Db> db;
    AssetsState assets;
    EditorAnalysisState editor_analysis;
    ExportState exporting;
    CalibrationState calibration;
    UpdateState update;
    MediaAllowList media;
    // How the core reaches the page (events) and the desktop (notifications);
    // filled in by the shell before setup runs.
    events::AppHandle handle;
};

// The process's one AppState, created on first use and never destroyed.
AppState& state();

}  // namespace vorlane::router
