// The lumvane executable as the operator starts it, offscreen on a profile of its own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/testing/log_file.h"
#include "common/testing/spin.h"

namespace {

// An upper bound, not a fixed delay: startAndDraw stops waiting as soon as the frame is logged or
// the process has ended.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr int kExitLimitMs = 30000;
// Matched as a prefix, so the text that follows it in the log line does not matter.
constexpr const char* kFirstFrame = "First frame drawn ";

// Runs the real executable against a temporary profile. SetUp prepares the folders and the
// environment, a test then calls startAndDraw and signalAndWait, and TearDown ends a process that
// is still running. That happens before the members are destroyed, so the profile folder is not
// removed under a live process.
class LumvaneProcess : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the executable is not started
    // without its own profile.
    ASSERT_TRUE(profile_.isValid());
    QDir(profile_.path()).mkpath("runtime");
    // The XDG rules want the runtime directory to be accessible by its owner alone.
    QFile::setPermissions(profile_.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from the inherited environment so that things like library paths survive; only the
    // entries below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", profile_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
    environment.insert("XDG_CACHE_HOME", profile_.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", profile_.filePath("runtime"));
    // No keyring: link keys are protected with a key file inside the profile.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + profile_.filePath("no-bus"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_QUICK_BACKEND", "software");
    // QProcess applies these settings when it starts, so they have to be in place before
    // startAndDraw.
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(profile_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
  }

  void TearDown() override {
    // A failed ASSERT leaves the test early with the process still running. Waiting after the kill
    // also reaps it.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

  // Lies below the XDG_DATA_HOME set in SetUp; both the log and the database are looked up here.
  [[nodiscard]] QString appFolder() const { return profile_.filePath("data/korvesta/lumvane"); }
  // Reads the file anew on each call, so two calls can see different text while the process runs.
  // Keep one copy when positions are compared.
  [[nodiscard]] std::string log() const {
    return common::readWholeFile((appFolder() + "/logs/app.log").toStdString());
  }

  // Starts the executable and waits for its window's first frame.
  [[nodiscard]] bool startAndDraw() {
    process_.start(QStringLiteral(LUMVANE_EXECUTABLE), {});
    return process_.waitForStarted() &&
           common::spinUntil(
               [this] {
                 // Also stops when the process has ended, so an early exit fails at once instead
                 // of after the full 60 seconds. The search after the wait then tells the two
                 // outcomes apart.
                 return log().find(kFirstFrame) != std::string::npos ||
                        process_.state() == QProcess::NotRunning;
               },
               kStartLimit) &&
           log().find(kFirstFrame) != std::string::npos;
  }

  // Call it only while the process runs: processId() is 0 otherwise, and kill() with 0 signals the
  // caller's own process group. False means that the signal was not sent or that the exit took
  // longer than 30 seconds.
  [[nodiscard]] bool signalAndWait(int signal) {
    return ::kill(static_cast<pid_t>(process_.processId()), signal) == 0 &&
           process_.waitForFinished(kExitLimitMs);
  }

  // Drains the buffer, so a second call returns only what has arrived since. Standard error is
  // included because the channels are merged.
  [[nodiscard]] std::string output() { return process_.readAll().toStdString(); }

  QTemporaryDir profile_;
  QProcess process_;
};

// The texts that do not occur in the log in this order, each after the one before it.
std::vector<std::string> missingInOrder(const std::string& log,
                                        const std::vector<std::string>& texts) {
  std::vector<std::string> missing;
  // Moves only past texts that were found, so one missing text does not make the later ones fail.
  // For the log "A C B" and the texts A, B, C, the search passes B and then reports only C.
  std::size_t from = 0;
  for (const auto& text : texts) {
    const auto at = log.find(text, from);
    if (at == std::string::npos) {
      missing.push_back(text);
    } else {
      from = at + text.size();
    }
  }
  return missing;
}

// The parameter is the number of the signal that closes the process.
class LumvaneClose : public LumvaneProcess, public testing::WithParamInterface<int> {};

TEST_P(LumvaneClose, AFreshProfileStartsAndShutsDownInOrder) {
  ASSERT_TRUE(startAndDraw()) << output() << log();
  ASSERT_TRUE(signalAndWait(GetParam())) << output();
  // A process killed by the signal's default action would report CrashExit, so this holds only if
  // the executable handles the signal and exits by itself.
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0) << output() << log();

  // The entry's first line, the window's first frame, then the shutdown releasing the video gate
  // before the game-pad event service.
  EXPECT_THAT(missingInOrder(log(), {"CWD: ", kFirstFrame, "Shutdown sequence initiated...",
                                     "Stopping VideoGate...", "GamepadService stopped"}),
              testing::IsEmpty())
      << log();
  EXPECT_TRUE(QFile::exists(appFolder() + "/app.db"));
}

INSTANTIATE_TEST_SUITE_P(Signals, LumvaneClose, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& param) {
                           // Names the instances after their signals, since the default name would
                           // be just an index.
                           return param.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST_F(LumvaneProcess, ADatabaseThatIsNotOneShowsTheErrorScreenAndClosesAtOnce) {
  // The profile is fresh and the executable has not run yet, so the folder does not exist.
  ASSERT_TRUE(QDir().mkpath(appFolder()));
  QFile database(appFolder() + "/app.db");
  ASSERT_TRUE(database.open(QIODevice::WriteOnly));
  database.write(QByteArray(4096, 'x'));
  // Flushes the bytes to disk before the executable opens the file.
  database.close();

  ASSERT_TRUE(startAndDraw()) << output() << log();
  // The error logged once, then the error screen drawn instead of the application root, which
  // would log its lifecycle.
  const std::string text = log();
  const std::string error = "[SEVERE] [app] Failed to initialize local database";
  EXPECT_THAT(missingInOrder(text, {error, kFirstFrame}), testing::IsEmpty()) << text;
  // The first and the last occurrence are at the same position, so the error was logged exactly
  // once.
  EXPECT_EQ(text.find(error), text.rfind(error)) << text;
  EXPECT_EQ(text.find("Application resumed"), std::string::npos) << text;

  ASSERT_TRUE(signalAndWait(SIGTERM)) << output();
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0) << output();
  // Closing from the error screen skips the shutdown sequence that the other test expects.
  EXPECT_EQ(log().find("Shutdown sequence initiated..."), std::string::npos) << log();
}

}  // namespace
