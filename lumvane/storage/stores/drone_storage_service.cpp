/*
 * Keeps drone registrations in a database table with protected link keys, and mirrors them in a
 * cache that holds the clear records. Loading reads the rows, opens the protector when a key needs
 * it and decodes each row; saving goes the other way through a protected row. The cache changes
 * only after the database call has succeeded, so a failed write leaves it as it was.
 */
#include "lumvane/storage/stores/drone_storage_service.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace lumvane {
namespace {

constexpr const char* kKeyColumn = "encryption_key";

// A stored key that the protector has to turn back into the clear text.
const std::string* protectedKeyOf(const SqlRow& row) {
  // NULL, absent or non-text keys also give a null pointer here; they go on to fromMap(), which
  // rejects them with an error naming the column. The result points into the row and must not
  // outlive it.
  const auto* key = std::get_if<std::string>(&row[kKeyColumn]);
  return key != nullptr && !isPlainHexKey(*key) ? key : nullptr;
}

}  // namespace

DroneStorageService::DroneStorageService(std::shared_ptr<DroneCache> cache,
                                         std::shared_ptr<AsyncDatabase> db,
                                         std::shared_ptr<DataProtector> protector)
    : cache_(std::move(cache)), db_(std::move(db)), protector_(std::move(protector)) {}

common::Task<common::QxErrorPtr> DroneStorageService::initialize() {
  // All rows are decoded before the first one is cached, so a single bad row leaves the cache
  // untouched.
  auto [drones, error] = co_await getAllDronesFromDb();
  if (error) {
    co_return error;
  }
  for (auto& drone : *drones) {
    // Copied out before the record is moved, since call arguments are evaluated in no fixed order.
    const common::NodeAddress node = drone.node;
    cache_->put(node, std::move(drone));
  }
  co_return nullptr;
}

common::Task<DbRead<std::vector<RegisteredDrone>>> DroneStorageService::getAllDronesFromDb() {
  using Read = DbRead<std::vector<RegisteredDrone>>;
  auto rows = co_await db_->query("registered_drones", {}, {}, "created_at DESC");
  if (!rows.ok()) {
    co_return Read{std::nullopt, rows.error()};
  }
  // Plain keys need no protector, so a table without protected keys never waits for it.
  const bool anyProtected = std::any_of(rows.value().begin(), rows.value().end(),
                                        [](const SqlRow& row) { return protectedKeyOf(row); });
  if (anyProtected) {
    // Never a new wrapping key here: one in a lost key's place would make it look damaged.
    auto opened = co_await protector_->openExisting();
    // A non-null result is the error; null means the protector is open.
    if (opened) {
      co_return Read{std::nullopt, opened};
    }
  }
  std::vector<RegisteredDrone> drones;
  drones.reserve(rows.value().size());
  for (const SqlRow& row : rows.value()) {
    auto drone = readDrone(row);
    if (!drone.ok()) {
      // One unreadable row fails the whole read, so callers do not mistake a partial list for the
      // full one.
      co_return Read{std::nullopt, drone.error()};
    }
    drones.push_back(std::move(drone).value());
  }
  co_return Read{std::move(drones), nullptr};
}

common::Result<RegisteredDrone> DroneStorageService::readDrone(const SqlRow& row) const {
  // fromMap() throws on a mistyped column; the catch turns that into a returned error like the
  // others.
  try {
    const std::string* stored = protectedKeyOf(row);
    if (stored == nullptr) {
      return RegisteredDrone::fromMap(row);
    }
    auto [key, error] = protector_->unprotect(*stored);
    if (error) {
      return error;
    }
    // The row is const, so the clear key goes into a copy and fromMap() can read it like a plain
    // one.
    SqlRow clear = row;
    clear.set(kKeyColumn, std::move(*key));
    return RegisteredDrone::fromMap(clear);
  } catch (const std::exception& exception) {
    return common::internalErrorFrom(exception);
  }
}

common::Task<common::Result<SqlRow>> DroneStorageService::storedRow(RegisteredDrone drone) {
  auto opened = co_await protector_->open();
  if (opened) {
    co_return opened;
  }
  auto [stored, protectError] = protector_->protect(drone.encryptionKey);
  if (protectError) {
    co_return protectError;
  }
  SqlRow row = drone.toMap();
  // toMap() has put the clear key in the row; it must be overwritten before the row leaves this
  // method.
  row.set(kKeyColumn, std::move(*stored));
  co_return row;
}

common::Task<common::QxErrorPtr> DroneStorageService::saveDrone(RegisteredDrone drone) {
  // Takes a copy, because the record with its clear key is still needed for the cache.
  auto [row, rowError] = co_await storedRow(drone);
  if (rowError) {
    co_return rowError;
  }
  auto inserted = co_await db_->insert("registered_drones", std::move(*row), ConflictRule::replace);
  if (!inserted.ok()) {
    co_return inserted.error();
  }
  const common::NodeAddress node = drone.node;
  cache_->put(node, std::move(drone));
  co_return nullptr;
}

common::Task<common::QxErrorPtr> DroneStorageService::replaceAllWith(RegisteredDrone drone) {
  auto [row, rowError] = co_await storedRow(drone);
  if (rowError) {
    co_return rowError;
  }
  const std::int64_t node = drone.node.manetAddress;
  // The body owns its row and address, as it runs later on the database worker.
  auto body = [row = std::move(*row), node](SqlConnection& sql) {
    sql.insert("registered_drones", row, ConflictRule::replace);
    // With rows for 3, 5 and 8 and a new drone 5, this deletes 3 and 8. Sharing a transaction with
    // the insert means a failure in either step keeps the old registrations.
    sql.remove("registered_drones", "manet_address <> ?", SqlArgs{node});
  };
  auto error = co_await db_->transaction(std::move(body));
  if (error) {
    co_return error;
  }
  cache_->clear();
  const common::NodeAddress address = drone.node;
  cache_->put(address, std::move(drone));
  co_return nullptr;
}

common::Task<common::QxErrorPtr> DroneStorageService::deleteDrone(common::NodeAddress node) {
  SqlArgs address{node.manetAddress};
  auto removed = co_await db_->remove("registered_drones", "manet_address = ?", std::move(address));
  if (!removed.ok()) {
    co_return removed.error();
  }
  cache_->remove(node);
  co_return nullptr;
}

common::Task<common::QxErrorPtr> DroneStorageService::clear() {
  // No where clause is given, so the whole table is emptied.
  auto removed = co_await db_->remove("registered_drones");
  if (!removed.ok()) {
    co_return removed.error();
  }
  cache_->clear();
  co_return nullptr;
}

}  // namespace lumvane
