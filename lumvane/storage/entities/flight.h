#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time/iso_time.h"
#include "lumvane/storage/sql_value.h"

namespace lumvane {

// The row id of a flight in "flights".
struct FlightId {
  std::int64_t value = 0;

  constexpr FlightId() = default;
  constexpr explicit FlightId(std::int64_t id) : value(id) {}

  // "FlightId(value: 7)"
  [[nodiscard]] std::string toString() const;

  friend constexpr bool operator==(FlightId, FlightId) = default;
};

// One arming of a drone as the station records it.
struct Flight {
  FlightId id;
  std::optional<common::WallTime> startedAt;

  // "id" must be an integer (throws RowTypeError otherwise); a "started_at" that is missing,
  // empty, not a text or not a date-time reads as no start time.
  [[nodiscard]] static Flight fromMap(const SqlRow& row);

  friend bool operator==(const Flight&, const Flight&) = default;
};

}  // namespace lumvane
