/*
 * Gives each test its own data directory, an open database inside it and a router whose replies
 * can be checked in one call. SetUp clears the process-wide settings, points the asset and
 * artifact roots below that directory and moves the database into the shared state, which the
 * helpers read from then on. Tests send commands through ok and failed, and look at or change
 * tables through count and exec. No commands are registered here: a derived fixture does that once
 * this SetUp has run.
 */
#pragma once
// A data directory with its database, the roots set as start-up sets them,
// and the library's commands on a router.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // can be read on the next line.
    std::ofstream(file, std::ios::binary) << content;
}

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        config::assets::set_root(data_.data_dir() / "assets");
        config::artifacts::set_root(data_.data_dir() / "artifacts");
        state_.data_dir = data_.data_dir();
        state_.handle = app_.handle();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
    }
    void TearDown() override { app::test::reset_process_globals(); }

    const fs::path& dir() const { return state_.data_dir; }
    fs::path assets() const { return dir() / "assets"; }

    std::int64_t count(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(r) << sql;
        // No row count is -1, so a comparison with a real count fails as well.
        return r ? *r : -1;
    }
    void exec(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.execute(sql, params);
        // A failure here ends exec alone; the test that called it runs on.
        ASSERT_TRUE(r) << sql << ": " << r.error().technical_text();
    }

    // The reply's value; fails the test when the call was not answered with success.
    nlohmann::ordered_json ok(const std::string& command, const nlohmann::json& payload = nlohmann::json::object()) {
        const auto called = app::test::call(router_, command, payload);
        // EXPECT rather than ASSERT, since the ASSERT macros need a function that returns void.
        EXPECT_TRUE(called.handled) << command;
        EXPECT_TRUE(called.reply.ok) << command << ": " << called.reply.value.dump();
        return called.reply.value;
    }
    // The shown message of a failed call.
    std::string failed(const std::string& command, const nlohmann::json& payload = nlohmann::json::object()) {
        const auto called = app::test::call(router_, command, payload);
        EXPECT_TRUE(called.handled) << command;
        EXPECT_FALSE(called.reply.ok) << command << ": " << called.reply.value.dump();
        const auto& v = called.reply.value;
        if (v.is_object() && v.contains("message")) return v["message"].get<std::string>();
        return v.dump();
    }

    // Members are destroyed last to first: the pool goes before the router and the state, and the
    // data directory goes last.
    test::ScopedDataDir data_;
    test::RecordingApp app_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

}  // namespace vorlane::commands::testing
