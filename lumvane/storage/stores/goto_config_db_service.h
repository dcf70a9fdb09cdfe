#pragma once

#include <memory>

#include "common/async/task.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {

// Reads and writes the row with id 1 of "goto_config"; rows with other ids are never read.
// Every failure is returned as an InternalError.
class GotoConfigDbService {
 public:
  explicit GotoConfigDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  common::Task<DbRead<GotoConfig>> getConfig();
  // Writes `config` as row 1 stamped with the local time now, replacing the row.
  common::Task<common::QxErrorPtr> saveConfig(GotoConfig config);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
