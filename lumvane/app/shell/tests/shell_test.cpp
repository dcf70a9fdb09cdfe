/*
 * Tests the parts of the shell one by one, without a window or a QML engine. ShellTest points the
 * process-wide logger at a file in a fresh temporary folder and owns a fake scheduler: a test
 * acts, advances the time by hand, and then reads the model or the log file back. ShutdownTest
 * builds on it with a disposal that can be made to hang. The cases for routes, list model and log
 * path need neither log nor clock and do without that fixture.
 */
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/app/shell/error_hooks.h"
#include "lumvane/app/shell/keyed_list_model.h"
#include "lumvane/app/shell/lifecycle_log.h"
#include "lumvane/app/shell/log_file_path.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/shell/route_table.h"
#include "lumvane/app/shell/shutdown_sequence.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Counts the lines of `log` that contain `text`.
int linesWith(const std::string& log, const std::string& text) {
  int count = 0;
  // Every occurrence adds one, so passing "\n" gives the number of lines: "a\nb\n" gives 2.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The logger is shared by the whole process, so a log that is still open is closed before this
    // test's file is set.
    common::shutdownLogger();
    common::initLogger(logPath());
  }
  // Runs before the members are destroyed, so the file is closed by the time its folder is
  // removed.
  void TearDown() override { common::shutdownLogger(); }

  [[nodiscard]] std::string logPath() const { return dir_.filePath("app.log").toStdString(); }
  [[nodiscard]] std::string log() const { return common::readWholeFile(logPath()); }

  // Declared in the base fixture, so it outlives the members of derived fixtures and the locals of
  // a test, whose timers and tasks depend on it.
  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
};

TEST(RouteTable, ReadsDeveloperModeAndSendsUnknownNamesToTheFlightScreen) {
  struct Case {
    const char* route;
    bool developerMode;
    const char* screen;
  };
  // Three groups: four routes that open without developer mode, five that need it and otherwise
  // lead to the settings, and names that match nothing. The last group shows that matching is
  // exact: "/Settings" with a capital and the empty name both give the flight screen.
  const std::vector<Case> cases = {
      {"/settings", false, "SettingsScreen"},
      {"/parameters", false, "ParameterSettingsDialog"},
      {"/controls", false, "ControlsMappingScreen"},
      {"/flight-rules", false, "GotoConfigEditorScreen"},
      {"/calibration", true, "CalibrationWidget"},
      {"/config", true, "ConfigEditorScreen"},
      {"/registration", true, "RegistrationWidget"},
      {"/ulg", true, "UlgScreen"},
      {"/logs", true, "LogsViewerScreen"},
      {"/calibration", false, "SettingsScreen"},
      {"/config", false, "SettingsScreen"},
      {"/registration", false, "SettingsScreen"},
      {"/ulg", false, "SettingsScreen"},
      {"/logs", false, "SettingsScreen"},
      {"/", true, "DroneScreen"},
      {"/nowhere", false, "DroneScreen"},
      {"/Settings", true, "DroneScreen"},
      {"", true, "DroneScreen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routeScreen(QString::fromUtf8(c.route), c.developerMode), QString::fromUtf8(c.screen))
        << c.route << " developer mode " << c.developerMode;
  }
}

TEST_F(ShellTest, EveryLifecycleChangeLogsOneLine) {
  struct Step {
    Qt::ApplicationState application;
    QWindow::Visibility visibility;
    const char* line;  // null: no change, no line
  };
  // The rows build on each other, as one LifecycleLog sees them all in turn. A minimised window
  // counts as hidden whatever the application state: becoming active while minimised logs nothing,
  // and "resumed" comes with the windowed state after it.
  const std::vector<Step> steps = {
      {Qt::ApplicationInactive, QWindow::FullScreen, nullptr},  // the starting state
      {Qt::ApplicationActive, QWindow::FullScreen, "Application resumed"},
      {Qt::ApplicationActive, QWindow::Windowed, nullptr},
      {Qt::ApplicationInactive, QWindow::Windowed, "Application inactive"},
      {Qt::ApplicationInactive, QWindow::Minimized, "Application hidden"},
      {Qt::ApplicationActive, QWindow::Minimized, nullptr},
      {Qt::ApplicationActive, QWindow::Windowed, "Application resumed"},
      {Qt::ApplicationSuspended, QWindow::Windowed, "Application paused"},
      {Qt::ApplicationHidden, QWindow::Windowed, "Application hidden"},
  };
  LifecycleLog lifecycle;
  // readNewText() moves this on past what it has read, so `added` holds the lines of one step and
  // no earlier ones.
  std::size_t offset = 0;
  for (const Step& step : steps) {
    lifecycle.update(step.application, step.visibility);
    const std::string added = common::readNewText(logPath(), offset);
    if (step.line == nullptr) {
      EXPECT_EQ(added, "") << step.application << " " << step.visibility;
    } else {
      EXPECT_EQ(linesWith(added, "\n"), 1) << added;
      EXPECT_THAT(added, HasSubstr(std::string("[INFO] [app] ") + step.line));
    }
  }
}

TEST_F(ShellTest, ANewNoticeReplacesTheShownOneAfterItsExitAndEachStaysFourSeconds) {
  common::ProviderContainer container;
  NoticeModel notices(container);
  reportUserErrorStr("Failed to arm drone");
  scheduler_.runUntilIdle();
  EXPECT_TRUE(notices.shown());
  EXPECT_TRUE(notices.error());
  EXPECT_EQ(notices.message(), "Failed to arm drone");

  scheduler_.advance(100ms);
  // Both reports come while a notice is on screen. One can wait, and the later takes the place of
  // the earlier, so "first" is not shown.
  reportUserStr("first");
  reportUserStr("Photo saved");
  scheduler_.runUntilIdle();
  EXPECT_FALSE(notices.shown()) << "the notice on screen leaves first";
  // The old text stays while the notice leaves, so that it does not change before the operator's
  // eyes.
  EXPECT_EQ(notices.message(), "Failed to arm drone");

  scheduler_.advance(NoticeModel::kExitDuration);
  EXPECT_TRUE(notices.shown());
  EXPECT_FALSE(notices.error());
  EXPECT_EQ(notices.message(), "Photo saved") << "a waiting notice is dropped";

  // Tests the limit from both sides: still shown 1 ms before the duration is over, gone when it is
  // reached. The time counts from the moment this notice appeared, not from its report.
  scheduler_.advance(NoticeModel::kShowDuration - 1ms);
  EXPECT_TRUE(notices.shown());
  scheduler_.advance(1ms);
  EXPECT_FALSE(notices.shown());

  // An equal report is a notice of its own.
  reportUserStr("Photo saved");
  // The report above came as the old notice began to leave, so it has to wait for the exit to end.
  // Being shown again proves that equal texts are not merged.
  scheduler_.advance(NoticeModel::kExitDuration);
  EXPECT_TRUE(notices.shown());
}

TEST_F(ShellTest, NoticesPublishedWithoutTheLayerAreOnlyLogged) {
  common::ProviderContainer container;
  auto notices = std::make_unique<NoticeModel>(container);
  // Destroying the model takes its listener away. The next report then has no receiver, and a
  // model made afterwards must not be given it.
  notices.reset();
  reportUserErrorStr("Lost link");
  scheduler_.runUntilIdle();
  NoticeModel later(container);
  scheduler_.runUntilIdle();
  EXPECT_FALSE(later.shown());
  EXPECT_THAT(log(), HasSubstr("[SEVERE] [app] Lost link"));
}

class ShutdownTest : public ShellTest {
 protected:
  // The callbacks use members declared further down, so they must not be called before the fixture
  // is complete; the tests start them through request().
  ShutdownSequence sequence_{[this] { return dispose(); },
                             [this](AppExit exit) {
                               // A probe: were the log still open at the answer, this line would
                               // land in the file, and the test looks for its absence.
                               common::logInfo(common::lcUi(), "process may exit");
                               answers_.push_back(exit);
                             }};

  // Takes 1 s, or, with `hang_` set, waits after that second until a test completes `never_`.
  common::Task<void> dispose() {
    common::logInfo(common::lcUi(), "services released");
    co_await common::sleep(1s);
    if (hang_) {
      const bool released = co_await never_;
      static_cast<void>(released);
    }
    common::logInfo(common::lcStorage(), "database closed");
  }

  bool hang_ = false;
  common::Completer<bool> never_;
  std::vector<AppExit> answers_;
};

TEST_F(ShutdownTest, LogsFirstDisposesClosesTheLogThenAnswersOnce) {
  sequence_.request();
  // Halfway through the 1 s disposal, so the second request meets a shutdown in progress.
  scheduler_.advance(500ms);
  sequence_.request();
  EXPECT_TRUE(answers_.empty()) << "the answer waits for the services";
  // Reaches 1.5 s in all, past the end of the disposal and well short of the 10 s watchdog.
  scheduler_.advance(1s);
  ASSERT_EQ(answers_.size(), 1U);
  EXPECT_EQ(answers_[0].exitCode, 0);
  EXPECT_FALSE(answers_[0].immediate);

  const std::string text = log();
  const auto initiated = text.find("Shutdown sequence initiated...");
  const auto released = text.find("services released");
  const auto closed = text.find("database closed");
  ASSERT_NE(initiated, std::string::npos);
  EXPECT_LT(initiated, released);
  EXPECT_LT(released, closed);
  EXPECT_EQ(linesWith(text, "Shutdown sequence initiated..."), 1) << "a second close is ignored";
  EXPECT_THAT(text, Not(HasSubstr("process may exit"))) << "the log closes before the answer";
  EXPECT_FALSE(common::getCurrentLogFilePath().has_value());

  // A request after the answer is ignored as well, and 20 s cover the watchdog's 10 s, so a timer
  // left running would show up as a second answer.
  sequence_.request();
  scheduler_.advance(20s);
  EXPECT_EQ(answers_.size(), 1U);
}

TEST_F(ShutdownTest, AHangingDisposalEndsThroughTheWatchdog) {
  hang_ = true;
  sequence_.request();
  // 9.999 s: the watchdog must not fire early. The next millisecond reaches its limit.
  scheduler_.advance(ShutdownSequence::kWatchdog - 1ms);
  EXPECT_TRUE(answers_.empty());
  scheduler_.advance(1ms);
  ASSERT_EQ(answers_.size(), 1U);
  EXPECT_EQ(answers_[0].exitCode, 1);
  EXPECT_TRUE(answers_[0].immediate);
  EXPECT_THAT(log(), HasSubstr("[SEVERE] [app] Shutdown did not finish within 10 s"));

  // The disposal's wait ends after the watchdog has answered; this must not bring a second answer.
  never_.complete(true);
  scheduler_.advance(1s);
  EXPECT_EQ(answers_.size(), 1U);
}

// The name begins with "qt.", as the names of Qt's own categories do.
Q_LOGGING_CATEGORY(dictionaryCategory, "qt.test.dictionary")

common::Task<void> failLater() {
  // Suspends first, so the exception is thrown while the scheduler runs the task and not inside
  // spawn().
  co_await common::sleep(1s);
  throw std::runtime_error("stale drone manager");
}

TEST_F(ShellTest, EachHookLogsOnceARateLimitedLineAndTheApplicationGoesOn) {
  // The hooks are in force while this object lives, so it is made before the first warning and the
  // first task.
  const ErrorHooks hooks;
  common::TaskScope scope;
  scope.spawn(failLater());
  qWarning("QML Text: binding loop detected");
  // Repeated at once, so it is held back and merely counted.
  qWarning("QML Text: binding loop detected");
  scheduler_.advance(1s);
  int ticks = 0;
  const common::Timer timer = common::Scheduler::current().every(100ms, [&ticks] { ++ticks; });
  scheduler_.advance(1s);
  // 1 s at 100 ms a tick gives 10: the scheduler still serves its timers after a task has thrown.
  EXPECT_EQ(ticks, 10) << "the loop goes on after the exception";
  // Two seconds after the first by the fake clock, so it is logged again and mentions the one held
  // back. Three equal warnings thus make two lines.
  qWarning("QML Text: binding loop detected");

  const std::string text = log();
  EXPECT_EQ(linesWith(text, "[SEVERE] [app] Unhandled platform error. stale drone manager"), 1)
      << text;
  EXPECT_EQ(linesWith(text, "Unhandled Qt error"), 2) << text;
  EXPECT_THAT(text, HasSubstr("Unhandled Qt error. QML Text: binding loop detected"));
  EXPECT_THAT(text, HasSubstr("Unhandled Qt error (1 similar lines suppressed). QML Text"));
  qDebug("only a debug line");
  // Three equal warnings with no time between them give one line.
  for (int i = 0; i < 3; ++i) {
    qCWarning(dictionaryCategory, "dictionary missing");
  }
  EXPECT_THAT(log(), Not(HasSubstr("only a debug line")));
  EXPECT_EQ(linesWith(log(), "Unhandled Qt error. qt.test.dictionary: dictionary missing"), 1)
      << "Qt's own categories reach the log too, rate limited";
}

TEST_F(ShellTest, AnExceptionEscapingATaskWithoutHookEndsTheProcess) {
  // In this style the child process runs the test from its start instead of going on from a fork,
  // which is the more reliable way when the program has threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        common::TaskScope scope;
        scope.spawn(failLater());
        scheduler_.advance(1s);
      },
      "");
}

// Rows as "key=value" texts, for short expectations.
std::vector<std::string> rowsOf(const KeyedListModel& model) {
  std::vector<std::string> rows;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    // Roles follow the order of the names given to the model: the first, "key", is Qt::UserRole
    // and the second, "value", is the one after it.
    rows.push_back((model.data(index, Qt::UserRole).toString() + "=" +
                    model.data(index, Qt::UserRole + 1).toString())
                       .toStdString());
  }
  return rows;
}

std::vector<KeyedListModel::Row> rowsFrom(const std::vector<std::pair<QString, int>>& items) {
  std::vector<KeyedListModel::Row> rows;
  for (const auto& [key, value] : items) {
    rows.push_back({key, value});
  }
  return rows;
}

TEST(KeyedListModel, DiffsByKeySoKeptRowsKeepTheirIdentity) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, int>> next;
    std::vector<std::string> rows;
    int changedRows;
  };
  // `changedRows` counts dataChanged signals, which stand for new values in kept rows. Moving,
  // adding or removing a row is not a change: reversing gives 0, and "moved and changed" gives 1
  // for b, which went from 2 to 7.
  const std::vector<Case> cases = {
      {"same rows", {{"a", 1}, {"b", 2}, {"c", 3}}, {"a=1", "b=2", "c=3"}, 0},
      {"one value", {{"a", 1}, {"b", 5}, {"c", 3}}, {"a=1", "b=5", "c=3"}, 1},
      {"reversed", {{"c", 3}, {"b", 2}, {"a", 1}}, {"c=3", "b=2", "a=1"}, 0},
      {"removed and added", {{"d", 4}, {"b", 2}}, {"d=4", "b=2"}, 0},
      {"moved and changed", {{"b", 7}, {"a", 1}, {"c", 3}}, {"b=7", "a=1", "c=3"}, 1},
      {"emptied", {}, {}, 0},
  };
  for (const Case& c : cases) {
    KeyedListModel model({"key", "value"});
    // Watches the model's signals during each update and aborts the program if they do not fit the
    // rows.
    const QAbstractItemModelTester tester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rowsFrom({{"a", 1}, {"b", 2}, {"c", 3}}));
    // A persistent index follows its row through moves and turns invalid when the row is removed,
    // so it shows whether b was kept or replaced by an equal row.
    const QPersistentModelIndex b = model.index(1);
    // Connected after the first setRows(), so the signals of the initial filling are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setRows(rowsFrom(c.next));
    EXPECT_EQ(rowsOf(model), c.rows) << c.name;
    EXPECT_EQ(changed.count(), c.changedRows) << c.name;
    // A reset would give the right rows too, but views would then drop their delegates and
    // persistent indexes.
    EXPECT_EQ(reset.count(), 0) << c.name;
    const bool keepsB = std::any_of(c.next.begin(), c.next.end(),
                                    [](const auto& item) { return item.first == "b"; });
    if (keepsB) {
      EXPECT_EQ(model.data(b, Qt::UserRole).toString(), "b") << c.name << ": the row followed";
    } else {
      EXPECT_FALSE(b.isValid()) << c.name;
    }
  }
}

class LogFilePathTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Both names become folders of the data path, which is why the tests expect "korvesta/lumvane"
    // in it.
    QCoreApplication::setOrganizationName("korvesta");
    QCoreApplication::setApplicationName("lumvane");
    // On Linux Qt takes the user's data folder from this variable, so the tests write inside the
    // temporary folder and not in the real one.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root() + "/data"));
  }
  // Removed so that later tests do not resolve paths in a folder that is gone.
  void TearDown() override { qunsetenv("XDG_DATA_HOME"); }
  [[nodiscard]] std::string root() const { return dir_.path().toStdString(); }

  QTemporaryDir dir_;
};

TEST_F(LogFilePathTest, AFirstStartMakesTheFoldersAndALaterOneReusesThem) {
  const std::string expected = root() + "/data/korvesta/lumvane/logs/app.log";
  const auto first = resolveLogFilePath();
  ASSERT_TRUE(first.ok()) << first.error()->format();
  EXPECT_EQ(first.value(), expected);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(root() + "/data/korvesta/lumvane/logs")).isDir());
  // By now the folders exist, which must count as success and not as a failure to make them.
  const auto again = resolveLogFilePath();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), expected);
}

TEST_F(LogFilePathTest, ALogsFolderThatCannotBeMadeIsAnErrorWithoutPath) {
  // The parent is made first, so that the last folder is the one step left to fail.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root() + "/data/korvesta/lumvane")));
  // A plain file with the folder's name makes creating the folder fail whatever rights the user
  // has; taking away write permission would not stop root.
  std::ofstream(root() + "/data/korvesta/lumvane/logs") << "a file in the way";
  const auto result = resolveLogFilePath();
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error()->format(), HasSubstr("logs"));
}

}  // namespace
}  // namespace lumvane
