/*
 * Maps a go-to target to and from its database row, with no default for a missing column.
 */
#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane {

GotoTargetRecord GotoTargetRecord::fromMap(const SqlRow& row) {
  GotoTargetRecord record;
  // Only an integer is accepted here: a real 5.0 throws, although an integer 5 is fine for the
  // coordinates.
  record.node = common::NodeAddress(row.requireInteger("manet_address"));
  record.latitude = row.requireNumber("latitude");
  record.longitude = row.requireNumber("longitude");
  record.altitude = row.requireNumber("altitude");
  return record;
}

SqlRow GotoTargetRecord::toMap() const {
  return {
      {"manet_address", node.manetAddress},
      {"latitude", latitude},
      {"longitude", longitude},
      {"altitude", altitude},
  };
}

}  // namespace lumvane
