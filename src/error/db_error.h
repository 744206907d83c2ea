#pragma once
// The database layer's error value: a SQLite failure (its result code and the
// library's message, when it gave one) or one of the layer's own conditions.
// The persistence layer makes these; the error type carries them and the user
// messages classify them by primary result code. SQLite's numeric codes are
// part of its stable interface, so they are spelled out here and this header
// needs no SQLite include.

#include <optional>
#include <string>

namespace vorlane {

struct DbError {
    enum class Kind {
        Sqlite,  // the library reported a failure
        NoRows,  // a query expected a row and found none
        Other,   // any other condition of the layer (description in `message`)
    };

    // SQLite primary result codes used when classifying.
    static constexpr int kPerm = 3;
    static constexpr int kBusy = 5;
    static constexpr int kLocked = 6;
    static constexpr int kReadOnly = 8;
    static constexpr int kCorrupt = 11;
    static constexpr int kFull = 13;
    static constexpr int kCantOpen = 14;
    static constexpr int kNotADb = 26;

    Kind kind = Kind::Other;
    int code = 0;                        // SQLite result code, possibly extended (Sqlite only)
    std::optional<std::string> message;  // library message, or the condition's description

    static DbError sqlite(int code, std::optional<std::string> message = std::nullopt) {
        return DbError{Kind::Sqlite, code, std::move(message)};
    }
    static DbError no_rows() { return DbError{Kind::NoRows, 0, std::nullopt}; }
    static DbError other(std::string description) {
        return DbError{Kind::Other, 0, std::move(description)};
    }

    // The primary result code (the low byte of an extended code).
    int primary_code() const { return code & 0xff; }

    // Technical description, e.g. "database is locked (SQLITE_BUSY)" or
    // "query returned no rows".
    std::string description() const;

    friend bool operator==(const DbError&, const DbError&) = default;
};

}  // namespace vorlane
