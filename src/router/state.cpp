/*
 * Implements the locked parts of the application state and the access to its single instance.
 * UpdateState guards one slot that is filled, looked at or emptied. MediaAllowList resolves paths
 * when they are stored, while allowed() compares its argument as given, without touching the disk.
 */
#include "router/state.h"

namespace vorlane::router {

namespace fs = std::filesystem;

void UpdateState::put(PendingUpdate update) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(update);
}

std::optional<PendingUpdate> UpdateState::peek() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::optional<PendingUpdate> UpdateState::take() {
    std::lock_guard lock(mutex_);
    // Reading and emptying happen under one lock, so of two concurrent calls only one gets the
    // update.
    return std::exchange(pending_, std::nullopt);
}

void MediaAllowList::set_root(const fs::path& root) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(root, ec);
    if (ec) real = root.lexically_normal();
    // "/data/app/" ends in an empty component, which would match no file name in allowed().
    if (!real.has_filename()) real = real.parent_path();  // no trailing separator
    std::lock_guard lock(mutex_);
    root_ = std::move(real);
}

void MediaAllowList::allow_file(const fs::path& file) {
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(real, ec)) return;
    std::lock_guard lock(mutex_);
    files_.insert(real);
}

bool MediaAllowList::allowed(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    if (files_.contains(path)) return true;
    if (!root_ || root_->empty()) return false;
    // Below the root: every component of the root matches, and at least one more follows.
    auto p = path.begin();
    // Comparing components, not characters, keeps "/data/application/x" out of the root
    // "/data/app".
    for (auto r = root_->begin(); r != root_->end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end() && !p->empty();
}

AppState& state() {
    // Never destroyed: threads started by commands may outlive main().
    static AppState* const instance = new AppState();
    return *instance;
}

}  // namespace vorlane::router
