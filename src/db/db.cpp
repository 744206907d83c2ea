// The connection, its lock, statements, transactions and the migration run.

#include "db/db.h"

#include <sqlite3.h>

#include <cctype>
#include <limits>

#include "db/migrations.h"

namespace vorlane::db {

namespace {

// Call this right after the failure: the next call on the same handle replaces its code and
// message. A failed UNIQUE constraint given as 19 is reported as 2067, because 2067 & 0xff is 19.
// Without a handle the text is SQLite's general one for the code.
Error sqlite_error(sqlite3* handle, int code) {
    const int extended = handle ? sqlite3_extended_errcode(handle) : code;
    // The handle's code is the last failure's; prefer it when it belongs to
    // the same primary code, else keep the code we were given.
    const int chosen = (extended & 0xff) == (code & 0xff) ? extended : code;
    std::optional<std::string> message;
    if (handle) message = sqlite3_errmsg(handle);
    else message = sqlite3_errstr(code);
    return Error::db(DbError::sqlite(chosen, std::move(message)));
}

Error other(std::string text) { return Error::db(DbError::other(std::move(text))); }

// SQLite may return no name, for example when memory runs out, so "?" stands in for it.
std::string column_label(sqlite3_stmt* stmt, int column) {
    const char* name = sqlite3_column_name(stmt, column);
    return "at index " + std::to_string(column) + " (" + (name ? name : "?") + ")";
}

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "NULL";
    }
}

Error wrong_type(sqlite3_stmt* stmt, int column, std::string_view wanted) {
    return other("invalid column type " + std::string(type_name(sqlite3_column_type(stmt, column))) + " " +
                 column_label(stmt, column) + ", expected " + std::string(wanted));
}

// The type is checked before the value is fetched, because sqlite3_column_text would turn a number
// into text and change what the column reports. The size is asked after the text so that it counts
// the UTF-8 bytes, and using it keeps any NUL inside the value.
Result<std::string> read_text(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return unexpected(wrong_type(stmt, column, "text"));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

// Without the type check SQLite would convert silently: NULL or the text "abc" would read as 0.
Result<std::int64_t> read_int(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
        return unexpected(wrong_type(stmt, column, "integer"));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
}

// Integers are accepted too, since a whole number can come back as one, from an expression such as
// 2 + 3 or a column without REAL affinity.
Result<double> read_real(sqlite3_stmt* stmt, int column) {
    const int type = sqlite3_column_type(stmt, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return unexpected(wrong_type(stmt, column, "real"));
    return sqlite3_column_double(stmt, column);
}

// 4294967295 is the largest value that passes; 4294967296 and -1 are errors rather than wrapping
// round in the cast.
Result<std::uint32_t> read_u32(sqlite3_stmt* stmt, int column) {
    const std::int64_t value = TRY(read_int(stmt, column));
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return unexpected(other("integer " + std::to_string(value) + " out of range " + column_label(stmt, column)));
    }
    return static_cast<std::uint32_t>(value);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Has no general body, so a type without a specialization below does not build.
template <class T>
Result<T> read_plain(sqlite3_stmt* stmt, int column);

template <>
Result<std::string> read_plain(sqlite3_stmt* stmt, int column) {
    return read_text(stmt, column);
}
template <>
Result<std::int64_t> read_plain(sqlite3_stmt* stmt, int column) {
    return read_int(stmt, column);
}
template <>
Result<std::uint32_t> read_plain(sqlite3_stmt* stmt, int column) {
    return read_u32(stmt, column);
}
template <>
Result<double> read_plain(sqlite3_stmt* stmt, int column) {
    return read_real(stmt, column);
}
template <>
Result<float> read_plain(sqlite3_stmt* stmt, int column) {
    return static_cast<float>(TRY(read_real(stmt, column)));
}
// Any integer but 0 is true; NULL and text are errors, not false.
template <>
Result<bool> read_plain(sqlite3_stmt* stmt, int column) {
    return TRY(read_int(stmt, column)) != 0;
}

// A null pointer counts as blank. The cast matters because isspace is undefined for negative
// values, which a plain char holds for bytes above 0x7F.
bool only_space(const char* text) {
    if (!text) return true;
    for (; *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// These hold for the connection, so they are run at each open, and outside a transaction, where
// foreign_keys would have no effect. Asking for WAL does not fail where it is unavailable: SQLite
// keeps another mode, which is why Db::open reads the mode back. The timeout is in milliseconds.
constexpr std::string_view kSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;";

// In WAL mode a commit is appended to the log and, at NORMAL, not synced:
// the log is synced before each checkpoint copies it into the database, so
// the database stays consistent across a power cut and only the last
// commits may be lost. Most of what is written is progress, or rows whose
// files were synced before them; a commit that must survive is written with
// Conn::execute_durably. Where WAL cannot be used (a file system without
// shared memory) the default, FULL, stays: NORMAL with a rollback journal
// is not safe from corruption.
constexpr std::string_view kCommitsUnsynced = "PRAGMA synchronous = NORMAL";
constexpr std::string_view kCommitsSynced = "PRAGMA synchronous = FULL";

// The UNIQUE name is the key that apply looks up; the table is created only if absent, so running
// this at every open is harmless.
constexpr std::string_view kMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _migrations ("
    "id INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL UNIQUE, "
    "applied_at TEXT NOT NULL DEFAULT (datetime('now')))";

}  // namespace

// ---------------------------------------------------------------------------
// Values and rows.

Params Params::named(std::initializer_list<std::pair<std::string_view, Value>> values) {
    // Names keep their prefix, as in ":id", because SQLite looks parameters up with it. If a name
    // is given twice, the later value is bound over the earlier one.
    Params params;
    for (const auto& [name, value] : values) params.by_name.emplace_back(std::string(name), value);
    return params;
}

// Columns count from 0, and the range is checked first because SQLite leaves reads outside it
// undefined. NULL becomes an empty optional; for a plain T it is a wrong-type error from
// read_plain.
template <class T>
Result<T> Row::get(int column) const {
    if (column < 0 || column >= sqlite3_column_count(stmt_)) {
        return unexpected(other("column index " + std::to_string(column) + " out of range"));
    }
    if constexpr (is_optional<T>::value) {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return T{};
        return T{TRY(read_plain<typename T::value_type>(stmt_, column))};
    } else {
        return read_plain<T>(stmt_, column);
    }
}

// The body of get is only in this file, so other files can use just the types instantiated here. A
// new type needs a read_plain specialization and a line here, plus one for its optional form.
template Result<std::string> Row::get<std::string>(int) const;
template Result<std::int64_t> Row::get<std::int64_t>(int) const;
template Result<std::uint32_t> Row::get<std::uint32_t>(int) const;
template Result<double> Row::get<double>(int) const;
template Result<float> Row::get<float>(int) const;
template Result<bool> Row::get<bool>(int) const;
template Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;
template Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int) const;
template Result<std::optional<std::uint32_t>> Row::get<std::optional<std::uint32_t>>(int) const;
template Result<std::optional<double>> Row::get<std::optional<double>>(int) const;
template Result<std::optional<float>> Row::get<std::optional<float>>(int) const;
template Result<std::optional<bool>> Row::get<std::optional<bool>>(int) const;

// Does no range check, unlike get: the caller keeps the column between 0 and column_count() - 1.
bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// ---------------------------------------------------------------------------
// Statements.

Statement& Statement::operator=(Statement&& other) noexcept {
    // The statement already held is finalized before the new one is taken, and the source is left
    // null so that only one object finalizes it. Moving onto itself must do nothing, or the
    // statement would be lost.
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// Parameter indexes start at 1, not 0 as columns do.
Result<void> Statement::bind(int index, const Value& value) {
    sqlite3* handle = sqlite3_db_handle(stmt_);
    int rc = SQLITE_OK;
    const auto& data = value.data();
    if (std::holds_alternative<std::monostate>(data)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&data)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&data)) {
        // SQLite integers are signed 64-bit, so 9223372036854775808 and above is refused; the cast
        // would store it as a negative number.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(other("integer " + std::to_string(*u) + " too large for parameter " +
                                    std::to_string(index)));
        }
        rc = sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(*u));
    } else if (const auto* d = std::get_if<double>(&data)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const std::string& text = std::get<std::string>(data);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive this call.
        // An empty string is bound as empty text, not as NULL.
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return unexpected(sqlite_error(handle, rc));
    return {};
}

Result<void> Statement::bind(std::string_view name, const Value& value) {
    const int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0) return unexpected(other("no parameter named " + std::string(name)));
    return bind(index, value);
}

// Every parameter must get a value, since SQLite would quietly take a missing one as NULL. An
// empty Params takes the positional branch and suits only a statement without parameters.
Result<void> Statement::bind(const Params& params) {
    const int count = sqlite3_bind_parameter_count(stmt_);
    if (params.by_name.empty()) {
        // The count is the highest parameter index: a statement with ?1 and ?2 needs exactly two
        // values, and the one at position 0 goes to ?1.
        if (static_cast<int>(params.positional.size()) != count) {
            return unexpected(other("wrong number of parameters: " + std::to_string(params.positional.size()) +
                                    " given, the statement has " + std::to_string(count)));
        }
        for (std::size_t i = 0; i < params.positional.size(); ++i) {
            TRY(bind(static_cast<int>(i + 1), params.positional[i]));
        }
        return {};
    }
    if (!params.positional.empty()) return unexpected(other("positional and named parameters mixed"));
    // One slot more than the count lets SQLite's indexes, which start at 1, be used directly; slot
    // 0 stays unused.
    std::vector<bool> bound(static_cast<std::size_t>(count) + 1, false);
    for (const auto& [name, value] : params.by_name) {
        const int index = sqlite3_bind_parameter_index(stmt_, name.c_str());
        if (index == 0) return unexpected(other("no parameter named " + name));
        TRY(bind(index, value));
        bound[static_cast<std::size_t>(index)] = true;
    }
    for (int i = 1; i <= count; ++i) {
        if (!bound[static_cast<std::size_t>(i)]) {
            const char* name = sqlite3_bind_parameter_name(stmt_, i);
            return unexpected(other(std::string("no value for parameter ") + (name ? name : std::to_string(i))));
        }
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return unexpected(sqlite_error(sqlite3_db_handle(stmt_), rc));
}

// Steps to the end and drops any rows; outside a transaction, a write is committed only once the
// statement finishes.
Result<void> Statement::run() {
    while (TRY(step())) {
    }
    return {};
}

// The result of the reset is ignored because it only repeats an error that step already returned.
// SQLite keeps bindings across a reset, so they are cleared to stop old values reaching the next
// run.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// ---------------------------------------------------------------------------
// The locked connection.

Conn::Conn(Conn&& other) noexcept : lock_(std::move(other.lock_)), handle_(std::exchange(other.handle_, nullptr)) {}

// Autocommit is off while a transaction is open. It is rolled back in the body, before the lock
// member is released, so the next holder never inherits it. A moved-from Conn has a null handle
// and does nothing.
Conn::~Conn() {
    if (handle_ && !sqlite3_get_autocommit(handle_)) {
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Result<Statement> Conn::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return unexpected(sqlite_error(handle_, rc));
    // Takes ownership before the checks below, so their early returns finalize the statement.
    Statement statement(stmt);
    // SQLite reports success with no statement for text that is empty or only a comment.
    if (!stmt) return unexpected(other("empty statement"));
    // For "SELECT 1; SELECT 2" the tail is the last 9 characters, " SELECT 2", and the query is
    // refused instead of its second half being dropped. A comment after the semicolon is refused
    // too.
    const std::string rest(tail ? tail : "", tail ? static_cast<std::size_t>(sql.data() + sql.size() - tail) : 0);
    if (!only_space(rest.c_str())) return unexpected(other("more than one statement in one query"));
    return statement;
}

Result<std::int64_t> Conn::execute(std::string_view sql, const Params& params) {
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind(params));
    TRY(stmt.run());
    // Counts the rows changed directly by the latest INSERT, UPDATE or DELETE, without those of
    // triggers. Other statements leave the earlier count standing, so the result means nothing for
    // them.
    return static_cast<std::int64_t>(sqlite3_changes64(handle_));
}

Result<std::int64_t> Conn::execute_durably(std::string_view sql, const Params& params) {
    // 0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA: from FULL on every commit is synced.
    const std::int64_t level =
        TRY(query_row("PRAGMA synchronous", {}, [](const Row& row) { return row.get<std::int64_t>(0); }));
    if (level >= 2) return execute(sql, params);
    // SQLite refuses to change this level inside a transaction, so with a level below 2 the call
    // must be made outside one.
    TRY(execute_batch(kCommitsSynced));
    // Not wrapped in TRY, so the old level is restored even when the statement fails. The
    // statement's error comes first; a failed restore is reported although the change is already
    // committed.
    auto changed = execute(sql, params);
    auto restored = execute_batch("PRAGMA synchronous = " + std::to_string(level));
    if (!changed) return changed;
    if (!restored) return unexpected(std::move(restored).error());
    return changed;
}

// Runs the statements in order and stops at the first failure; outside a transaction, those before
// it stay in effect.
Result<void> Conn::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // The message belongs to SQLite, so it is copied before being freed; freeing null does
    // nothing.
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    const int extended = sqlite3_extended_errcode(handle_);
    return unexpected(
        Error::db(DbError::sqlite((extended & 0xff) == (rc & 0xff) ? extended : rc, std::move(why))));
}

bool Conn::in_transaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

Error Conn::error(int code) const { return sqlite_error(handle_, code); }

// ---------------------------------------------------------------------------
// Transactions.

Result<Transaction> Transaction::begin(Conn& conn) {
    // A plain BEGIN takes no lock until the first read or write, and it fails if a transaction is
    // already open, since SQLite does not nest them.
    TRY(conn.execute_batch("BEGIN"));
    return Transaction(conn);
}

// SQLite ends a transaction itself after some errors, such as a full disk, so its state is asked
// first. A destructor cannot return the rollback's error.
Transaction::~Transaction() {
    if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
    // Clearing the pointer first makes this object finished whatever happens next: the destructor
    // does nothing, and a second commit or rollback is an error.
    Conn* conn = std::exchange(conn_, nullptr);
    if (!conn) return unexpected(other("transaction already ended"));
    auto committed = conn->execute_batch("COMMIT");
    // A COMMIT can fail and leave the transaction open, for example when the database is busy. It
    // is undone so that the connection is usable, and the caller still gets the COMMIT's error.
    if (!committed && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    return committed;
}

Result<void> Transaction::rollback() {
    Conn* conn = std::exchange(conn_, nullptr);
    if (!conn) return unexpected(other("transaction already ended"));
    if (!conn->in_transaction()) return {};  // SQLite already rolled it back
    return conn->execute_batch("ROLLBACK");
}

// ---------------------------------------------------------------------------
// The database.

struct Db::State {
    // The handle is opened without SQLite's own mutex, so this one keeps threads from using it at
    // once.
    std::mutex mutex;
    sqlite3* handle = nullptr;
    ~State() {
        // With close_v2, statements still alive delay the actual closing until they are finalized.
        if (handle) sqlite3_close_v2(handle);
    }
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// State to delete it.
Db::Db(std::unique_ptr<State> state) : state_(std::move(state)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

// Waits until the current Conn is gone. The mutex is not recursive, so a thread must not call this
// while it holds a Conn from the same Db. State lives on the heap, so moving the Db moves neither
// mutex nor handle.
Conn Db::lock() { return Conn(std::unique_lock(state_->mutex), state_->handle); }

Result<Db> Db::open(const std::filesystem::path& path) { return open(path, migrations()); }

namespace {

// A migration is known by its name alone: renaming an applied one runs it again, and editing its
// SQL has no effect where it was applied.
Result<void> apply(Conn& conn, const Migration& migration) {
    const bool applied = TRY(conn.query_row("SELECT EXISTS(SELECT 1 FROM _migrations WHERE name = ?1)",
                                            {migration.name}, [](const Row& row) { return row.get<bool>(0); }));
    if (applied) return {};
    // The SQL and its record share one transaction, so neither is kept without the other. The
    // migration's SQL must therefore hold no BEGIN or COMMIT of its own.
    return in_transaction(conn, [&]() -> Result<void> {
        auto batch = conn.execute_batch(migration.sql);
        if (!batch) {
            const DbError* db = batch.error().db_error();
            const std::string why = db && db->message ? *db->message : batch.error().technical_text();
            return unexpected(Error::migration(std::string(migration.name) + ": " + why));
        }
        TRY(conn.execute("INSERT INTO _migrations (name) VALUES (?1)", {migration.name}));
        return {};
    });
}

}  // namespace

Result<Db> Db::open(const std::filesystem::path& path, std::span<const Migration> list) {
    const std::string name = path.string();
    // c_str() would end at the NUL and a different, shorter path would be opened.
    if (name.find('\0') != std::string::npos) {
        return unexpected(other("the database path contains a NUL byte"));
    }
    auto state = std::make_unique<State>();
    // The file is created if absent. With the URI flag, a name starting with "file:" is read as a
    // URI.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &state->handle, flags, nullptr);
    // SQLite usually sets the handle even when opening fails; the error is read from it before
    // State closes it on return.
    if (rc != SQLITE_OK) return unexpected(sqlite_error(state->handle, rc));

    Db db(std::move(state));
    {
        Conn conn = db.lock();
        TRY(conn.execute_batch(kSettings));
        const std::string mode = TRY(conn.query_row("PRAGMA journal_mode", {}, [](const Row& row) {
            return row.get<std::string>(0);
        }));
        if (mode == "wal") TRY(conn.execute_batch(kCommitsUnsynced));
        TRY(conn.execute_batch(kMigrationsTable));
        // Runs in list order with one transaction each: if the third fails, the first two stay
        // recorded and the next open resumes at the third.
        for (const Migration& migration : list) TRY(apply(conn, migration));
    }
    return db;
}

}  // namespace vorlane::db
