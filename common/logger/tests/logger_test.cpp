/*
 * Drives the logger through its public functions and compares what lands on standard output, on
 * standard error or in a file. The logger is one object for the whole process, so the fixture
 * stops it around each case; otherwise its sink and start state would leak into the next. Further
 * cases set Qt's logging rules inside the process or through the environment of a helper program,
 * and count how often an error's text is built. The last one checks the escaping of control
 * characters and needs no logger.
 */
#include "common/logger/logger.h"
#include "common/testing/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QLoggingCategory>
#include <QProcess>

#include <csignal>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace common {
namespace {

namespace fs = std::filesystem;

// Takes a fraction of three or six digits, ".123" or ".123456", with no zone after it.
const std::string kStamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )";

std::string readFile(const fs::path& path) { return common::readWholeFile(path.string()); }

// Each case starts and ends with a stopped logger; output is captured around the calls.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { shutdownLogger(); }
  void TearDown() override { shutdownLogger(); }

  // Lines written to standard output by `body` with the logger on the console.
  template <typename Body>
  static std::string console(Body body) {
    // A start is ignored while the logger runs, so a test that calls this twice has to shut the
    // logger down in between.
    initLogger("");
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(LoggerTest, LineFormat) {
  // The second argument is the stack text, which the error's format puts on a line of its own
  // after the message.
  const auto internalError = std::make_shared<const InternalError>("disk full", "frame 1");
  // Wraps the internal error, whose text and frame then appear in this one's format as well.
  const auto userError = UserError::create("Could not save", internalError);
  struct Case {
    const char* name;
    // Kept as a callable so that it runs after console() has started the logger and the capture.
    std::function<void()> log;
    std::string pattern;
  };
  const Case cases[] = {
      {"plain info", [] { logInfo(lcUi(), "hello"); }, kStamp + R"(\[INFO\] \[app\] hello\n)"},
      {"error text appended", [&] { logError(lcUi(), "Save failed", internalError); },
       kStamp + R"(\[SEVERE\] \[app\] Save failed\. Internal error\. disk full\nframe 1\n)"},
      {"message already holds the error text",
       [&] { logError(lcUi(), "Failed: Internal error. disk full\nframe 1", internalError); },
       kStamp + R"(\[SEVERE\] \[app\] Failed: Internal error\. disk full\nframe 1\n)"},
      {"warning", [&] { logWarning(lcUi(), "Refused", internalError); },
       kStamp + R"(\[WARNING\] \[app\] Refused\. Internal error\. disk full\nframe 1\n)"},
      {"empty error text adds nothing", [] { logError(lcUi(), "Oops", std::string_view()); },
       kStamp + R"(\[SEVERE\] \[app\] Oops\n)"},
      {"internal error's stack comes from its format, not the passed one",
       [&] { logError(lcUi(), "Save failed", internalError, "passed stack"); },
       kStamp + R"(\[SEVERE\] \[app\] Save failed\. Internal error\. disk full\nframe 1\n)"},
      {"passed stack follows other errors on a new line",
       [] { logError(lcUi(), "Crash", std::runtime_error("bad access"), "at main"); },
       kStamp + R"(\[SEVERE\] \[app\] Crash\. bad access\nat main\n)"},
      {"user error: format as suffix, only a passed stack",
       [&] { logError(lcUi(), "Notice", userError); },
       kStamp +
           R"(\[SEVERE\] \[app\] Notice\. Could not save\nInternal error\. disk full\nframe 1\n)"},
      {"error value by level", [&] { logQxError(lcUi(), userError); },
       kStamp + R"(\[SEVERE\] \[app\] Could not save\nInternal error\. disk full\nframe 1\n)"},
      {"other loggers keep their name",
       [] { logRecord(lcUi(), "qt", LogLevel::info, "window shown"); },
       kStamp + R"(\[INFO\] \[qt\] window shown\n)"},
  };
  for (const auto& c : cases) {
    const std::string out = console(c.log);
    // regex_match needs the whole output to fit, so an extra line or a doubled error text fails
    // the case.
    EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << c.name << ": " << out;
    // Lets the next round's initLogger start the logger afresh instead of being ignored with a
    // notice.
    shutdownLogger();
  }
}

TEST_F(LoggerTest, LevelFiltering) {
  const std::string out = console([] {
    logDebug(lcUi(), "hidden");
    // The start set info (800), which dropped the debug line above; from here 500 is enough.
    setLoggerLevel(LogLevel::fine);
    logDebug(lcUi(), "shown");
    // At 900 the info line (800) falls and the warning passes, since an equal level counts.
    setLoggerLevel(LogLevel::warning);
    logInfo(lcUi(), "hidden too");
    logWarning(lcUi(), "warned");
    setLoggerLevel(LogLevel::severe);
    logWarning(lcUi(), "hidden as well");
    logError(lcUi(), "kept");
  });
  // One search covers the three dropped messages, as each contains "hidden".
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_NE(out.find("[FINE] [app] shown"), std::string::npos) << out;
  EXPECT_NE(out.find("[WARNING] [app] warned"), std::string::npos) << out;
  EXPECT_NE(out.find("[SEVERE] [app] kept"), std::string::npos) << out;
}

TEST_F(LoggerTest, StartResetsAnEarlierLevelToInfo) {
  // Set while the logger is stopped; the start inside console() stores info over it.
  setLoggerLevel(LogLevel::fine);
  const std::string out = console([] { logDebug(lcUi(), "debug line"); });
  EXPECT_EQ(out, "");
}

TEST_F(LoggerTest, FileSinkAppendsWithPrivateMode) {
  const fs::path dir = fs::path(testing::TempDir()) / "logger_file_sink";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "app.log";
  {
    std::ofstream(file) << "earlier line\n";
    // The file has to be gone before the logger starts, because open() gives the mode 0600 only to
    // a file that it creates.
    fs::remove(file);
  }

  initLogger(file.string());
  EXPECT_EQ(getCurrentLogFilePath(), file.string());
  logInfo(lcUi(), "first");
  logError(lcUi(), "second");
  shutdownLogger();
  EXPECT_EQ(getCurrentLogFilePath(), std::nullopt);

  // A second start on the same path: the first two lines survive only if the file is appended to,
  // not truncated.
  initLogger(file.string());
  logInfo(lcUi(), "third");
  shutdownLogger();

  const std::string content = readFile(file);
  EXPECT_TRUE(std::regex_match(content, std::regex(kStamp + R"(\[INFO\] \[app\] first\n)" + kStamp +
                                                   R"(\[SEVERE\] \[app\] second\n)" + kStamp +
                                                   R"(\[INFO\] \[app\] third\n)")))
      << content;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file-type bits. 0600 has no group or other bits that a usual umask could
  // clear, so the value is exact.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A file-size limit stands in for a full disk: a write stops part-way, then fails. The limit holds
// for every file of the process, so the log starts long enough for the captured output to fit.
TEST_F(LoggerTest, AFailedWriteLeavesNoCutLineAndTheFileResumesWhenThereIsRoom) {
  const fs::path dir = fs::path(testing::TempDir()) / "logger_full_disk";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "app.log";
  const std::string earlier = std::string(65536, 'x') + "\n";
  std::ofstream(file) << earlier;
  initLogger(file.string());
  logInfo(lcUi(), "before");
  // Measured after the first line is in, so that the limit below leaves an exact number of free
  // bytes.
  const auto roomy = fs::file_size(file);

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Room for ten more bytes: the next line gets its first ten in, the following write fails, and
  // the logger cuts the ten off again. The hard limit is unchanged, which allows the soft one to
  // be raised back later.
  const rlimit full{static_cast<rlim_t>(roomy + 10), limit.rlim_max};
  // SIGXFSZ ends the process by default; with the signal ignored, write() returns the error EFBIG
  // instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  logInfo(lcUi(), "a line longer than the ten bytes left");
  // The logger opens the file again for this line and fails again, this time without a notice.
  logInfo(lcUi(), "another one that does not fit");
  // Read while the limit still holds, to show that the cut-off happens at the failure and not at
  // the later recovery.
  const std::string fileWhileFull = readFile(file);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, previousHandler);
  // There is room again: the file is reopened, takes this line, and the recovery notice follows.
  logInfo(lcUi(), "after");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  shutdownLogger();

  ASSERT_TRUE(fileWhileFull.starts_with(earlier));
  EXPECT_TRUE(std::regex_match(fileWhileFull.substr(earlier.size()),
                               std::regex(kStamp + R"(\[INFO\] \[app\] before\n)")))
      << fileWhileFull.substr(earlier.size());
  const std::string content = readFile(file).substr(earlier.size());
  // The two lines that did not fit are not added to the file later; they exist on the console
  // alone.
  EXPECT_TRUE(std::regex_match(content, std::regex(kStamp + R"(\[INFO\] \[app\] before\n)" +
                                                   kStamp + R"(\[INFO\] \[app\] after\n)")))
      << content;
  EXPECT_NE(out.find("a line longer than the ten bytes left\n"), std::string::npos) << out;
  EXPECT_NE(out.find("another one that does not fit\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("after"), std::string::npos) << out;
  // Exact equality shows one notice for two failed lines, and that the reason printed is that of
  // the write, not of the truncation after it.
  EXPECT_EQ(err,
            "[LOGGER] writing the log file failed (File too large); using the console until it "
            "works again.\n[LOGGER] writing the log file works again.\n");
}

TEST_F(LoggerTest, ConsoleFallbackBeforeStartIsFinal) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // This call starts the logger on the console, so the initLogger below is ignored and its file is
  // not created.
  logInfo(lcUi(), "early");
  initLogger((fs::path(testing::TempDir()) / "never_opened.log").string());
  logInfo(lcUi(), "later");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err,
            "[LOGGER] initLogger() was not called, using console fallback.\n"
            "[LOGGER] initialize() called more than once; ignoring.\n");
  EXPECT_NE(out.find("[INFO] [app] early"), std::string::npos);
  EXPECT_NE(out.find("[INFO] [app] later"), std::string::npos);
  EXPECT_EQ(getCurrentLogFilePath(), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::path(testing::TempDir()) / "never_opened.log"));
}

TEST_F(LoggerTest, AfterShutdownTheFirstCallFallsBackOnceAtInfo) {
  initLogger("");
  setLoggerLevel(LogLevel::fine);
  shutdownLogger();

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Shutdown left the level at fine, but the fallback start sets info before the level is tested,
  // so this line is dropped.
  logDebug(lcUi(), "dropped");
  logInfo(lcUi(), "shown");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Two calls but one notice: the second finds the logger started.
  EXPECT_EQ(err, "[LOGGER] initLogger() was not called, using console fallback.\n");
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("[INFO] [app] shown"), std::string::npos);
}

TEST_F(LoggerTest, UnopenableFileSaysSoAndUsesTheConsole) {
  // O_CREAT makes a file but no folder, so open() fails when the parent is missing.
  const fs::path missing = fs::path(testing::TempDir()) / "no_such_folder" / "app.log";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  initLogger(missing.string());
  logError(lcUi(), "still written");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Compares the fixed part only, since the reason in brackets is the system's own wording.
  EXPECT_NE(err.find("[LOGGER] cannot open the log file"), std::string::npos) << err;
  EXPECT_NE(out.find("[SEVERE] [app] still written"), std::string::npos);
  // A path whose file could not be opened is not reported as the current one.
  EXPECT_EQ(getCurrentLogFilePath(), std::nullopt);
}

// An error of debug level whose text would be expensive: it counts the texts built of it.
struct CountingError : QxError {
  // The debug level makes logQxError write it as FINE, which the default threshold drops.
  CountingError() : QxError(QxLogLevel::debug) {}
  // Mutable because userMessage(), where it is raised, is const.
  mutable int formats = 0;
  std::string userMessage() const override {
    ++formats;
    return "counted";
  }
  std::string internalMessage() const override { return {}; }
  std::string stackTraceString() const override { return {}; }
};

TEST_F(LoggerTest, RecordsBelowTheThresholdBuildNoText) {
  // An error whose text would be expensive is never formatted when its record is dropped.
  const auto error = std::make_shared<const CountingError>();
  // Covers both ways to save the work: logDebug carries the error along and asks for its text only
  // after the level test, while logQxError asks isLoggable before it formats.
  const std::string out = console([&] {
    logDebug(lcUi(), "quiet", error);
    logQxError(lcUi(), error);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(error->formats, 0);
}

struct Area {
  // The accessor rather than the category itself, so that building kAreas at program start does
  // not yet touch any category object.
  const QLoggingCategory& (*category)();
  std::string name;
};

const std::array<Area, 8> kAreas = {{{lcLink, "lumvane.link"},
                                     {lcVideo, "lumvane.video"},
                                     {lcRegistration, "lumvane.registration"},
                                     {lcControl, "lumvane.control"},
                                     {lcMap, "lumvane.map"},
                                     {lcStorage, "lumvane.storage"},
                                     {lcFlight, "lumvane.flight"},
                                     {lcUi, "lumvane.ui"}}};

class LoggingRulesTest : public LoggerTest {
 protected:
  void TearDown() override {
    // Rules hold for the whole process; an empty set takes back those of the case, so that later
    // cases do not inherit them.
    QLoggingCategory::setFilterRules({});
    LoggerTest::TearDown();
  }

  // A line of every level on every area, each naming its area.
  static std::string logEveryArea() {
    return console([] {
      for (const Area& area : kAreas) {
        logDebug(area.category(), area.name + " debug");
        logInfo(area.category(), area.name + " info");
        logWarning(area.category(), area.name + " warning");
        logError(area.category(), area.name + " error");
      }
    });
  }

  // Searches from the level to the line feed, so a message that merely begins with `text` does not
  // count.
  static bool holds(const std::string& out, std::string_view level, const std::string& text) {
    return out.find("[" + std::string(level) + "] [app] " + text + "\n") != std::string::npos;
  }
};

TEST_F(LoggingRulesTest, ARuleTurnsOnTheDebugLinesOfItsAreaAlone) {
  for (const Area& on : kAreas) {
    // Replaces the rule of the round before, so one area at a time has its debug on.
    QLoggingCategory::setFilterRules(QString::fromStdString(on.name + ".debug=true"));
    // A new error for each round, so its counter starts at zero.
    const auto error = std::make_shared<const CountingError>();
    const std::string out = console([&] {
      for (const Area& area : kAreas) {
        logDebug(area.category(), area.name + " debug");
        logInfo(area.category(), area.name + " info");
        logQxError(area.category(), error);
      }
    });
    // Stopping changes neither the threshold nor the rules, so isLoggable below answers as it did
    // during the logging.
    shutdownLogger();
    for (const Area& area : kAreas) {
      // Compares addresses within kAreas: true for the one area whose rule is set, and false for
      // the other seven.
      EXPECT_EQ(isLoggable(area.category(), LogLevel::fine), &area == &on) << area.name;
      EXPECT_EQ(holds(out, "FINE", area.name + " debug"), &area == &on) << on.name << ": " << out;
      EXPECT_TRUE(holds(out, "INFO", area.name + " info")) << out;
    }
    EXPECT_TRUE(holds(out, "FINE", "counted")) << out;
    // The same error is logged on eight areas, but its text is built for the one that writes it.
    EXPECT_EQ(error->formats, 1) << on.name << ": a dropped record's text was built";
    // Eight info lines, plus the debug line and the error of the one area: 8 + 2 = 10.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + std::ssize(kAreas)) << out;
  }
}

// The switch keeps every area's debug lines, and rules do not reach the other levels: the file
// keeps what it held before there were areas.
TEST_F(LoggingRulesTest, TheSwitchAndTheOtherLevelsDoNotDependOnTheRules) {
  // Turns off every level of these areas in Qt's eyes; info and above must still come through,
  // because the logger asks Qt about debug alone.
  QLoggingCategory::setFilterRules(QStringLiteral("lumvane.*=false"));
  const std::string quiet = logEveryArea();
  shutdownLogger();
  const std::string switched = console([] {
    // Now 500 >= 500 passes on the threshold, and the area's rule is not consulted.
    setLoggerLevel(LogLevel::fine);
    for (const Area& area : kAreas) {
      logDebug(area.category(), area.name + " debug");
    }
  });
  for (const Area& area : kAreas) {
    EXPECT_EQ(quiet.find(area.name + " debug"), std::string::npos) << quiet;
    EXPECT_TRUE(holds(quiet, "INFO", area.name + " info")) << quiet;
    EXPECT_TRUE(holds(quiet, "WARNING", area.name + " warning")) << quiet;
    EXPECT_TRUE(holds(quiet, "SEVERE", area.name + " error")) << quiet;
    EXPECT_TRUE(holds(switched, "FINE", area.name + " debug")) << switched;
  }
}

// Qt reads QT_LOGGING_RULES once per process, so a program of its own logs under it.
TEST(LoggingRulesEnvironment, QtLoggingRulesTurnOnOneAreasDebugLines) {
  QProcess probe;
  // Starts from this process's environment, so the helper keeps settings such as library search
  // paths and differs in the rules alone.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumvane.map.debug=true"));
  probe.setProcessEnvironment(environment);
  probe.start(QStringLiteral(LOGGER_AREAS_PROBE), {});
  // -1 waits without a time limit.
  ASSERT_TRUE(probe.waitForFinished(-1));
  ASSERT_EQ(probe.exitCode(), 0);
  const std::string out = probe.readAllStandardOutput().toStdString();
  // The pattern has to match the whole output, so a debug line from a second area would fail it.
  EXPECT_TRUE(std::regex_match(out, std::regex(kStamp + R"(\[FINE\] \[app\] lumvane\.map\n)")))
      << out;
}

}  // namespace
}  // namespace common

TEST(EscapeControlCharacters, EscapesWhatCouldSplitOrForgeALine) {
  // The third input states its length, 3, because a view made from the literal alone would end at
  // its leading zero byte. The last pair shows that UTF-8 bytes from 0x80 up pass unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text", "plain text"},
      {"A\nB\r", "A\\x0AB\\x0D"},
      {std::string_view("\0\x1F\x7F", 3), "\\x00\\x1F\\x7F"},
      {"back\\slash", "back\\x5Cslash"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(common::escapeControlCharacters(text), expected) << text;
  }
}
