#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/async/task.h"
#include "hovrin/terrain_sector.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"

namespace lumvane {

// The terrain sectors downloaded for offline use, in "terrain_sectors" keyed by their id. Every
// failure is returned as an InternalError.
class TerrainSectorDbService {
 public:
  explicit TerrainSectorDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  // Oldest first; one row that cannot be read fails the whole call.
  common::Task<DbRead<std::vector<hovrin::TerrainSector>>> loadAll();
  // Replaces a sector of the same id.
  common::Task<common::QxErrorPtr> upsert(hovrin::TerrainSector sector);
  // Removing a sector that does not exist succeeds.
  common::Task<common::QxErrorPtr> remove(std::string id);

  // Counts and zoom accept any number, a fraction cut off; NULL map-tile counts read as 0 and a
  // stored sector is never downloading. Throws RowTypeError on any other NULL or mistyped value.
  [[nodiscard]] static hovrin::TerrainSector rowToSector(const SqlRow& row);
  [[nodiscard]] static SqlRow sectorToRow(const hovrin::TerrainSector& sector);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
