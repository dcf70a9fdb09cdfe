/*
 * Finds the application's data folder and creates it, or a named folder inside it, with access for
 * the owner only. Both lookups pass their path through makeOwnerOnlyFolders, where a null pointer
 * means success, and return either the path or its error.
 */
#include "lumvane/support/app_support_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

namespace lumvane {

common::QxErrorPtr makeOwnerOnlyFolders(const std::string& path) {
  const QString target = QDir::cleanPath(QString::fromStdString(path));
  if (target.isEmpty()) {
    return common::InternalError::create("Cannot create a folder with an empty path");
  }
  std::vector<QString> missing;
  // Climbs from the target to the nearest existing ancestor: for /a/b/c with only /a present it
  // collects c, then b. The break stops the climb where a path is its own parent, which would
  // otherwise loop forever.
  for (QString current = target; !QFileInfo::exists(current);) {
    missing.push_back(current);
    const QString parent = QFileInfo(current).path();
    if (parent == current) {
      break;
    }
    current = parent;
  }
  constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  // Reverse order makes parents before children, as mkdir creates one level only.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made it meanwhile; only a folder that still is not there fails.
    if (!QDir().mkdir(*it, kOwnerOnly) && !QFileInfo(*it).isDir()) {
      return common::InternalError::create("Cannot create the folder " + it->toStdString());
    }
  }
  // Also catches a target that already exists as a plain file, for which nothing was collected
  // above.
  if (!QFileInfo(target).isDir()) {
    return common::InternalError::create("Not a folder: " + target.toStdString());
  }
  // A folder made before, by an older version or by hand, is closed to others as well.
  constexpr auto kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  const QFile::Permissions permissions = QFileInfo(target).permissions();
  // Permissions change only when needed: 0755 becomes 0700, and a folder its owner can't write to
  // is corrected too. Existing parents are left alone.
  if ((permissions & kOthers) != QFile::Permissions() || (permissions & kOwnerOnly) != kOwnerOnly) {
    if (!QFile::setPermissions(target, kOwnerOnly)) {
      return common::InternalError::create("Cannot make the folder " + target.toStdString() +
                                           " owner-only");
    }
  }
  return nullptr;
}

common::Result<std::string> appSupportFolder() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (location.isEmpty()) {
    return common::InternalError::create("The application-support folder could not be found");
  }
  std::string path = QDir::cleanPath(location).toStdString();
  if (auto error = makeOwnerOnlyFolders(path)) {
    return error;
  }
  return path;
}

common::Result<std::string> appSupportSubfolder(std::string_view name) {
  auto [folder, error] = appSupportFolder();
  if (error) {
    return error;
  }
  // A string_view needn't end in a null character, so its length is passed along.
  std::string path =
      QDir(QString::fromStdString(*folder))
          .filePath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
          .toStdString();
  if (auto makeError = makeOwnerOnlyFolders(path)) {
    return makeError;
  }
  return path;
}

}  // namespace lumvane
