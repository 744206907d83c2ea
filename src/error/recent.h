#pragma once
// The recent-errors log: the last 10 errors shown to the user, kept in memory
// for the support diagnostics. Paths and links are scrubbed from the technical
// texts before they are kept.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace vorlane::error::recent {

struct RecentError {
    std::string at;      // whole seconds since the Unix epoch; empty before the epoch
    std::string shown;   // the message as shown, in English
    std::string detail;  // the scrubbed, cut technical text

    friend bool operator==(const RecentError&, const RecentError&) = default;
};

inline constexpr std::size_t kCapacity = 10;
inline constexpr std::size_t kDetailLimit = 600;  // characters kept of a detail

// Replaces links with "<link>" and absolute or home paths with "<path>"; each
// runs to the next quote, bracket, line break, ": " or " —", or to the end.
std::string scrub(std::string_view technical);

// The scrubbed text cut to 600 characters, followed by "…" when it was longer.
std::string detail_of(std::string_view technical);

// A log of at most 10 entries, oldest first. The process keeps one (RECENT,
// below); tests make their own.
class RecentLog {
public:
    // Writes "error shown to user: <technical>" to standard error and adds an
    // entry unless the newest entry has the same detail. Never fails.
    void record(std::string_view shown, std::string_view technical);
    std::vector<RecentError> entries() const;

private:
    mutable std::mutex mutex_;
    std::deque<RecentError> entries_;
};

// The process-wide log. Filled only by Error::for_user.
void record(std::string_view shown, std::string_view technical);

// A copy of the process-wide log, oldest first.
std::vector<RecentError> recent_errors();

}  // namespace vorlane::error::recent

// JSON form: {"at", "shown", "detail"}, all strings (written in the support
// diagnostics' "recent_errors").
namespace vorlane::json {

template <>
struct Record<error::recent::RecentError> {
    using R = error::recent::RecentError;
    static constexpr std::string_view name = "RecentError";
    static constexpr auto fields =
        std::make_tuple(field("at", &R::at), field("shown", &R::shown), field("detail", &R::detail));
};

}  // namespace vorlane::json
