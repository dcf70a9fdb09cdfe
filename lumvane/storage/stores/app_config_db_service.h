#pragma once

#include <memory>

#include "common/async/task.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/app_config.h"

namespace lumvane {

// Reads and writes the single row of "app_config". Every failure, of the database or of the
// row's mapping, is returned as an InternalError; nothing is retried, logged or thrown.
class AppConfigDbService {
 public:
  explicit AppConfigDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  common::Task<DbRead<AppConfig>> getConfig();
  // Writes `config` as row 1 stamped with the local time now, replacing the row.
  common::Task<common::QxErrorPtr> saveConfig(AppConfig config);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
