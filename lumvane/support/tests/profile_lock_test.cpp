#include "lumvane/support/profile_lock.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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
  QByteArray contents;
  {
    auto live = ProfileLock::acquire(folder(), kHeld);
    ASSERT_TRUE(live.ok());
    QFile file(lockPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    contents = file.readAll();
  }
  QProcess gone;
  gone.start(QStringLiteral("/bin/true"), {});
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 gonePid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid());
  ASSERT_TRUE(contents.startsWith(ownPid + '\n'));
  contents.replace(0, ownPid.size(), QByteArray::number(gonePid));
  {
    QFile file(lockPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
  }

  auto taken = ProfileLock::acquire(folder(), kHeld);
  ASSERT_TRUE(taken.ok()) << taken.error()->format();
  EXPECT_FALSE(ProfileLock::acquire(folder(), kHeld).ok());
}

}  // namespace
}  // namespace lumvane
