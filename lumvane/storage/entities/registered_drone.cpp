/*
 * Maps a drone registration to and from its database row, with the creation time held as ISO 8601
 * text.
 */
#include "lumvane/storage/entities/registered_drone.h"

namespace lumvane {

common::WallTime requireDateTime(const SqlRow& row, std::string_view column) {
  const auto time = common::parseIsoDateTime(row.requireText(column));
  // Unparseable text raises the same exception type as a missing column, so callers handle one
  // kind of failure.
  if (!time) {
    throw RowTypeError("Column \"" + std::string(column) + "\" must hold a date-time");
  }
  return *time;
}

RegisteredDrone RegisteredDrone::fromMap(const SqlRow& row) {
  RegisteredDrone drone;
  drone.encryptionKey = row.requireText("encryption_key");
  drone.node = common::NodeAddress(row.requireInteger("manet_address"));
  drone.createdAt = requireDateTime(row, "created_at");
  return drone;
}

SqlRow RegisteredDrone::toMap() const {
  return {
      {"encryption_key", encryptionKey},
      {"manet_address", node.manetAddress},
      {"created_at", common::formatLocalIso8601(createdAt)},
  };
}

}  // namespace lumvane
