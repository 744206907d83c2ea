#pragma once
// The application's one SQLite connection and the small toolkit the stores
// use on it.
//
//   Result<Db> db = Db::open(data_dir / "vorlane.db");
//   Conn conn = db->lock();                          // held until conn goes away
//   TRY(conn.execute("UPDATE job SET status = ?2 WHERE id = ?1", {id, "paused"}));
//   auto title = TRY(conn.query_row("SELECT title FROM video WHERE id = ?1", {id},
//                                   [](const Row& row) { return row.get<std::string>(0); }));
//
// Every store operation takes the lock once, runs its statements on the
// locked connection and lets the lock go when it returns. Statements are
// prepared each time; values are bound as positional (?1, ?2, plain ?) or
// named (:name) parameters, never spliced into the SQL text.
//
// A transaction that is still open when the lock is released (a failure
// between BEGIN and COMMIT, a COMMIT that failed) is rolled back by the
// release, so the next holder always finds the connection in autocommit mode.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorlane::db {

struct Migration;

// A value bound to a statement parameter: NULL, an integer, a real or a text.
class Value {
public:
    using Data = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string>;

    Value() = default;  // NULL
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(bool b) : data_(std::int64_t{b ? 1 : 0}) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i) {
        if constexpr (std::is_signed_v<I>) data_ = static_cast<std::int64_t>(i);
        else data_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : data_(d) {}
    Value(float f) : data_(static_cast<double>(f)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    template <class T>
    Value(const std::optional<T>& value) {
        if (value) *this = Value(*value);
    }

    const Data& data() const { return data_; }
    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }

private:
    Data data_;
};

// The values of one statement: positional (bound to ?1, ?2, ... in order) or
// named (bound by their full parameter name, ":name").
struct Params {
    Params() = default;
    Params(std::initializer_list<Value> values) : positional(values) {}
    Params(std::vector<Value> values) : positional(std::move(values)) {}
    static Params named(std::initializer_list<std::pair<std::string_view, Value>> values);

    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> by_name;
};

// The current row of a statement. Reading a column as a type it does not hold
// (a NULL as text, a text as a number, a number outside the target's range)
// fails with the database error, naming the column.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    // Supported: std::string, std::int64_t, std::uint32_t, double, float,
    // bool (an integer, 0 being false), and std::optional of each (NULL
    // giving none).
    template <class T>
    Result<T> get(int column) const;

    bool is_null(int column) const;
    int column_count() const;

private:
    sqlite3_stmt* stmt_;
};

// One prepared statement; finalised when it goes away.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds every value of params; the number of positional values must be
    // the statement's parameter count, and every name must exist.
    Result<void> bind(const Params& params);
    Result<void> bind(int index, const Value& value);            // 1-based
    Result<void> bind(std::string_view name, const Value& value);  // ":name"

    // Runs to the next row: true when a row is ready (read it with row()),
    // false when the statement is done.
    Result<bool> step();
    // Runs the statement to its end, ignoring rows.
    Result<void> run();
    // Ready to run again, with every binding cleared.
    void reset();

    Row row() const { return Row(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

template <class F>
using RowResult = std::remove_cvref_t<std::invoke_result_t<F&, const Row&>>;
template <class F>
using RowValue = typename RowResult<F>::value_type;

// The connection while its lock is held. Obtained from Db::lock(); releasing
// it (its end of life) rolls back a transaction left open, then unlocks.
class Conn {
public:
    Conn(Conn&& other) noexcept;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    Conn& operator=(Conn&&) = delete;
    ~Conn();

    Result<Statement> prepare(std::string_view sql);

    // Runs one statement with its values; the number of rows it changed.
    Result<std::int64_t> execute(std::string_view sql, const Params& params = {});

    // The same, committed durably: the connection commits without a sync
    // (in WAL mode, see Db::open), so a commit that must survive a power cut
    // once it returns (a value sent elsewhere before the next checkpoint)
    // is written with this, outside a transaction. The number of rows it
    // changed.
    Result<std::int64_t> execute_durably(std::string_view sql, const Params& params = {});
    // Runs a text of several statements, one after the other, without values.
    Result<void> execute_batch(std::string_view sql);

    // Exactly one row expected: the first row read with `read`; no row is the
    // database error "query returned no rows".
    template <class F>
    Result<RowValue<F>> query_row(std::string_view sql, const Params& params, F read) {
        auto found = TRY(query_optional(sql, params, std::move(read)));
        if (!found) return unexpected(Error::db(DbError::no_rows()));
        return std::move(*found);
    }

    // The first row read with `read`, or none.
    template <class F>
    Result<std::optional<RowValue<F>>> query_optional(std::string_view sql, const Params& params, F read) {
        Statement stmt = TRY(prepare(sql));
        TRY(stmt.bind(params));
        if (!TRY(stmt.step())) return std::optional<RowValue<F>>{};
        return std::optional<RowValue<F>>{TRY(read(stmt.row()))};
    }

    // Every row read with `read`, in the order the query returns them; the
    // first row that fails to read fails the whole call.
    template <class F>
    Result<std::vector<RowValue<F>>> query_all(std::string_view sql, const Params& params, F read) {
        Statement stmt = TRY(prepare(sql));
        TRY(stmt.bind(params));
        std::vector<RowValue<F>> out;
        while (TRY(stmt.step())) out.push_back(TRY(read(stmt.row())));
        return out;
    }

    // True while a transaction is open on the connection.
    bool in_transaction() const;

    // The database error for the connection's last failure with this code.
    Error error(int code) const;

    sqlite3* raw() const { return handle_; }

private:
    friend class Db;
    Conn(std::unique_lock<std::mutex> lock, sqlite3* handle) : lock_(std::move(lock)), handle_(handle) {}

    std::unique_lock<std::mutex> lock_;
    sqlite3* handle_ = nullptr;
};

// An explicit transaction on a locked connection. Not committed when it goes
// away: rolled back. A COMMIT that fails is rolled back too and its error
// returned.
class Transaction {
public:
    static Result<Transaction> begin(Conn& conn);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();
    Result<void> rollback();

private:
    explicit Transaction(Conn& conn) : conn_(&conn) {}
    Conn* conn_;
};

// Runs body() between BEGIN and COMMIT. A failure of body is returned after
// a ROLLBACK (or the ROLLBACK's own failure, should it fail); a failed
// COMMIT is rolled back and its error returned.
template <class F>
auto in_transaction(Conn& conn, F&& body) -> std::remove_cvref_t<std::invoke_result_t<F&>> {
    Transaction tx = TRY(Transaction::begin(conn));
    auto result = body();
    if (!result) {
        TRY(tx.rollback());
        return result;
    }
    TRY(tx.commit());
    return result;
}

// The one connection of the process behind its lock.
class Db {
public:
    // Opens (or creates) the database file, applies the connection settings
    // and brings the schema up to date with the embedded migrations. In WAL
    // mode commits are not synced each (synchronous NORMAL): the database
    // stays consistent across a power cut, and only the last commits before
    // it may be lost.
    static Result<Db> open(const std::filesystem::path& path);
    // The same with another list of migrations (tests: a database of an
    // older version, a migration that fails).
    static Result<Db> open(const std::filesystem::path& path, std::span<const Migration> migrations);

    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Waits for the lock and returns the connection while it is held.
    Conn lock();

private:
    struct State;
    explicit Db(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vorlane::db
