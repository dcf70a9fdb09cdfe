#include "lumvane/support/profile_lock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace lumvane {
namespace {

const std::string kHeld = "Another station is already running on this profile";

std::string messageOf(const common::QxErrorPtr& error) {
  const auto* user = dynamic_cast<const common::UserError*>(error.get());
  return user != nullptr ? user->message() : "<not a user error>";
}

class ProfileLockTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string folder() const { return dir_.path().toStdString(); }
  [[nodiscard]] QString lockPath() const { return dir_.filePath(ProfileLock::fileName); }

  // The lines of a lock this process held: pid, program, host, machine id, boot id.
  [[nodiscard]] QList<QByteArray> ownLockLines() const {
    QByteArray contents;
    {
      auto live = ProfileLock::acquire(folder(), kHeld);
      EXPECT_TRUE(live.ok());
      QFile file(lockPath());
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      contents = file.readAll();
    }
    return contents.split('\n');
  }
  void writeLock(const QList<QByteArray>& lines) const {
    QFile file(lockPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray contents = lines.join('\n');
    ASSERT_EQ(file.write(contents), contents.size());
  }

  QTemporaryDir dir_;
};

TEST_F(ProfileLockTest, OneHolderAtATimeAndFreeAgainWhenReleased) {
  auto first = ProfileLock::acquire(folder(), kHeld);
  ASSERT_TRUE(first.ok()) << first.error()->format();

  const auto second = ProfileLock::acquire(folder(), kHeld);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(messageOf(second.error()), kHeld);
  EXPECT_NE(second.error()->format().find("is held by process " +
                                          std::to_string(QCoreApplication::applicationPid())),
            std::string::npos)
      << second.error()->format();

  first = common::Result<std::unique_ptr<ProfileLock>>(nullptr);
  EXPECT_FALSE(QFile::exists(lockPath()));
  EXPECT_TRUE(ProfileLock::acquire(folder(), kHeld).ok());
}

// What a station killed outright leaves: its lock file, naming a process that is gone. Its age does
// not matter either way: a live holder's old lock is not taken over.
TEST_F(ProfileLockTest, ALockOfAProcessThatIsGoneIsTakenOver) {
  QList<QByteArray> lines = ownLockLines();
  QProcess gone;
  gone.start(QStringLiteral("/bin/true"), {});
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 gonePid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  ASSERT_EQ(lines.front(), QByteArray::number(QCoreApplication::applicationPid()));
  lines.front() = QByteArray::number(gonePid);
  writeLock(lines);

  auto taken = ProfileLock::acquire(folder(), kHeld);
  ASSERT_TRUE(taken.ok()) << taken.error()->format();
  EXPECT_FALSE(ProfileLock::acquire(folder(), kHeld).ok());
}

TEST_F(ProfileLockTest, TheLockFileIsTheOwnersAlone) {
  const auto lock = ProfileLock::acquire(folder(), kHeld);
  ASSERT_TRUE(lock.ok()) << lock.error()->format();
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(lockPath()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

// A lock whose holder cannot be told from a live station blocks the profile: the error says how to
// clear it. One of an earlier boot of this host is stale whatever process now has its number.
TEST_F(ProfileLockTest, ALockNoStationMayHoldSaysHowToClearItAndOneOfAnEarlierBootIsTakenOver) {
  struct Case {
    const char* name;
    std::function<void(QList<QByteArray>&)> edit;
    bool takenOver;
  };
  const std::vector<Case> cases = {
      {"a live process of this program (a crashed station's number in use again)",
       [](QList<QByteArray>&) {}, false},
      {"another host", [](QList<QByteArray>& lines) { lines[2] = "elsewhere"; }, false},
      {"an earlier boot of this host",
       [](QList<QByteArray>& lines) { lines[4] = "00000000-0000-0000-0000-000000000000"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<QByteArray> lines = ownLockLines();
    ASSERT_GE(lines.size(), 5);
    c.edit(lines);
    writeLock(lines);

    auto lock = ProfileLock::acquire(folder(), kHeld);
    if (c.takenOver) {
      EXPECT_TRUE(lock.ok()) << lock.error()->format();
      continue;
    }
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(messageOf(lock.error()), kHeld);
    const std::string path = lockPath().toStdString();
    const std::string holder = "of host " + lines[2].toStdString();
    EXPECT_NE(lock.error()->format().find(holder + ". If no station runs on this profile"),
              std::string::npos)
        << lock.error()->format();
    EXPECT_NE(lock.error()->format().find("delete " + path + " and start again"), std::string::npos)
        << lock.error()->format();
    ASSERT_TRUE(QFile::remove(lockPath()));
  }
}

TEST_F(ProfileLockTest, ALockFileThatCannotBeMadeNamesTheReason) {
  ASSERT_TRUE(QDir().mkdir(lockPath()));
  const auto folderInTheWay = ProfileLock::acquire(folder(), kHeld);
  ASSERT_FALSE(folderInTheWay.ok());
  EXPECT_EQ(folderInTheWay.error()->internalMessage(),
            "Internal error. Cannot make the lock file " + lockPath().toStdString() +
                ": a folder of that name is in its place")
      << "not another station";
  ASSERT_TRUE(QDir().rmdir(lockPath()));

  // A file-size limit of nothing stands in for a full disk: the lock's file is made, its contents
  // are refused. The limit holds for every file of the process while this runs.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit full{0, limit.rlim_max};
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const auto diskFull = ProfileLock::acquire(folder(), kHeld);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_FALSE(diskFull.ok());
  EXPECT_EQ(diskFull.error()->internalMessage(), "Internal error. Cannot make the lock file " +
                                                     lockPath().toStdString() + ": " +
                                                     std::strerror(EFBIG));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList())
      << "nothing is left behind";
}

}  // namespace
}  // namespace lumvane
