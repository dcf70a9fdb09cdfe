#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lumvane/storage/sql_value.h"

namespace SQLite {
class Database;
}

namespace lumvane {

enum class ConflictRule { abort, ignore, replace };

// The statements of the stores on an open SQLite connection. Used only on the database worker
// thread, inside one job; every operation throws the library's exception on failure. Every value
// is bound as a parameter; identifiers are quoted.
class SqlConnection {
 public:
  explicit SqlConnection(SQLite::Database& db) noexcept : db_(db) {}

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
  // Runs statement text of the application itself (migration scripts) unchanged.
  void execute(const std::string& statement);
  // Runs `body` between BEGIN and COMMIT; a body that throws is rolled back and the exception
  // goes on to the caller.
  void transaction(const std::function<void(SqlConnection&)>& body);

 private:
  SQLite::Database& db_;
};

}  // namespace lumvane
