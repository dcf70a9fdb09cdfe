/*
 * Stores go-to targets under the drone's address, which all three calls use to find the row. Each
 * call is one statement, so none depends on an earlier one.
 */
#include "lumvane/storage/stores/goto_target_db_service.h"

#include "lumvane/storage/stores/row_reading.h"

namespace lumvane {

common::Task<DbRead<GotoTargetRecord>> GotoTargetDbService::loadByNode(common::NodeAddress node) {
  SqlArgs address{node.manetAddress};
  auto rows = co_await db_->query("goto_targets", "manet_address = ?", std::move(address), {}, 1);
  // A drone without a target gives neither a value nor an error.
  co_return readFirstRow(rows, GotoTargetRecord::fromMap);
}

common::Task<common::QxErrorPtr> GotoTargetDbService::upsert(GotoTargetRecord record) {
  // With "manet_address" as the table's key, a second target for the same drone takes the place of
  // the first.
  auto inserted = co_await db_->insert("goto_targets", record.toMap(), ConflictRule::replace);
  co_return inserted.error();
}

common::Task<common::QxErrorPtr> GotoTargetDbService::remove(common::NodeAddress node) {
  SqlArgs address{node.manetAddress};
  auto removed = co_await db_->remove("goto_targets", "manet_address = ?", std::move(address));
  co_return removed.error();
}

}  // namespace lumvane
