#pragma once

#include <memory>
#include <vector>

#include "common/async/task.h"
#include "common/cache/cache.h"
#include "common/node/node_address.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/registered_drone.h"

namespace lumvane {

using DroneCache = common::Cache<common::NodeAddress, RegisteredDrone>;

// The registered drones of "registered_drones", mirrored in a cache that screens list and listen
// to. Link keys are stored in their protected form; a stored key of hexadecimal digits only is
// an older plain key and reads unchanged. Every write reaches the table first and the cache only
// after its statement succeeded, so a failure leaves the cache as it was. Every failure is
// returned as an InternalError whose text holds no key. The service must outlive its tasks.
class DroneStorageService {
 public:
  DroneStorageService(std::shared_ptr<DroneCache> cache, std::shared_ptr<AsyncDatabase> db,
                      std::shared_ptr<DataProtector> protector);

  // Loads the stored drones into the cache, newest first, one put each. One row that cannot be
  // read (an unreadable key included) fails the whole call.
  common::Task<common::QxErrorPtr> initialize();

  // The stored drones, newest first, with their keys in the clear.
  common::Task<DbRead<std::vector<RegisteredDrone>>> getAllDronesFromDb();

  // The cached drones in the cache's order; after initialize() newest first, later saves after.
  [[nodiscard]] std::vector<RegisteredDrone> getAllDrones() const { return cache_->all(); }

  // Writes the drone, replacing an earlier row of its node, then caches it.
  common::Task<common::QxErrorPtr> saveDrone(RegisteredDrone drone);
  // Makes the drone the only one stored, in one transaction: its row is written (replacing an
  // earlier row of its node) and every other row deleted, or, on a failure, nothing changes.
  common::Task<common::QxErrorPtr> replaceAllWith(RegisteredDrone drone);
  // Deleting a node that is not stored succeeds and still notifies the cache's listeners.
  common::Task<common::QxErrorPtr> deleteDrone(common::NodeAddress node);
  common::Task<common::QxErrorPtr> clear();

  [[nodiscard]] const std::shared_ptr<DroneCache>& cache() const noexcept { return cache_; }

 private:
  // The drone as a row, its key protected for storage.
  common::Task<common::Result<SqlRow>> storedRow(RegisteredDrone drone);
  // The row as a drone, its stored key turned back into the clear text.
  [[nodiscard]] common::Result<RegisteredDrone> readDrone(const SqlRow& row) const;

  std::shared_ptr<DroneCache> cache_;
  std::shared_ptr<AsyncDatabase> db_;
  std::shared_ptr<DataProtector> protector_;
};

}  // namespace lumvane
