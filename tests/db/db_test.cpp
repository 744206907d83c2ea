/*
 * Exercises the database layer against real SQLite files in temporary folders: opening and
 * migrating a file, schema rules, parameters and column reading, transactions, generated ids and
 * text search. A Db is opened on a path, lock() hands out a Conn, and statements run through that
 * Conn until it goes out of scope. Helpers that take a Db lock it themselves, so the tests call
 * them while holding no Conn of their own. Expected failures are checked as returned errors, often
 * followed by a query that shows what the failure left in the file.
 */
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/ids.h"
#include "db/migrations.h"
#include "db/sql_text.h"
#include "support/testkit.h"

namespace vorlane::db {
namespace {

using test::TempDir;

// Row readers for the queries below. They return a Result, so a column of the wrong type becomes
// the error of the whole query.
Result<std::string> text0(const Row& row) { return row.get<std::string>(0); }
Result<std::int64_t> int0(const Row& row) { return row.get<std::int64_t>(0); }

// The LIKE filter drops the objects SQLite makes for itself, such as the automatic indexes behind
// UNIQUE columns. A failed query is reported here and yields an empty list, so the caller's
// comparison still runs.
std::vector<std::string> names_of(Db& db, std::string_view type) {
    Conn conn = db.lock();
    auto names = conn.query_all(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name", {type},
        text0);
    EXPECT_TRUE(names) << names.error().technical_text();
    return names ? *names : std::vector<std::string>{};
}

std::vector<std::string> recorded(Db& db) {
    Conn conn = db.lock();
    return conn.query_all("SELECT name FROM _migrations ORDER BY id", {}, text0).value();
}

std::vector<std::string> columns_of(Db& db, const std::string& table) {
    Conn conn = db.lock();
    return conn.query_all("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table}, text0).value();
}

TEST(DbOpen, FreshFileGetsEverySchemaObjectAndThreeRecords) {
    TempDir dir;
    auto db = Db::open(dir / "vorlane.db");
    ASSERT_TRUE(db) << db.error().technical_text();

    EXPECT_EQ(names_of(*db, "table"),
              (std::vector<std::string>{"_migrations", "app_setting", "asset", "censor_word", "clip", "clip_draft",
                                        "config_preset", "job", "library_default_override", "prompt_preset",
                                        "stage_timing", "style_preset", "transcript", "video"}));
    EXPECT_EQ(names_of(*db, "index"),
              (std::vector<std::string>{"idx_asset_kind", "idx_clip_job_id", "idx_clip_video_id", "idx_job_kind",
                                        "idx_job_status", "idx_job_video_id", "idx_prompt_preset_kind",
                                        "idx_stage_timing_job_id"}));
    EXPECT_TRUE(names_of(*db, "trigger").empty());
    EXPECT_TRUE(names_of(*db, "view").empty());
    EXPECT_EQ(recorded(*db), (std::vector<std::string>{"001_initial", "002_asset_media", "003_clip_quality"}));

    EXPECT_EQ(columns_of(*db, "asset"),
              (std::vector<std::string>{"id", "kind", "name", "description", "tags", "path", "is_builtin",
                                        "created_at", "updated_at", "source_url", "duration_ms", "muted"}));
    EXPECT_EQ(columns_of(*db, "clip").back(), "quality");
    EXPECT_EQ(columns_of(*db, "video").size(), 15u);
    EXPECT_EQ(columns_of(*db, "job").size(), 13u);

    // WAL mode is stored in the file, but the other three settings belong to the connection and
    // have to be made on each opening.
    Conn conn = db->lock();
    EXPECT_EQ(conn.query_row("PRAGMA journal_mode", {}, text0).value(), "wal");
    EXPECT_EQ(conn.query_row("PRAGMA foreign_keys", {}, int0).value(), 1);
    EXPECT_EQ(conn.query_row("PRAGMA busy_timeout", {}, int0).value(), 5000);
    EXPECT_EQ(conn.query_row("PRAGMA synchronous", {}, int0).value(), 1);  // NORMAL: commits unsynced in WAL
    // The -wal file is looked for while the database is open, because SQLite normally removes it
    // when the last connection closes.
    EXPECT_TRUE(std::filesystem::exists(dir / "vorlane.db-wal"));
}

TEST(DbOpen, DefaultsOfTheTablesApply) {
    TempDir dir;
    auto db = Db::open(dir / "vorlane.db").value();
    Conn conn = db.lock();
    // Only the columns without a usable default are named in these two inserts, so the rest of
    // each row comes from the schema.
    ASSERT_TRUE(conn.execute("INSERT INTO video (id, title, source_type, source_path) VALUES ('v', 't', 'file', '/a')"));
    ASSERT_TRUE(conn.execute("INSERT INTO job (id, video_id, pipeline_config) VALUES ('j', 'v', '{}')"));
    auto row = conn.query_row(
        "SELECT kind || '|' || status || '|' || progress || '|' || artifacts || '|' || length(created_at) FROM job",
        {}, text0);
    // "0.0" shows that progress is held as a real number, since an integer 0 would join as "0". 19
    // is the length of a time in the form YYYY-MM-DD HH:MM:SS.
    EXPECT_EQ(row.value(), "get-clips|queued|0.0|{}|19");
    EXPECT_EQ(conn.query_row("SELECT media_kind FROM video", {}, text0).value(), "video");
}

TEST(DbOpen, HalfMigratedFileGetsOnlyWhatItLacks) {
    TempDir dir;
    // A prefix of the list stands for an older program: first(1) builds the file as it was after
    // one migration, first(2) after two. Each block closes its database before the next opening.
    const auto all = migrations();
    {
        auto old = Db::open(dir / "vorlane.db", all.first(1)).value();
        Conn conn = old.lock();
        // This row exists before the later columns do, so it shows what a migration gives to rows
        // already in the table.
        ASSERT_TRUE(conn.execute("INSERT INTO asset (id, kind, name, path) VALUES ('a', 'image', 'n', '/p')"));
    }
    {
        auto older = Db::open(dir / "vorlane.db", all.first(2)).value();
        EXPECT_EQ(recorded(older), (std::vector<std::string>{"001_initial", "002_asset_media"}));
        // The clip table still ends in updated_at here, so quality can only come from the third
        // migration.
        EXPECT_EQ(columns_of(older, "clip").back(), "updated_at");
        Conn conn = older.lock();
        ASSERT_TRUE(conn.execute("INSERT INTO video (id, title, source_type, source_path) VALUES ('v', 't', 'file', '/a')"));
        ASSERT_TRUE(conn.execute("INSERT INTO job (id, video_id, pipeline_config) VALUES ('j', 'v', '{}')"));
        ASSERT_TRUE(conn.execute("INSERT INTO clip (id, video_id, job_id) VALUES ('c', 'v', 'j')"));
    }
    auto db = Db::open(dir / "vorlane.db").value();
    EXPECT_EQ(recorded(db), (std::vector<std::string>{"001_initial", "002_asset_media", "003_clip_quality"}));
    Conn conn = db.lock();
    // Rows written by the older versions read the defaults of the new columns.
    EXPECT_TRUE(conn.query_row("SELECT quality FROM clip", {}, [](const Row& row) {
                        // The optional type is needed because a plain string reader refuses NULL.
                        return row.get<std::optional<std::string>>(0);
                    })
                    .value() == std::nullopt);
    // Three flags joined to one text: source_url is NULL (1), duration_ms is NULL (1) and muted
    // defaults to 1, which gives "111".
    auto asset = conn.query_row("SELECT source_url IS NULL, duration_ms IS NULL, muted FROM asset", {},
                                [](const Row& row) -> Result<std::string> {
                                    return std::to_string(TRY(row.get<std::int64_t>(0))) +
                                           std::to_string(TRY(row.get<std::int64_t>(1))) +
                                           std::to_string(TRY(row.get<std::int64_t>(2)));
                                });
    EXPECT_EQ(asset.value(), "111");
}

TEST(DbOpen, ReopeningAMigratedFileChangesNothing) {
    TempDir dir;
    std::vector<std::string> before;
    {
        auto db = Db::open(dir / "vorlane.db").value();
        Conn conn = db.lock();
        // applied_at is part of the text, so a record written anew at a later time would differ
        // even with the same id and name.
        before = conn.query_all("SELECT id || name || applied_at FROM _migrations ORDER BY id", {}, text0).value();
    }
    auto db = Db::open(dir / "vorlane.db").value();
    Conn conn = db.lock();
    EXPECT_EQ(conn.query_all("SELECT id || name || applied_at FROM _migrations ORDER BY id", {}, text0).value(),
              before);
}

TEST(DbOpen, AFailingMigrationLeavesNothingBehind) {
    TempDir dir;
    std::vector<Migration> list(migrations().begin(), migrations().end());
    // The first statement succeeds and the second fails, so the table "half" has to be undone
    // together with the rest of its migration.
    list.push_back({"004_broken", "CREATE TABLE half (a); INSERT INTO nowhere VALUES (1);"});
    auto failed = Db::open(dir / "vorlane.db", list);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Error::Kind::Migration);
    // The message names the migration and then carries SQLite's own text.
    EXPECT_EQ(failed.error().technical_text(), "migration failed: 004_broken: no such table: nowhere");

    // Opening with the regular list must work after the failure. The three records are there
    // whether the failed opening kept the good migrations or this one ran them.
    auto db = Db::open(dir / "vorlane.db").value();
    EXPECT_EQ(recorded(db).size(), 3u);
    const auto tables = names_of(db, "table");
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "half"), 0);
}

TEST(DbOpen, UnopenablePathIsADatabaseError) {
    TempDir dir;
    // Opening creates the file but not the folder above it.
    auto db = Db::open(dir / "missing-folder" / "vorlane.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), Error::Kind::Db);
    EXPECT_EQ(db.error().db_error()->primary_code(), DbError::kCantOpen);

    // The explicit length keeps the NUL in the string, as a bare literal would end at "a". The
    // path must be refused instead of being cut to a file named "a".
    auto nul = Db::open(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), Error::Kind::Db);
}

// Gives each test a freshly migrated file holding one video, 'v', which jobs, clips and
// transcripts can refer to. The folder is declared before the database, so the database is
// destroyed first and its file is closed before the folder goes.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Db::open(dir_ / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        // The optional lets the member exist before the opening, which can fail, has succeeded.
        db_.emplace(std::move(*opened));
        Conn conn = db_->lock();
        ASSERT_TRUE(conn.execute("INSERT INTO video (id, title, source_type, source_path) VALUES ('v', 't', 'file', '/a')"));
    }
    // SQL cannot bind a table name, so it is joined into the text; the callers pass literals. It
    // takes the lock itself, so no Conn may be held around a call.
    std::int64_t count(std::string_view table) {
        Conn conn = db_->lock();
        return conn.query_row("SELECT COUNT(*) FROM " + std::string(table), {}, int0).value();
    }
    TempDir dir_;
    std::optional<Db> db_;
};

TEST_F(DbFixture, SchemaConstraintsRefuseBadRows) {
    // In order: an unknown kind, a NULL config, an unknown status, a job without its video, a
    // draft without its clip and an unknown source type. CHECK, NOT NULL and foreign key failures
    // share the primary code 19, so a new case should break just one rule, or it may pass for the
    // wrong reason.
    Conn conn = db_->lock();
    struct Case {
        const char* sql;
    } cases[] = {
        {"INSERT INTO job (id, video_id, kind, pipeline_config) VALUES ('j1', 'v', 'transcribe', '{}')"},
        {"INSERT INTO job (id, video_id, kind, pipeline_config) VALUES ('j2', 'v', 'get-clips', NULL)"},
        {"INSERT INTO job (id, video_id, pipeline_config, status) VALUES ('j3', 'v', '{}', 'lost')"},
        {"INSERT INTO job (id, video_id, pipeline_config) VALUES ('j4', 'nope', '{}')"},
        {"INSERT INTO clip_draft (clip_id, draft) VALUES ('no-clip', '{}')"},
        {"INSERT INTO video (id, title, source_type, source_path) VALUES ('w', 't', 'ftp', '/a')"},
    };
    for (const Case& c : cases) {
        auto r = conn.execute(c.sql);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().kind(), Error::Kind::Db) << c.sql;
        EXPECT_EQ(r.error().db_error()->primary_code(), 19) << c.sql;  // SQLITE_CONSTRAINT
    }
}

TEST_F(DbFixture, DeletingAVideoRemovesEverythingThatHangsOnIt) {
    {
        // This block ends before the counting below, because count() takes the lock again.
        Conn conn = db_->lock();
        ASSERT_TRUE(conn.execute("INSERT INTO job (id, video_id, pipeline_config) VALUES ('j', 'v', '{}')"));
        ASSERT_TRUE(conn.execute("INSERT INTO clip (id, video_id, job_id) VALUES ('c', 'v', 'j')"));
        ASSERT_TRUE(conn.execute("INSERT INTO clip_draft (clip_id, draft) VALUES ('c', '{}')"));
        ASSERT_TRUE(conn.execute("INSERT INTO stage_timing (id, job_id, stage, duration_ms, started_at, ended_at) "
                                 "VALUES ('s', 'j', 'peaks', 1, 'a', 'b')"));
        ASSERT_TRUE(conn.execute("INSERT INTO transcript (video_id, language, duration_ms, segment_count, word_count) "
                                 "VALUES ('v', 'en', 1, 1, 1)"));
        // The result is 1 although six rows go: SQLite does not count rows removed by foreign key
        // actions as changes of the statement.
        EXPECT_EQ(conn.execute("DELETE FROM video WHERE id = ?1", {"v"}).value(), 1);
    }
    // The draft hangs on the clip and the timing on the job, so the delete has to pass through
    // more than one level.
    for (const char* table : {"job", "clip", "clip_draft", "stage_timing", "transcript"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
}

// A durable write is committed at FULL and leaves the connection as it
// was; a failed one too.
TEST_F(DbFixture, ADurableWriteLeavesTheConnectionUnsynced) {
    Conn conn = db_->lock();
    // The second call fails on the key that the first one stored. The setting is read after both,
    // so the failing path has to restore it as well.
    EXPECT_EQ(conn.execute_durably("INSERT INTO app_setting (key, value) VALUES (?1, ?2)", {"id", "x"}).value(), 1);
    EXPECT_FALSE(conn.execute_durably("INSERT INTO app_setting (key, value) VALUES (?1, ?2)", {"id", "again"}));
    EXPECT_EQ(conn.query_row("PRAGMA synchronous", {}, int0).value(), 1);
    // The refused write did not replace the stored value.
    EXPECT_EQ(conn.query_row("SELECT value FROM app_setting WHERE key = 'id'", {}, text0).value(), "x");
}

TEST_F(DbFixture, PositionalAndNamedParameters) {
    Conn conn = db_->lock();
    ASSERT_TRUE(conn.execute("INSERT INTO app_setting (key, value) VALUES (?1, ?2)", {"a", "1"}));
    // The values are listed in the opposite order to the statement, so they have to be matched by
    // name.
    ASSERT_TRUE(conn.execute("INSERT INTO app_setting (key, value) VALUES (:key, :value)",
                             Params::named({{":value", "2"}, {":key", "b"}})));
    // A quote and a semicolon in a bound value stay plain text and are never parsed as SQL.
    ASSERT_TRUE(conn.execute("INSERT INTO app_setting (key, value) VALUES (?, ?)", {"c", "it's; DROP TABLE video"}));
    EXPECT_EQ(conn.query_all("SELECT key || '=' || value FROM app_setting ORDER BY key", {}, text0).value(),
              (std::vector<std::string>{"a=1", "b=2", "c=it's; DROP TABLE video"}));

    // Every parameter needs exactly one value.
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = ?2 WHERE key = ?1", {"a"}));
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = ?2 WHERE key = ?1", {"a", "b", "c"}));
    // :v gets no value. SQLite reads an unbound parameter as NULL, so without this refusal the
    // update would try to write NULL into row "a".
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = :v WHERE key = :k", Params::named({{":k", "a"}})));
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = :v", Params::named({{":nope", "a"}})));
    // Integers beyond SQLite's range are refused, not wrapped.
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = ?1", {std::uint64_t{1} << 63}));
    // One statement per query.
    EXPECT_FALSE(conn.execute("UPDATE app_setting SET value = 'x'; DELETE FROM app_setting"));
    // Had the first of the two statements run before the refusal, all three rows would hold 'x'
    // and the count would be 3.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting WHERE value = 'x'", {}, int0).value(), 0);
}

TEST_F(DbFixture, ReadingAColumnAsTheWrongTypeIsADatabaseError) {
    Conn conn = db_->lock();
    // Runs a query with a given reader, so that each line below pairs one SQL value with one C++
    // type.
    auto row = [&](const char* sql, auto read) { return conn.query_row(sql, {}, read); };
    EXPECT_FALSE(row("SELECT NULL", text0));
    // SQLite itself would turn 5 into the text "5"; the typed reader does not convert.
    EXPECT_FALSE(row("SELECT 5", text0));
    EXPECT_FALSE(row("SELECT 'x'", int0));
    // 4294967296 is 2^32, one more than a 32-bit unsigned integer holds, and must not wrap to 0.
    EXPECT_FALSE(row("SELECT 4294967296", [](const Row& r) { return r.get<std::uint32_t>(0); }));
    // An optional type admits NULL but keeps the range check for real values.
    EXPECT_FALSE(row("SELECT -1", [](const Row& r) { return r.get<std::optional<std::uint32_t>>(0); }));
    // Reading an integer as a double is the one conversion accepted here.
    EXPECT_EQ(row("SELECT 7", [](const Row& r) { return r.get<double>(0); }).value(), 7.0);
    EXPECT_EQ(row("SELECT NULL", [](const Row& r) { return r.get<std::optional<std::int64_t>>(0); }).value(),
              std::nullopt);
    // query_row needs a row, so an empty result is an error and not an empty value.
    auto missing = conn.query_row("SELECT id FROM video WHERE id = 'none'", {}, text0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().technical_text(), "database error: query returned no rows");
}

TEST_F(DbFixture, FailedWorkInsideATransactionIsRolledBack) {
    Conn conn = db_->lock();
    // TRY returns the error from the lambda, which is how in_transaction learns that it has to
    // roll back.
    auto failed = in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("INSERT INTO app_setting (key, value) VALUES ('k', 'v')"));
        TRY(conn.execute("INSERT INTO app_setting (key, value) VALUES ('k', 'again')"));  // UNIQUE
        return {};
    });
    EXPECT_FALSE(failed);
    EXPECT_FALSE(conn.in_transaction());
    // The first insert was valid by itself; the count of 0 shows that it went with the failed one.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting", {}, int0).value(), 0);

    // The value of successful work is handed on after the commit.
    auto done = in_transaction(conn, [&]() -> Result<int> {
        TRY(conn.execute("INSERT INTO app_setting (key, value) VALUES ('k', 'v')"));
        return 7;
    });
    EXPECT_EQ(done.value(), 7);
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting", {}, int0).value(), 1);
}

TEST_F(DbFixture, AFailedCommitRollsBack) {
    Conn conn = db_->lock();
    // SQLite switches this setting off again at each COMMIT or ROLLBACK, so it covers just the
    // transaction below.
    ASSERT_TRUE(conn.execute_batch("PRAGMA defer_foreign_keys = ON"));
    auto r = in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("INSERT INTO app_setting (key, value) VALUES ('kept', 'no')"));
        // A dangling parent is only noticed at COMMIT while keys are deferred.
        TRY(conn.execute("INSERT INTO clip_draft (clip_id, draft) VALUES ('no-clip', '{}')"));
        // The work itself reports success, so the error below can only come from the COMMIT.
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().db_error()->primary_code(), 19);
    // SQLite keeps a transaction open when its COMMIT fails on a deferred key, so a rollback has
    // to follow. Otherwise the next user of the connection would write into the leftover
    // transaction.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting", {}, int0).value(), 0);
}

TEST_F(DbFixture, ReleasingTheLockRollsBackAnOpenTransaction) {
    {
        Conn conn = db_->lock();
        // A bare BEGIN has no guard object, so only the end of this Conn can undo it.
        ASSERT_TRUE(conn.execute_batch("BEGIN"));
        ASSERT_TRUE(conn.execute("INSERT INTO app_setting (key, value) VALUES ('k', 'v')"));
        // A failure returns here without COMMIT or ROLLBACK.
    }
    Conn conn = db_->lock();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting", {}, int0).value(), 0);
    {
        // Here the guard goes out of scope without a commit while the outer Conn is still held, so
        // the rollback comes from the guard and not from releasing the lock.
        auto tx = Transaction::begin(conn).value();
        ASSERT_TRUE(conn.execute("INSERT INTO app_setting (key, value) VALUES ('k', 'v')"));
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM app_setting", {}, int0).value(), 0);
}

TEST(DbIds, RandomVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_id();
        // 32 hex digits in groups of 8, 4, 4, 4 and 12, plus four dashes, make 36 characters.
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(id[k], '-');
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(id[k])) << id;
            }
        }
        // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits
        // are 10, which leaves only 8, 9, a and b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated id would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

// Each typed text must match itself literally and nothing the wildcards
// would let through.
TEST(DbLike, EscapedPatternsMatchTheTextLiterally) {
    TempDir dir;
    auto db = Db::open(dir / "vorlane.db").value();
    Conn conn = db.lock();
    // The misses are texts that a careless pattern would accept: unescaped, "100%" would find
    // "1000 ways" and "a_b" would find "axb". The escape character needs escaping too, so a typed
    // \% becomes \\\%.
    struct Case {
        std::string query;
        std::string escaped;
        std::vector<std::string> matches;
        std::vector<std::string> misses;
    } cases[] = {
        {"100%", "100\\%", {"got 100% right", "100%"}, {"1000 ways", "100 ways"}},
        {"a_b", "a\\_b", {"xa_by", "A_B"}, {"axb", "ab"}},
        {"c:\\dir", "c:\\\\dir", {"in c:\\dir now"}, {"c:dir", "c:/dir"}},
        {"\\%", "\\\\\\%", {"a\\%b"}, {"a%b", "a\\b"}},
        {"plain", "plain", {"PLAIN text"}, {"plan"}},
        {"Ünï", "Ünï", {"Ünïcode"}, {"ünïcode"}},  // LIKE folds ASCII letters only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_like(c.query), c.escaped);
        const std::string pattern = contains_pattern(c.query);
        auto matches = [&](const std::string& value) {
            // The C++ literal reaches SQLite as a single backslash, the same character that
            // escape_like puts before a wildcard.
            return conn.query_row("SELECT ?1 LIKE ?2 ESCAPE '\\'", {value, pattern}, int0).value() == 1;
        };
        for (const auto& m : c.matches) EXPECT_TRUE(matches(m)) << c.query << " vs " << m;
        for (const auto& m : c.misses) EXPECT_FALSE(matches(m)) << c.query << " vs " << m;
        // The match a search too long for a pattern takes gives the same answers.
        const Contains instead = contains("?1", "?2", c.query, 0);
        // With 0 as the last argument even a short query must get the form without LIKE; otherwise
        // the checks below would only repeat those above.
        ASSERT_EQ(instead.sql.find("LIKE"), std::string::npos) << instead.sql;
        auto also = [&](const std::string& value) {
            // The bound text is the one contains() returned, since it belongs to that form of the
            // SQL. This form must also fold ASCII letters only: "PLAIN text" is found for "plain",
            // but "ünïcode" is not found for "Ünï".
            return conn.query_row("SELECT " + instead.sql, {value, instead.value}, int0).value() == 1;
        };
        for (const auto& m : c.matches) EXPECT_TRUE(also(m)) << c.query << " vs " << m;
        for (const auto& m : c.misses) EXPECT_FALSE(also(m)) << c.query << " vs " << m;
    }
}

// SQLite refuses a LIKE pattern of more than 50,000 bytes; a search of any
// length still runs and finds what contains it.
TEST(DbLike, ASearchOfAnyLengthRuns) {
    TempDir dir;
    auto db = Db::open(dir / "vorlane.db").value();
    Conn conn = db.lock();
    for (const std::size_t length : {std::size_t{1}, kLongestLikePattern - 2, kLongestLikePattern, std::size_t{49'999},
                                     std::size_t{50'000}, std::size_t{1} << 20}) {
        // Percent signs are the worst case, as escaping doubles them: 49,999 of them already take
        // 99,998 bytes. A limit checked against the typed length alone would let such a pattern
        // through.
        const std::string query(length, '%');
        const Contains c = contains("?1", "?2", query);
        auto matches = [&](const std::string& value) {
            const auto found = conn.query_row("SELECT " + c.sql, {value, c.value}, int0);
            EXPECT_TRUE(found) << length << ": " << found.error().technical_text();
            // A failed query counts as no match here, so the check above has to report it;
            // otherwise the negative check below would pass on an error.
            return found.value_or(0) == 1;
        };
        EXPECT_TRUE(matches("[" + query + "]")) << length;
        // One percent sign short of the query, so a wildcard left unescaped would wrongly match.
        // The shortest length is 1, where the value is just "x" and the subtraction cannot wrap.
        EXPECT_FALSE(matches(std::string(length - 1, '%') + "x")) << length;
    }
}

}  // namespace
}  // namespace vorlane::db
