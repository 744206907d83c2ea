/*
 * Gives the store tests a database they can also reach behind the store's back: the code under
 * test gets it through db(), while the helpers stage and inspect rows with raw SQL. Each SQL
 * helper takes a connection from lock() and gives it up on return, so helper calls and store calls
 * can alternate. Rows go in parent first, a video before its jobs and a job before its clips. The
 * credential store is independent of the database and is passed to the key functions by the tests
 * that need it.
 */
#pragma once
// A fresh database in a temporary folder, with helpers that write rows the
// test needs directly, and a credential store that keeps the key in memory.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/db.h"
#include "store/credentials.h"
#include "support/testkit.h"

namespace vorlane::store::testing {

class StoreTest : public ::testing::Test {
protected:
    // A failed open ends this function with a fatal failure, and gtest then skips the test body. A
    // derived fixture that overrides SetUp has to call this one before it adds rows.
    void SetUp() override {
        auto opened = db::Db::open(dir_ / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        db_.emplace(std::move(*opened));
    }

    db::Db& db() { return *db_; }

    // Runs one statement; fails the test on an error.
    void exec(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = db_->lock();
        auto r = conn.execute(sql, params);
        ASSERT_TRUE(r) << sql << ": " << r.error().technical_text();
    }

    // Reads column 0 of one row. It uses EXPECT because gtest's ASSERT macros only compile in
    // functions returning void; after a failure the test goes on with an empty string.
    std::string text(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = db_->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::string>(0); });
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().technical_text());
        return r ? *r : std::string();
    }

    // For columns that may be NULL, which comes back as nullopt. A failed query gives nullopt as
    // well, but also marks the test as failed.
    std::optional<std::string> opt_text(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = db_->lock();
        auto r = conn.query_row(sql, params,
                                [](const db::Row& row) { return row.get<std::optional<std::string>>(0); });
        EXPECT_TRUE(r) << sql;
        return r ? *r : std::nullopt;
    }

    std::int64_t number(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = db_->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(r) << sql;
        // No COUNT can give -1, so a comparison with an expected count fails too.
        return r ? *r : -1;
    }

    // The creation time is a parameter because lists are ordered by it; videos added with the
    // default tie with each other.
    void add_video(std::string_view id, std::string_view title = "a video",
                   std::string_view created_at = "2026-01-01 00:00:00") {
        exec("INSERT INTO video (id, title, source_type, source_path, created_at) VALUES (?1, ?2, 'file', '/v.mp4', ?3)",
             {id, title, created_at});
    }

    void add_job(std::string_view id, std::string_view video_id, std::string_view kind = "get-clips",
                 std::string_view status = "queued", std::string_view created_at = "2026-01-01 00:00:00") {
        db::Value config;
        // Transcription jobs get no pipeline configuration, so the value stays default-constructed
        // for them.
        if (kind != "transcribe") config = db::Value(kMinimalConfig);
        exec("INSERT INTO job (id, video_id, kind, pipeline_config, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             {id, video_id, kind, config, status, created_at});
    }

    void add_clip(std::string_view id, std::string_view video_id, std::string_view job_id, double score = 0.5) {
        exec("INSERT INTO clip (id, video_id, job_id, title, description, score) VALUES (?1, ?2, ?3, 't', 'd', ?4)",
             {id, video_id, job_id, score});
    }

    // The smallest pipeline configuration that reads.
    static constexpr std::string_view kMinimalConfig =
        R"({"range":[0,60],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
        R"("captions":{},"layout":{"ratio":"9:16","mode":"fill","quality":"hd"}})";

    // Declared before db_ on purpose: members are destroyed in reverse order, so the database goes
    // before the folder that holds its file.
    test::TempDir dir_;
    std::optional<db::Db> db_;
};

// Keeps the key in memory; can be told to refuse like a missing keyring.
class MemoryCredentialStore final : public credentials::CredentialStore {
public:
    Result<std::optional<std::string>> get() override {
        if (broken) return unexpected(credentials::unavailable("test: broken"));
        // An absent key is a normal answer, nullopt; only a broken store gives an error.
        return key;
    }
    Result<void> set(std::string_view value) override {
        if (broken) return unexpected(credentials::unavailable("test: broken"));
        key = std::string(value);
        return {};
    }
    Result<void> remove() override {
        if (broken) return unexpected(credentials::unavailable("test: broken"));
        key.reset();
        return {};
    }

    // Public so that tests can plant a key, even an untrimmed one, and see exactly what was
    // stored.
    std::optional<std::string> key;
    // Checked first in each operation, so the key stays as it was while this is set and is there
    // again once it is cleared.
    bool broken = false;
};

}  // namespace vorlane::store::testing
