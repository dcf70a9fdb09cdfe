#pragma once

#include <memory>

#include "common/async/task.h"
#include "common/node/node_address.h"
#include "lumvane/storage/async_database.h"
#include "lumvane/storage/db_read.h"
#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane {

// Each drone's current go-to target in "goto_targets", one row per drone. Every failure is
// returned as an InternalError.
class GotoTargetDbService {
 public:
  explicit GotoTargetDbService(std::shared_ptr<AsyncDatabase> db) : db_(std::move(db)) {}

  common::Task<DbRead<GotoTargetRecord>> loadByNode(common::NodeAddress node);
  // Replaces the drone's earlier target, if any.
  common::Task<common::QxErrorPtr> upsert(GotoTargetRecord record);
  // Removing a target that does not exist succeeds.
  common::Task<common::QxErrorPtr> remove(common::NodeAddress node);

 private:
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
