/*
 * Runs log exports inside a temporary home folder and checks the states, files, notices and log
 * text they leave. The fixture redirects the environment and the logger, which are process-wide,
 * and TearDown undoes both. Two subscriptions collect notices and state kinds, while each export
 * is driven to its end on the fake scheduler.
 */
#include "lumvane/app/providers/log_export_notifier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ExportState = LogExportNotifier::ExportState;

// Two levels are tested: the state must hold data, and the path inside it must be absent. A
// finished export also holds data, but with a path. Testing hasData() first keeps the dereference
// valid.
bool isIdle(const ExportState& state) { return state.hasData() && !state.dataOnly()->has_value(); }

// The real flight-log service of the provider, exporting into the downloads folder of a home
// folder the test makes.
class LogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    // Read before the overwrite below, so that TearDown has the earlier values to put back.
    home_ = qgetenv("HOME");
    configHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
    downloads_ = dir_.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads_));
    settings_.appConfig = AppConfig::defaults().copyWith({.logBufferSizeMb = 1});
    provideStationServices(container_, services_);
    noticesSub_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices_.push_back(report.message); });
    // Records changes only: the idle state present now is not added, so the first export
    // contributes loading, then data.
    states_ = container_.listen(
        logExportStateProvider,
        [this](const auto&, const ExportState& next) { kinds_.push_back(next.kind()); });
  }
  void TearDown() override {
    // The listener goes before the container it listens to. The logger is shut down last, while
    // the temporary folder holding its file still exists.
    states_.close();
    container_.dispose();
    qputenv("HOME", home_);
    qputenv("XDG_CONFIG_HOME", configHome_);
    common::shutdownLogger();
  }

  ExportState exportOnce() {
    auto task = container_.notifier(logExportStateProvider).exportLog();
    EXPECT_TRUE(scheduler_.runUntil([&] { return task.done(); }));
    // Drains what the finished task left queued, so the state and notices are settled when the
    // tests look at them.
    scheduler_.runUntilIdle();
    return container_.read(logExportStateProvider);
  }

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  QByteArray home_;
  QByteArray configHome_;
  QString downloads_;
  testing_support::InstalledSettings settings_;
  StationServices services_;
  std::vector<std::string> notices_;
  common::Subscription noticesSub_;
  std::vector<common::AsyncKind> kinds_;
  // Members are destroyed in reverse order, so the container goes before the services and settings
  // declared above it.
  common::ProviderContainer container_;
  common::Subscription states_;
};

TEST_F(LogExportTest, EachExportLeavesItsFileAndResetGoesBackToIdle) {
  EXPECT_TRUE(isIdle(container_.read(logExportStateProvider)));
  // The second round starts from the first one's data state, showing that no reset is needed
  // between exports.
  for (int round = 0; round < 2; ++round) {
    const ExportState done = exportOnce();
    ASSERT_TRUE(done.hasData()) << round;
    const std::optional<std::string> path = *done.dataOnly();
    ASSERT_TRUE(path.has_value()) << round;
    EXPECT_THAT(*path, StartsWith(downloads_.toStdString() + "/rc_log_"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(*path))) << *path;
  }
  using K = common::AsyncKind;
  EXPECT_THAT(kinds_, ElementsAre(K::loading, K::data, K::loading, K::data));
  EXPECT_THAT(notices_, IsEmpty());

  const ExportState idle = container_.notifier(logExportStateProvider).reset();
  EXPECT_TRUE(isIdle(idle));
  EXPECT_TRUE(isIdle(container_.read(logExportStateProvider)));
}

TEST_F(LogExportTest, AFolderThatCannotBeWrittenGivesTheErrorState) {
  // No one, not even root, can make a file in /proc.
  ASSERT_TRUE(QDir(downloads_).removeRecursively());
  // The link takes the name of the folder just removed, so the export finds a Downloads folder but
  // cannot create a file in it.
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), downloads_));

  const ExportState failed = exportOnce();
  ASSERT_TRUE(failed.hasError());
  EXPECT_THAT(failed.error()->format(), HasSubstr("Failed to open"));
  EXPECT_FALSE(failed.error()->stackTraceString().empty());
  // The operator gets only the short text; the cause is in the error state and the log file.
  EXPECT_THAT(notices_, ElementsAre("Log export failed"));
  EXPECT_THAT(common::readWholeFile(logFile_), HasSubstr("Failed to open"));

  // A new export may start from the error state.
  ASSERT_TRUE(QFile::remove(downloads_));
  // Removing the link left its target alone and freed the name for a real folder.
  ASSERT_TRUE(QDir().mkpath(downloads_));
  EXPECT_TRUE(exportOnce().hasData());
  // Notices accumulate through the test, so a single entry means the second export added none.
  EXPECT_THAT(notices_, ElementsAre("Log export failed"));
}

}  // namespace
}  // namespace lumvane
