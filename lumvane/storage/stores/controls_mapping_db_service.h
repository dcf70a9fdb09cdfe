#pragma once

#include <memory>

#include "common/async/task.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/controls_mapping.h"

namespace lumvane {

// Reads and writes the single row of "controls_mapping", which is absent until the first save.
// Every failure is returned as an InternalError.
class ControlsMappingDbService {
 public:
  explicit ControlsMappingDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  common::Task<DbRead<ControlsMapping>> getMapping();
  // Writes `mapping` as row 1 stamped with the local time now, replacing the row.
  common::Task<common::QxErrorPtr> saveMapping(ControlsMapping mapping);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
