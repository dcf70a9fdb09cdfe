#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumvane/storage/sql_value.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace lumvane {

enum class ConflictRule { abort, ignore, replace };

// The statements of the stores on an open SQLite connection. Used only on the database worker
// thread, inside one job; every operation throws the library's exception on failure. Every value
// is bound as a parameter; identifiers are quoted. Each statement text is prepared once and kept
// for the life of the connection object (the texts come from the stores' own literals, so they are
// few); the object must therefore go before the database it was made on.
class SqlConnection {
 public:
  explicit SqlConnection(SQLite::Database& db) noexcept;
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // SELECT * with the WHERE, ORDER BY and LIMIT clauses that are given.
  [[nodiscard]] std::vector<SqlRow> query(SqlText table, SqlText where = {},
                                          const SqlArgs& whereArgs = {}, SqlText orderBy = {},
                                          std::optional<std::int64_t> limit = {});
  // Returns the new row's id.
  std::int64_t insert(SqlText table, const SqlRow& values,
                      ConflictRule conflict = ConflictRule::abort);
  // Binds the values first, then the where arguments; returns the number of changed rows.
  std::int64_t update(SqlText table, const SqlRow& values, SqlText where,
                      const SqlArgs& whereArgs = {});
  // Returns the number of deleted rows.
  std::int64_t remove(SqlText table, SqlText where = {}, const SqlArgs& whereArgs = {});
  // Runs statement text of the application itself (migration scripts) unchanged. The kept
  // statements are dropped first: the text may change the tables they were prepared on.
  void execute(const std::string& statement);
  // Runs `body` between BEGIN and COMMIT; a body that throws is rolled back and the exception
  // goes on to the caller.
  void transaction(const std::function<void(SqlConnection&)>& body);

 private:
  // The statement prepared for `sql`, reset and with its earlier bindings still in place.
  SQLite::Statement& prepared(const std::string& sql);

  SQLite::Database& db_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

}  // namespace lumvane
