/*
 * Keeps a single configuration record by reading and overwriting the row with id 1. When that row
 * does not exist, the read gives neither a value nor an error.
 */
#include "lumvane/storage/stores/goto_config_db_service.h"

#include "common/time/iso_time.h"
#include "lumvane/storage/stores/row_reading.h"

namespace lumvane {

common::Task<DbRead<GotoConfig>> GotoConfigDbService::getConfig() {
  SqlArgs rowOne{std::int64_t{1}};
  auto rows = co_await db_->query("goto_config", "id = ?", std::move(rowOne), {}, 1);
  co_return readFirstRow(rows, GotoConfig::fromMap);
}

common::Task<common::QxErrorPtr> GotoConfigDbService::saveConfig(GotoConfig config) {
  // Whatever id `config` carries is overridden, because a row under another id would not be found
  // by getConfig().
  const GotoConfig stamped =
      config.copyWith({.id = 1, .updatedAt = common::formatLocalIso8601(common::wallNow())});
  auto inserted = co_await db_->insert("goto_config", stamped.toMap(), ConflictRule::replace);
  co_return inserted.error();
}

}  // namespace lumvane
