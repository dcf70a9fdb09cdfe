#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumvane {

// One value of a row as SQLite stores it: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The values bound to the "?" parameters of a statement, in order.
using SqlArgs = std::vector<SqlValue>;

// A piece of SQL written in the code (a table name, a WHERE or ORDER BY clause). Only constant
// expressions convert to it, so no outside input can ever become statement text: values go in as
// bound parameters.
class SqlText {
 public:
  constexpr SqlText() = default;
  consteval SqlText(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr std::string_view view() const noexcept { return text_; }
  [[nodiscard]] constexpr bool empty() const noexcept { return text_.empty(); }

 private:
  std::string_view text_;
};

// A mistyped or missing value met while a row is mapped to a record.
class RowTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A row: column names with their values, in column order. A column that is absent reads as NULL.
class SqlRow {
 public:
  using Column = std::pair<std::string, SqlValue>;

  SqlRow() = default;
  SqlRow(std::initializer_list<Column> columns) : columns_(columns) {}

  // Out of line: inlined into a coroutine, g++ 12 at -O2 takes the moved variant for uninitialised.
  void add(std::string name, SqlValue value);
  // Replaces the value of a column, or adds the column at the end.
  void set(std::string_view name, SqlValue value);

  [[nodiscard]] const SqlValue& operator[](std::string_view name) const;
  [[nodiscard]] const std::vector<Column>& columns() const noexcept { return columns_; }
  [[nodiscard]] std::size_t size() const noexcept { return columns_.size(); }

  friend bool operator==(const SqlRow&, const SqlRow&) = default;

  // Typed reads for the record mappers. `require...` throws RowTypeError on NULL or another
  // storage class; `optional...` gives nothing for NULL and throws on another class. Numbers
  // accept integers and reals alike.
  [[nodiscard]] std::int64_t requireInteger(std::string_view name) const;
  [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view name) const;
  [[nodiscard]] double requireNumber(std::string_view name) const;
  [[nodiscard]] std::optional<double> optionalNumber(std::string_view name) const;
  [[nodiscard]] std::string requireText(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> optionalText(std::string_view name) const;

 private:
  std::vector<Column> columns_;
};

[[nodiscard]] inline SqlValue sqlBool(bool value) { return std::int64_t{value ? 1 : 0}; }

}  // namespace lumvane
