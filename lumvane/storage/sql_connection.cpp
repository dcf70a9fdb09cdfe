/*
 * Builds SQL text from table names, column names and clause fragments, and runs it through cached
 * prepared statements on one SQLite connection. The row operations share one path: assemble the
 * text, fetch its statement, arm a reset guard, bind the parameters in placeholder order, then
 * step. Result rows are copied into owned values, so they outlive the statement's next use. Raw
 * scripts go straight to the database after emptying the cache.
 */
#include "lumvane/storage/sql_connection.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace lumvane {
namespace {

void appendQuoted(std::string& sql, std::string_view identifier) {
  sql += '"';
  for (const char c : identifier) {
    // An embedded quote is doubled so that it does not end the identifier: a"b becomes "a""b".
    if (c == '"') {
      sql += '"';
    }
    sql += c;
  }
  sql += '"';
}

void bindValue(SQLite::Statement& statement, int index, const SqlValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          // The overload that takes only an index binds NULL.
          statement.bind(index);
        } else {
          statement.bind(index, v);
        }
      },
      value);
}

SqlValue readColumn(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return column.getInt64();
    case SQLITE_FLOAT:
      return column.getDouble();
    case SQLITE_TEXT:
      return column.getString();
    case SQLITE_NULL:
      return std::monostate{};
    default:
      // SqlValue has no BLOB alternative, so one such column fails the whole query.
      throw std::runtime_error("Column \"" + std::string(column.getName()) +
                               "\" holds a BLOB, which no record reads");
  }
}

// Leaves a kept statement reset however its use ends, so that no read stays open between jobs.
class ResetOnExit {
 public:
  explicit ResetOnExit(SQLite::Statement& statement) noexcept : statement_(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  // tryReset() returns an error code instead of throwing, which matters because this destructor
  // may run while another exception unwinds.
  ~ResetOnExit() { statement_.tryReset(); }

 private:
  SQLite::Statement& statement_;
};

}  // namespace

SqlConnection::SqlConnection(SQLite::Database& db) noexcept : db_(db) {}

SqlConnection::~SqlConnection() = default;

// The key is the full text, so calls that differ only in bound values share one statement. The
// reference stays good until execute() empties the map.
SQLite::Statement& SqlConnection::prepared(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    // The statement is prepared before the map is touched, so text that fails to prepare leaves no
    // entry behind.
    found = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql)).first;
  }
  return *found->second;
}

std::vector<SqlRow> SqlConnection::query(SqlText table, SqlText where, const SqlArgs& whereArgs,
                                         SqlText orderBy, std::optional<std::int64_t> limit) {
  std::string sql = "SELECT * FROM ";
  appendQuoted(sql, table.view());
  if (!where.empty()) {
    sql += " WHERE ";
    sql += where.view();
  }
  if (!orderBy.empty()) {
    sql += " ORDER BY ";
    sql += orderBy.view();
  }
  if (limit) {
    // Bound rather than written as a literal, so that different limits reuse the same prepared
    // statement.
    sql += " LIMIT ?";
  }
  SQLite::Statement& statement = prepared(sql);
  // Armed before binding, so a bind or a step that throws also leaves the statement reset.
  const ResetOnExit reset(statement);
  int index = 1;
  for (const SqlValue& arg : whereArgs) {
    bindValue(statement, index++, arg);
  }
  if (limit) {
    // The loop leaves index one past the where arguments: with two of them the limit is parameter
    // 3, the last "?" in the text.
    statement.bind(index, *limit);
  }
  std::vector<SqlRow> rows;
  const int columnCount = statement.getColumnCount();
  while (statement.executeStep()) {
    SqlRow row;
    for (int i = 0; i < columnCount; ++i) {
      const SQLite::Column column = statement.getColumn(i);
      row.add(column.getName(), readColumn(column));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::int64_t SqlConnection::insert(SqlText table, const SqlRow& values, ConflictRule conflict) {
  std::string sql = "INSERT ";
  if (conflict == ConflictRule::ignore) {
    sql += "OR IGNORE ";
  } else if (conflict == ConflictRule::replace) {
    sql += "OR REPLACE ";
  }
  sql += "INTO ";
  appendQuoted(sql, table.view());
  if (values.size() == 0) {
    // SQL does not allow an empty column list, so a row without columns needs this form.
    sql += " DEFAULT VALUES";
  } else {
    std::string placeholders;
    sql += " (";
    for (const auto& [name, value] : values.columns()) {
      // An empty placeholder list marks the first column. Columns a and b give ("a", "b") VALUES
      // (?, ?).
      if (!placeholders.empty()) {
        sql += ", ";
        placeholders += ", ";
      }
      appendQuoted(sql, name);
      placeholders += '?';
    }
    sql += ") VALUES (" + placeholders + ")";
  }
  SQLite::Statement& statement = prepared(sql);
  const ResetOnExit reset(statement);
  int index = 1;
  for (const auto& column : values.columns()) {
    bindValue(statement, index++, column.second);
  }
  statement.exec();
  return db_.getLastInsertRowid();
}

std::int64_t SqlConnection::update(SqlText table, const SqlRow& values, SqlText where,
                                   const SqlArgs& whereArgs) {
  // Without values the SET clause would be empty and the text would not parse.
  if (values.size() == 0) {
    throw std::invalid_argument("An update needs at least one value");
  }
  std::string sql = "UPDATE ";
  appendQuoted(sql, table.view());
  sql += " SET ";
  bool first = true;
  for (const auto& column : values.columns()) {
    if (!first) {
      sql += ", ";
    }
    first = false;
    appendQuoted(sql, column.first);
    sql += " = ?";
  }
  if (!where.empty()) {
    sql += " WHERE ";
    sql += where.view();
  }
  SQLite::Statement& statement = prepared(sql);
  const ResetOnExit reset(statement);
  int index = 1;
  for (const auto& column : values.columns()) {
    bindValue(statement, index++, column.second);
  }
  for (const SqlValue& arg : whereArgs) {
    bindValue(statement, index++, arg);
  }
  return statement.exec();
}

std::int64_t SqlConnection::remove(SqlText table, SqlText where, const SqlArgs& whereArgs) {
  std::string sql = "DELETE FROM ";
  appendQuoted(sql, table.view());
  // With no clause the DELETE is unrestricted and every row of the table goes.
  if (!where.empty()) {
    sql += " WHERE ";
    sql += where.view();
  }
  SQLite::Statement& statement = prepared(sql);
  const ResetOnExit reset(statement);
  int index = 1;
  for (const SqlValue& arg : whereArgs) {
    bindValue(statement, index++, arg);
  }
  return statement.exec();
}

void SqlConnection::execute(const std::string& statement) {
  statements_.clear();
  db_.exec(statement);
}

void SqlConnection::transaction(const std::function<void(SqlConnection&)>& body) {
  // The destructor of this object rolls back unless commit() was reached. The body gets this same
  // connection, so its statements run inside the transaction; it must not call transaction()
  // again, since SQLite does not nest BEGIN.
  SQLite::Transaction transaction(db_);
  body(*this);
  transaction.commit();
}

}  // namespace lumvane
