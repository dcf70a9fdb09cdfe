#pragma once

#include <optional>

#include "common/errors/error_types.h"

namespace lumvane {

// What a store's read gives: (value, none) when found, (none, none) when there is no such row,
// (none, error) on failure. Reads as `auto [value, error] = co_await store.get...();`.
template <typename T>
struct DbRead {
  std::optional<T> value;
  common::QxErrorPtr error;
};

}  // namespace lumvane
