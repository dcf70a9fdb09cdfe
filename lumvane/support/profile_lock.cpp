#include "lumvane/support/profile_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace lumvane {
namespace {

// QLockFile says only that it could not write the lock; writing a file of that size beside it
// tells why (a full disk, a folder that cannot be written, a read-only file system).
std::string whyNoFileIn(const std::string& folder) {
  std::string probe = folder + "/.station.lock-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::strerror(errno);
  }
  // About the size of the lock's contents.
  const std::array<char, 128> bytes{};
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  const int writeError = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (written < 0) {
    return std::strerror(writeError);
  }
  return written < static_cast<ssize_t>(bytes.size()) ? "the disk took only part of it"
                                                      : "the reason could not be found";
}

}  // namespace

common::Result<std::unique_ptr<ProfileLock>> ProfileLock::acquire(const std::string& folder,
                                                                  const std::string& heldText) {
  const QString path = QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(fileName));
  const std::string where = path.toStdString();
  auto lock = std::make_unique<ProfileLock>(path);
  // Never stale by age: a station runs for days. Only a lock whose process is gone is taken over,
  // or one of an earlier boot of this host, which QLockFile tells by the boot's id.
  lock->file_.setStaleLockTime(0);
  if (lock->file_.tryLock(0)) {
    // It names the process and the host; QLockFile makes it readable by everyone.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner)) {
      return common::InternalError::create("Cannot make the lock file " + where + " owner-only");
    }
    return lock;
  }
  if (lock->file_.error() != QLockFile::LockFailedError) {
    return common::InternalError::create(
        "Cannot make the lock file " + where + ": " +
        whyNoFileIn(QDir::cleanPath(QString::fromStdString(folder)).toStdString()));
  }
  const QFileInfo found(path);
  if (!found.isFile()) {
    return common::InternalError::create(
        "Cannot make the lock file " + where + ": " +
        (found.isDir() ? "a folder" : "something that is not a file") +
        " of that name is in its place");
  }
  qint64 pid = 0;
  QString host;
  QString app;
  const std::string holder = lock->file_.getLockInfo(&pid, &host, &app)
                                 ? "process " + std::to_string(pid) + " (" + app.toStdString() +
                                       ") of host " + host.toStdString()
                                 : std::string("another process");
  // The holder may be no station at all: a process of this program that took a crashed station's
  // number, or a process of another host, which cannot be asked. Say how to clear it.
  return common::UserError::create(
      heldText, common::InternalError::create(
                    where + " is held by " + holder +
                    ". If no station runs on this profile (the lock was left by a station that "
                    "crashed, or it was written on another host), delete " +
                    where + " and start again."));
}

}  // namespace lumvane
