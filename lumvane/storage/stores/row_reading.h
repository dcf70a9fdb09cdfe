#pragma once

#include <exception>
#include <vector>

#include "common/errors/error_types.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/sql_value.h"

namespace lumvane {

// The first row of a query's result mapped to a record; a failed query or a row that does not
// map becomes the error.
template <typename Map>
auto readFirstRow(const common::Result<std::vector<SqlRow>>& rows, Map map)
    -> DbRead<decltype(map(std::declval<const SqlRow&>()))> {
  if (!rows.ok()) {
    return {std::nullopt, rows.error()};
  }
  if (rows.value().empty()) {
    return {};
  }
  try {
    return {map(rows.value().front()), nullptr};
  } catch (const std::exception& exception) {
    return {std::nullopt, common::internalErrorFrom(exception)};
  }
}

}  // namespace lumvane
