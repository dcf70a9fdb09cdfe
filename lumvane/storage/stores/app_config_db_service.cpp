/*
 * Keeps the application configuration as one database row, mapping it to a record on load and
 * replacing it on save.
 */
#include "lumvane/storage/stores/app_config_db_service.h"

#include "common/time/iso_time.h"
#include "lumvane/storage/stores/row_reading.h"

namespace lumvane {

common::Task<DbRead<AppConfig>> AppConfigDbService::getConfig() {
  auto rows = co_await db_->query("app_config", {}, {}, {}, 1);
  co_return readFirstRow(rows, AppConfig::fromMap);
}

common::Task<common::QxErrorPtr> AppConfigDbService::saveConfig(AppConfig config) {
  // The id is forced to 1 whatever the caller's record holds, so a save cannot add a second
  // configuration under another id.
  const AppConfig stamped =
      config.copyWith({.id = 1, .updatedAt = common::formatLocalIso8601(common::wallNow())});
  auto inserted = co_await db_->insert("app_config", stamped.toMap(), ConflictRule::replace);
  co_return inserted.error();
}

}  // namespace lumvane
