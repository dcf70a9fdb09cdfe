/*
 * Builds a flight from a database row and formats its id as text.
 */
#include "lumvane/storage/entities/flight.h"

#include "lumvane/storage/entities/registered_drone.h"

namespace lumvane {

std::string FlightId::toString() const { return "FlightId(value: " + std::to_string(value) + ")"; }

Flight Flight::fromMap(const SqlRow& row) {
  Flight flight;
  flight.id = FlightId(row.requireInteger("id"));
  // get_if gives null for a value that is not text, which leaves startedAt empty instead of
  // throwing.
  if (const auto* started = std::get_if<std::string>(&row["started_at"])) {
    flight.startedAt = common::parseIsoDateTime(*started);
  }
  return flight;
}

}  // namespace lumvane
