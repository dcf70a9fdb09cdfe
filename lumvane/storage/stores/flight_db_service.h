#pragma once

#include <memory>

#include "common/async/task.h"
#include "common/node/node_address.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/flight.h"

namespace lumvane {

// One row per flight in "flights"; a flight is open while its "ended_at" is the empty text and
// is closed exactly once. Every failure is returned as an InternalError.
class FlightDbService {
 public:
  explicit FlightDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  // Opens a flight of the drone that starts now.
  common::Task<DbRead<Flight>> createFlight(common::NodeAddress node);
  common::Task<DbRead<Flight>> getFlightById(FlightId id);
  // Closes the flight now when it is open; a closed flight keeps its end time.
  common::Task<common::QxErrorPtr> markFlightFinished(FlightId id);
  // Closes every open flight of the drone that has a start time, all with the same end time.
  common::Task<common::QxErrorPtr> markActiveFlightsFinished(common::NodeAddress node);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
