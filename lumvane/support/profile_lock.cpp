#include "lumvane/support/profile_lock.h"

#include <QDir>

namespace lumvane {

common::Result<std::unique_ptr<ProfileLock>> ProfileLock::acquire(const std::string& folder,
                                                                  const std::string& heldText) {
  const QString path = QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(fileName));
  auto lock = std::make_unique<ProfileLock>(path);
  // Never stale by age: a station runs for days. Only a lock whose process is gone is taken over.
  lock->file_.setStaleLockTime(0);
  if (lock->file_.tryLock(0)) {
    return lock;
  }
  if (lock->file_.error() == QLockFile::LockFailedError) {
    qint64 pid = 0;
    QString host;
    QString app;
    const std::string holder =
        lock->file_.getLockInfo(&pid, &host, &app)
            ? "process " + std::to_string(pid) + " (" + app.toStdString() + ")"
            : std::string("another process");
    return common::UserError::create(
        heldText, common::InternalError::create(path.toStdString() + " is held by " + holder));
  }
  return common::InternalError::create("Cannot make the lock file " + path.toStdString());
}

}  // namespace lumvane
