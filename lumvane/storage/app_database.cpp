#include "lumvane/storage/app_database.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <set>
#include <stdexcept>

#include "common/logger/logger.h"
#include "common/time/iso_time.h"
#include "lumvane/support/app_support_folder.h"

namespace lumvane {
common::Result<std::string> readBundledAsset(const std::string& assetPath) {
  QFile file(QStringLiteral(":/") + QString::fromStdString(assetPath));
  if (!file.open(QIODevice::ReadOnly)) {
    return common::InternalError::create("Cannot read the asset " + assetPath);
  }
  const QByteArray content = file.readAll();
  return std::string(content.constData(), static_cast<std::size_t>(content.size()));
}

const std::vector<std::string>& AppDatabase::migrationNames() {
  static const std::vector<std::string> kNames{"001-init.sql", "002-flights.sql"};
  return kNames;
}

AppDatabase::AppDatabase() : AppDatabase(appSupportFolder, readBundledAsset) {}

AppDatabase::AppDatabase(FolderFinder findFolder, AssetReader readAsset)
    : findFolder_(std::move(findFolder)), readAsset_(std::move(readAsset)) {}

const std::shared_ptr<AsyncDatabase>& AppDatabase::database() const {
  if (!db_) {
    throw std::logic_error("AppDatabase is not initialized");
  }
  return db_;
}

common::Task<common::QxErrorPtr> AppDatabase::initialize() {
  if (auto error = AsyncDatabase::probeLibrary()) {
    co_return error;
  }
  auto [folder, folderError] = findFolder_();
  if (folderError) {
    co_return folderError;
  }
  dbPath_ = QDir(QString::fromStdString(*folder)).filePath(QStringLiteral("app.db")).toStdString();
  common::logInfo(common::lcStorage(), "AppDatabase path: " + *dbPath_);
  auto [handle, openError] = co_await AsyncDatabase::open(*dbPath_);
  if (openError) {
    co_return openError;
  }
  db_ = *handle;
  // Removed rows (a drone's protected key) are overwritten, whatever the library's default.
  auto pragmaError = co_await db_->execute("PRAGMA secure_delete = ON");
  if (pragmaError) {
    co_return pragmaError;
  }
  auto error = co_await runPendingMigrations(*handle);
  co_return error;
}

common::Task<common::QxErrorPtr> AppDatabase::runPendingMigrations(
    std::shared_ptr<AsyncDatabase> handle) {
  auto createError = co_await handle->execute(
      "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY NOT NULL, "
      "applied_at TEXT NOT NULL)");
  if (createError) {
    co_return createError;
  }
  auto [rows, queryError] = co_await handle->query("schema_migrations");
  if (queryError) {
    co_return queryError;
  }
  std::set<std::string> applied;
  for (const SqlRow& row : *rows) {
    applied.insert(row.requireText("name"));
  }
  for (const std::string& name : migrationNames()) {
    if (applied.contains(name)) {
      continue;
    }
    auto [script, readError] = readAsset_("assets/migrations/" + name);
    if (readError) {
      co_return readError;
    }
    SqlRow record{{"name", name}, {"applied_at", common::formatLocalIso8601(common::wallNow())}};
    // Whole: SQLite runs the statements one after the other and knows where each ends, also around
    // triggers, strings and comments that hold a ";".
    auto apply = [script = std::move(*script), record = std::move(record)](SqlConnection& sql) {
      sql.execute(script);
      sql.insert("schema_migrations", record, ConflictRule::ignore);
    };
    auto error = co_await handle->transaction(std::move(apply));
    if (error) {
      co_return error;
    }
    common::logInfo(common::lcStorage(), "Applied migration: " + name);
  }
  co_return nullptr;
}

common::Task<common::QxErrorPtr> AppDatabase::close() {
  if (!db_) {
    co_return nullptr;
  }
  auto error = co_await db_->close();
  if (error) {
    co_return error;
  }
  db_.reset();
  co_return nullptr;
}

}  // namespace lumvane
