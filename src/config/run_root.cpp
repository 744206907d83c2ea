/*
 * Keeps one optional path behind a mutex; get reads it through try_get and so holds no lock
 * itself.
 */
#include "config/run_root.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane::config {

void RunRoot::set(std::filesystem::path root) {
    std::lock_guard lock(mutex_);
    if (!root_) root_ = std::move(root);
}

std::filesystem::path RunRoot::get() const {
    if (auto root = try_get()) return *root;
    // A string_view need not be null-terminated, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(unset_message_.size()), unset_message_.data());
    std::abort();
}

std::optional<std::filesystem::path> RunRoot::try_get() const {
    std::lock_guard lock(mutex_);
    return root_;
}

void RunRoot::reset_for_testing() {
    std::lock_guard lock(mutex_);
    root_.reset();
}

}  // namespace vorlane::config
