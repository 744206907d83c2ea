#pragma once
// The "library://import" event: progress of the library import.

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::library {

struct LibraryImportProgress {
    static constexpr std::string_view kEvent = "library://import";

    std::string request_id;
    std::string stage;
    double fraction = 0.0;
    std::string status;
    std::optional<Shown> error;
};

inline constexpr std::string_view kEvent = LibraryImportProgress::kEvent;

}  // namespace vorlane::events::library

namespace vorlane::json {

template <>
struct Record<events::library::LibraryImportProgress> {
    using T = events::library::LibraryImportProgress;
    static constexpr std::string_view name = "LibraryImportProgress";
    static constexpr auto fields = std::make_tuple(
        field("request_id", &T::request_id),
        field("stage", &T::stage),
        field("fraction", &T::fraction),
        field("status", &T::status),
        field("error", &T::error));
};

}  // namespace vorlane::json

namespace vorlane::events::library {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_library_import(const AppHandle& app, const LibraryImportProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::library
