/*
 * Checks that one column list can both produce the SELECT text for a struct and turn result rows
 * back into that struct. `Thing` gets a `RowMap` specialization, compile-time asserts pin the
 * derived names and their count, and the fixture fills a fresh database whose rows the tests read
 * through `read_row`. The specialization has to live in `vorlane::db` and come before the first
 * use of `column_list<Thing>`, so the test namespace is closed and reopened around it.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "db/row_map.h"
#include "support/testkit.h"

namespace vorlane::db::testing {

enum class Shade { Light, Dark };

// Text other than exactly "dark" becomes Light, so an unexpected value in the column does not fail
// the read.
inline Shade shade_from(std::string text) { return text == "dark" ? Shade::Dark : Shade::Light; }

struct Thing {
    std::string id;
    std::optional<std::int64_t> size;
    bool done = false;
    double score = 0;
    Shade shade = Shade::Light;
    // Has no entry in `columns`; its non-empty default shows whether `read_row` left it alone.
    std::string not_a_column = "kept";
};

}  // namespace vorlane::db::testing

namespace vorlane::db {

template <>
struct RowMap<testing::Thing> {
    using T = testing::Thing;
    static constexpr std::string_view table = "thing";
    // The order here is the order of the SELECT list, and so of the positions the members are read
    // from. `shade` is fetched as a string and then passed through `shade_from`.
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("size", &T::size),
        column("done", &T::done),
        column("score", &T::score),
        column<std::string>("shade", &T::shade, &testing::shade_from));
};

}  // namespace vorlane::db

namespace vorlane::db::testing {
namespace {

static_assert(column_list<Thing> == "id, size, done, score, shade");
static_assert(column_count<Thing> == 5);

class RowMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Db::open(dir_ / "rows.db", {});
        ASSERT_TRUE(opened) << opened.error().technical_text();
        db_.emplace(std::move(*opened));
        // This `Conn` is local, so it is gone before the test body calls `lock()` for its own.
        Conn conn = db_->lock();
        ASSERT_TRUE(conn.execute_batch(
            "CREATE TABLE thing (id TEXT, size INTEGER, done INTEGER, score REAL, shade TEXT);"
            "INSERT INTO thing VALUES ('a', 10, 1, 0.5, 'dark');"
            "INSERT INTO thing VALUES ('b', NULL, 0, 2.0, 'light');"
            "INSERT INTO thing VALUES (NULL, 1, 0, 1.0, 'dark');"));
    }

    // Declared before `db_`, so it is destroyed after it: the database goes first, then the
    // directory that holds its file.
    test::TempDir dir_;
    std::optional<Db> db_;
};

TEST_F(RowMapTest, SqlTextComesFromTheDeclaration) {
    EXPECT_EQ(select_from<Thing>(), "SELECT id, size, done, score, shade FROM thing ");
    EXPECT_EQ(columns_as<Thing>("t"), "t.id, t.size, t.done, t.score, t.shade");
}

TEST_F(RowMapTest, ReadsEveryDeclaredColumnIntoItsMember) {
    Conn conn = db_->lock();
    // The filter leaves out the row with the NULL id, which cannot be read into a plain string,
    // and ORDER BY makes the indexes below stable.
    auto things = conn.query_all(select_from<Thing>() + "WHERE id IS NOT NULL ORDER BY id", {},
                                 [](const Row& row) { return read_row<Thing>(row); });
    ASSERT_TRUE(things) << things.error().technical_text();
    ASSERT_EQ(things->size(), 2u);
    const Thing& a = (*things)[0];
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.size, 10);
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.score, 0.5);
    EXPECT_EQ(a.shade, Shade::Dark);
    EXPECT_EQ(a.not_a_column, "kept");
    const Thing& b = (*things)[1];
    EXPECT_EQ(b.size, std::nullopt);
    EXPECT_FALSE(b.done);
    EXPECT_EQ(b.shade, Shade::Light);
}

TEST_F(RowMapTest, ReadsFromAnOffsetAndFailsOnABadColumn) {
    Conn conn = db_->lock();
    // Columns before the mapped ones are skipped with `first`.
    auto shifted = conn.query_row("SELECT 42, " + columns_as<Thing>("t") + " FROM thing t WHERE t.id = 'b'", {},
                                  [](const Row& row) { return read_row<Thing>(row, 1); });
    // The extra 42 sits at position 0, so with `first` = 1 the id comes from position 1 and the
    // score from position 4.
    ASSERT_TRUE(shifted) << shifted.error().technical_text();
    EXPECT_EQ(shifted->id, "b");
    EXPECT_EQ(shifted->score, 2.0);

    // A NULL where the member is not optional fails the row with the database error.
    auto null_id = conn.query_row(select_from<Thing>() + "WHERE id IS NULL", {},
                                  [](const Row& row) { return read_row<Thing>(row); });
    ASSERT_FALSE(null_id);
    EXPECT_TRUE(null_id.error().is(Error::Kind::Db));
}

}  // namespace
}  // namespace vorlane::db::testing
