#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "lumvane/storage/async_database.h"

namespace lumvane {

// Reads an asset of the application ("assets/migrations/001-init.sql") as UTF-8 text.
using AssetReader = std::function<common::Result<std::string>(const std::string& assetPath)>;
// Finds (and makes) the folder that holds "app.db".
using FolderFinder = std::function<common::Result<std::string>()>;

// The assets compiled into the binary as Qt resources.
[[nodiscard]] common::Result<std::string> readBundledAsset(const std::string& assetPath);

// The database file "app.db" in the application-support folder: opens it, brings its schema up
// to date with the migration scripts not yet recorded on it, lends its connection to the stores
// and closes it at shutdown. Loop thread only.
class AppDatabase {
 public:
  // The scripts, in the order they must run.
  static const std::vector<std::string>& migrationNames();

  // Uses the platform's application-support folder and the bundled scripts.
  AppDatabase();
  AppDatabase(FolderFinder findFolder, AssetReader readAsset);

  // Opens the file and runs the pending migrations. The connection stays open when a migration
  // fails. Logs nothing on failure. Call once.
  common::Task<common::QxErrorPtr> initialize();

  // The open connection. Throws std::logic_error "AppDatabase is not initialized" before
  // initialize() has opened the file and after close().
  [[nodiscard]] const std::shared_ptr<AsyncDatabase>& database() const;

  // The file's path once initialize() found the folder; kept after close().
  [[nodiscard]] const std::optional<std::string>& dbPath() const noexcept { return dbPath_; }

  // Closes the connection after every statement queued before; a second call does nothing.
  common::Task<common::QxErrorPtr> close();

 private:
  common::Task<common::QxErrorPtr> runPendingMigrations(std::shared_ptr<AsyncDatabase> handle);

  FolderFinder findFolder_;
  AssetReader readAsset_;
  std::optional<std::string> dbPath_;
  std::shared_ptr<AsyncDatabase> db_;
};

}  // namespace lumvane
