/*
 * Stores each flight as a row that opens with an empty "ended_at" and is closed by writing a local
 * time there. Both closing calls test for the empty text inside the update itself, so whether a
 * flight is open is decided by the table alone and no state is kept between calls.
 */
#include "lumvane/storage/stores/flight_db_service.h"

#include <string>

#include "common/time/iso_time.h"
#include "lumvane/storage/stores/row_reading.h"

namespace lumvane {
namespace {

SqlRow endedNow() { return {{"ended_at", common::formatLocalIso8601(common::wallNow())}}; }

}  // namespace

common::Task<DbRead<Flight>> FlightDbService::createFlight(common::NodeAddress node) {
  // One clock reading feeds both the stored start and the returned Flight, so the two come from
  // the same instant.
  const common::WallTime now = common::wallNow();
  SqlRow row{{"manet_address", node.manetAddress},
             {"started_at", common::formatLocalIso8601(now)},
             {"ended_at", std::string()}};
  auto id = co_await db_->insert("flights", std::move(row));
  if (!id.ok()) {
    co_return DbRead<Flight>{std::nullopt, id.error()};
  }
  co_return DbRead<Flight>{Flight{FlightId(id.value()), now}, nullptr};
}

common::Task<DbRead<Flight>> FlightDbService::getFlightById(FlightId id) {
  SqlArgs rowId{id.value};
  auto rows = co_await db_->query("flights", "id = ?", std::move(rowId), {}, 1);
  // An unknown id gives neither a value nor an error.
  co_return readFirstRow(rows, Flight::fromMap);
}

common::Task<common::QxErrorPtr> FlightDbService::markFlightFinished(FlightId id) {
  SqlArgs openFlight{id.value, std::string()};
  // The "ended_at" condition makes a repeated call harmless to the data: the second one no longer
  // matches the row.
  auto updated =
      co_await db_->update("flights", endedNow(), "id = ? AND ended_at = ?", std::move(openFlight));
  co_return updated.error();
}

common::Task<common::QxErrorPtr> FlightDbService::markActiveFlightsFinished(
    common::NodeAddress node) {
  // A NULL "started_at" never compares unequal to '', so such rows stay as they are.
  SqlArgs openFlights{node.manetAddress, std::string(), std::string()};
  auto updated = co_await db_->update("flights", endedNow(),
                                      "manet_address = ? AND started_at != ? AND ended_at = ?",
                                      std::move(openFlights));
  co_return updated.error();
}

}  // namespace lumvane
