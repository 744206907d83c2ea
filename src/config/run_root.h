#pragma once
// A folder fixed once for the whole run (the assets root, the artifacts
// root): set by start-up before any other use, read by everything after.
// A second set keeps the first value. Reading it before it was set is a fault
// of the start-up order: the process stops with the given message.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace vorlane::config {

class RunRoot {
public:
    explicit RunRoot(std::string_view unset_message) : unset_message_(unset_message) {}
    RunRoot(const RunRoot&) = delete;
    RunRoot& operator=(const RunRoot&) = delete;

    // Stores the folder unless one is stored already.
    void set(std::filesystem::path root);

    // The stored folder; stops the process when none is set.
    std::filesystem::path get() const;

    // The stored folder, or nothing.
    std::optional<std::filesystem::path> try_get() const;

    // Forgets the folder, so that the next set takes effect. For tests,
    // which run many cases with fresh data folders in one process.
    void reset_for_testing();

private:
    std::string_view unset_message_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> root_;
};

}  // namespace vorlane::config
