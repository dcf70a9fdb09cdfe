/*
 * Checks the synchronous SQL wrapper against an in-memory SQLite database: value types, conflict
 * rules, binding, failures and the reuse of prepared statements. Each test gets a new database
 * with an empty items table, because the fixture is built anew per test. Calls go through sql_,
 * and db_ is touched directly only to count the statements SQLite holds open.
 */
#include "lumvane/storage/sql_connection.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace lumvane {
namespace {

class SqlConnectionTest : public testing::Test {
 protected:
  SqlConnectionTest() : db_(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE), sql_(db_) {
    sql_.execute(
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, score REAL, count INTEGER, "
        "data BLOB)");
  }

  // Must stay declared before sql_: members are built in this order and destroyed in reverse, so
  // the database outlives the wrapper that refers to it.
  SQLite::Database db_;
  SqlConnection sql_;
};

TEST_F(SqlConnectionTest, ValuesKeepTheirStorageClassesUnderTheDeclaredTypes) {
  // The numbers are given in the opposite kind to their columns. SQLite converts them by the
  // declared type, so the integer 25 comes back from REAL as 25.0, and 14.0 comes back from
  // INTEGER as 14.
  sql_.insert("items", {{"id", std::int64_t{1}},
                        {"name", std::string("a")},
                        {"score", std::int64_t{25}},
                        {"count", 14.0}});
  sql_.insert("items", {{"id", std::int64_t{2}}, {"name", std::monostate{}}});
  const auto rows = sql_.query("items", {}, {}, "id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["score"], SqlValue(25.0));
  EXPECT_EQ(rows[0]["count"], SqlValue(std::int64_t{14}));
  EXPECT_EQ(rows[0]["name"], SqlValue(std::string("a")));
  EXPECT_EQ(rows[1]["name"], SqlValue());
  EXPECT_EQ(rows[1].columns().front().first, "id");
}

TEST_F(SqlConnectionTest, ConflictRules) {
  // The result is the new row's id, and without a conflict rule a duplicate key throws.
  EXPECT_EQ(sql_.insert("items", {{"id", std::int64_t{5}}, {"name", std::string("first")}}), 5);
  EXPECT_THROW(sql_.insert("items", {{"id", std::int64_t{5}}, {"name", std::string("abort")}}),
               SQLite::Exception);
  sql_.insert("items", {{"id", std::int64_t{5}}, {"name", std::string("ignored")}},
              ConflictRule::ignore);
  EXPECT_EQ(sql_.query("items")[0]["name"], SqlValue(std::string("first")));
  sql_.insert("items", {{"id", std::int64_t{5}}, {"name", std::string("replaced")}},
              ConflictRule::replace);
  const auto rows = sql_.query("items");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], SqlValue(std::string("replaced")));
  // With no id given, SQLite takes the largest existing one plus one: 5 + 1 = 6.
  EXPECT_EQ(sql_.insert("items", {{"name", std::string("auto")}}), 6);
}

TEST_F(SqlConnectionTest, WhereOrderLimitUpdateAndDeleteBindEveryValue) {
  const std::string hostile = "x'); DROP TABLE items; --\"";
  for (std::int64_t i = 1; i <= 4; ++i) {
    sql_.insert("items", {{"id", i}, {"name", i % 2 == 0 ? hostile : "odd"}, {"count", i}});
  }
  // Rows 2 and 4 match; descending order with a limit of one leaves row 4.
  const auto evens = sql_.query("items", "name = ?", {hostile}, "id DESC", 1);
  ASSERT_EQ(evens.size(), 1u);
  EXPECT_EQ(evens[0]["id"], SqlValue(std::int64_t{4}));
  EXPECT_EQ(evens[0]["name"], SqlValue(hostile));

  // The values are bound before the where arguments.
  EXPECT_EQ(sql_.update("items", {{"count", std::int64_t{0}}, {"name", std::string("odd")}},
                        "name = ? AND count > ?", {hostile, std::int64_t{2}}),
            1);
  EXPECT_EQ(sql_.query("items", "count = ?", {std::int64_t{0}})[0]["id"],
            SqlValue(std::int64_t{4}));
  // Row 4 was just renamed to "odd", so it goes together with rows 1 and 3, leaving only row 2 for
  // the next call.
  EXPECT_EQ(sql_.remove("items", "name = ?", {std::string("odd")}), 3);
  EXPECT_EQ(sql_.remove("items"), 1);
  EXPECT_TRUE(sql_.query("items").empty());
}

TEST_F(SqlConnectionTest, FailuresThrow) {
  EXPECT_THROW((void)sql_.query("missing"), SQLite::Exception);
  EXPECT_THROW(sql_.execute("NOT SQL"), SQLite::Exception);
  // A blob has no counterpart among the values a row can hold, so the insert works and reading the
  // row throws.
  sql_.execute("INSERT INTO items (id, data) VALUES (1, x'00')");
  EXPECT_THROW((void)sql_.query("items"), std::runtime_error);
}

TEST_F(SqlConnectionTest, StatementsArePreparedOnceAndFollowTheSchema) {
  // Walks the statements SQLite has not finalized on this connection, so cached ones count even
  // when idle.
  const auto statementsOpen = [&] {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_.getHandle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db_.getHandle(), s)) {
      ++count;
    }
    return count;
  };
  for (std::int64_t i = 1; i <= 3; ++i) {
    sql_.insert("items", {{"id", i}, {"count", i}});
    EXPECT_EQ(sql_.query("items", "id = ?", {i}).size(), 1u);
    EXPECT_EQ(sql_.update("items", {{"count", std::int64_t{0}}}, "id = ?", {i}), 1);
  }
  EXPECT_EQ(sql_.remove("items", "id = ?", {std::int64_t{3}}), 1);
  // Ten calls used four distinct SQL texts: insert, query, update and remove. Preparing anew for
  // each call and keeping the results would give more.
  EXPECT_EQ(statementsOpen(), 4);

  // A read that failed half-way leaves its statement usable, and no read open that would keep
  // the next job's writes out.
  sql_.execute("INSERT INTO items (id, data) VALUES (9, x'00')");
  EXPECT_THROW((void)sql_.query("items", {}, {}, "id"), std::runtime_error);
  EXPECT_EQ(sql_.remove("items", "id = ?", {std::int64_t{9}}), 1);
  // Rows 1 and 2 remain, since 3 and 9 were removed; the query has the same text as the one that
  // just failed.
  EXPECT_EQ(sql_.query("items", {}, {}, "id").size(), 2u);
  EXPECT_NO_THROW(sql_.transaction([](SqlConnection& inner) { inner.remove("items"); }));

  // A changed table is read with its new columns.
  sql_.execute("ALTER TABLE items ADD COLUMN extra TEXT");
  sql_.insert("items", {{"id", std::int64_t{1}}, {"extra", std::string("new")}});
  // This text was already prepared before the column was added, so column names remembered from
  // then would miss "extra".
  const auto rows = sql_.query("items", {}, {}, "id");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["extra"], SqlValue(std::string("new")));
}

}  // namespace
}  // namespace lumvane
