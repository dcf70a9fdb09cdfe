/*
 * Implements a row as a flat list of name and value pairs with linear lookup, and puts strict
 * typed reads on top. The optional reads go through operator[], which turns an absent column into
 * NULL; the required reads call the optional ones and turn an empty result into an error. Type
 * mismatches all end in one helper that names the column, the expected type and what was found.
 */
#include "lumvane/storage/sql_value.h"

#include <algorithm>

namespace lumvane {
namespace {

// A default-constructed variant holds its first alternative, here NULL. It has static lifetime
// because operator[] returns a reference to it.
const SqlValue kNull;

const char* storageClassName(const SqlValue& value) {
  // The cases follow the order of the alternatives in SqlValue; reordering those would mislabel
  // the errors.
  switch (value.index()) {
    case 0:
      return "NULL";
    case 1:
      return "an integer";
    case 2:
      return "a real";
    default:
      return "a text";
  }
}

// Being noreturn lets the optional readers end on this call without a return value.
[[noreturn]] void throwMistyped(std::string_view name, const char* expected,
                                const SqlValue& found) {
  throw RowTypeError("Column \"" + std::string(name) + "\" must hold " + expected + ", found " +
                     storageClassName(found));
}

}  // namespace

// Does not look for an existing column of that name; lookups by name would find only the first of
// two.
void SqlRow::add(std::string name, SqlValue value) {
  columns_.emplace_back(std::move(name), std::move(value));
}

void SqlRow::set(std::string_view name, SqlValue value) {
  const auto it = std::find_if(columns_.begin(), columns_.end(),
                               [name](const Column& column) { return column.first == name; });
  if (it == columns_.end()) {
    columns_.emplace_back(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

const SqlValue& SqlRow::operator[](std::string_view name) const {
  const auto it = std::find_if(columns_.begin(), columns_.end(),
                               [name](const Column& column) { return column.first == name; });
  // The reference points into this row, so adding a column may invalidate it.
  return it == columns_.end() ? kNull : it->second;
}

std::optional<std::int64_t> SqlRow::optionalInteger(std::string_view name) const {
  const SqlValue& value = (*this)[name];
  if (std::holds_alternative<std::monostate>(value)) {
    return std::nullopt;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return *integer;
  }
  throwMistyped(name, "an integer", value);
}

std::int64_t SqlRow::requireInteger(std::string_view name) const {
  const auto value = optionalInteger(name);
  // Absent and NULL columns both arrive here empty, so the message says "found NULL" for either.
  if (!value) {
    throwMistyped(name, "an integer", kNull);
  }
  return *value;
}

std::optional<double> SqlRow::optionalNumber(std::string_view name) const {
  const SqlValue& value = (*this)[name];
  if (std::holds_alternative<std::monostate>(value)) {
    return std::nullopt;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return *real;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Exact up to 2^53 in magnitude; larger integers may be rounded.
    return static_cast<double>(*integer);
  }
  throwMistyped(name, "a number", value);
}

double SqlRow::requireNumber(std::string_view name) const {
  const auto value = optionalNumber(name);
  if (!value) {
    throwMistyped(name, "a number", kNull);
  }
  return *value;
}

std::optional<std::string> SqlRow::optionalText(std::string_view name) const {
  const SqlValue& value = (*this)[name];
  if (std::holds_alternative<std::monostate>(value)) {
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  throwMistyped(name, "a text", value);
}

std::string SqlRow::requireText(std::string_view name) const {
  auto value = optionalText(name);
  if (!value) {
    throwMistyped(name, "a text", kNull);
  }
  return std::move(*value);
}

}  // namespace lumvane
