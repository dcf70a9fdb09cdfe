/*
 * Loads and saves the controls mapping as a single database row, adding the row's id and time
 * stamp at save time.
 */
#include "lumvane/storage/stores/controls_mapping_db_service.h"

#include "common/time/iso_time.h"
#include "lumvane/storage/stores/row_reading.h"

namespace lumvane {

common::Task<DbRead<ControlsMapping>> ControlsMappingDbService::getMapping() {
  auto rows = co_await db_->query("controls_mapping", {}, {}, {}, 1);
  co_return readFirstRow(rows, ControlsMapping::fromMap);
}

common::Task<common::QxErrorPtr> ControlsMappingDbService::saveMapping(ControlsMapping mapping) {
  SqlRow row = mapping.toMap();
  // add() appends without a lookup, so toMap() must not supply these two names itself, or the
  // INSERT would list them twice.
  row.add("updated_at", common::formatLocalIso8601(common::wallNow()));
  row.add("id", std::int64_t{1});
  auto inserted = co_await db_->insert("controls_mapping", std::move(row), ConflictRule::replace);
  co_return inserted.error();
}

}  // namespace lumvane
