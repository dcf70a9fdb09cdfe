/*
 * Exercises the service manager's start-up and what follows it: the records a first start writes,
 * stored values that are clamped or refused, the message of a step that fails, and how later saves
 * reach the running services. A test first arranges the database, the key folder or the player
 * factory, then calls start() and reads the outcome from the manager, the provider container, the
 * notices and the log. Loops over separate start-ups call resetFolders() and disposeManager() in
 * each round, so that neither rows nor services carry over. The last two tests hold an apply at a
 * gate, which makes saves overlap in a known order.
 */
#include <QDir>
#include <QFile>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "lumvane/app/service_manager/tests/service_manager_fixture.h"
#include "lumvane/protection/local_data_protector.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/video_gate/tests/controller/fake_video_player.h"
#include "pylox_transport/src/udp/datagram_socket.h"

namespace lumvane::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class StartUpTest : public ServiceManagerFixture {
 protected:
  // The path is worked out at run time because the data folder is a temporary one. Messages can
  // then be compared whole, including the file the user is told to delete.
  [[nodiscard]] std::string withDatabaseSuffix(const std::string& text) const {
    return text +
           ". If this happened after an update or schema change, close the app, delete db "
           "file at " +
           dataFolder() + "/app.db, and start again.";
  }

  // Puts an empty file at a path, which the step cases use to block a folder of the same name. A
  // failed ASSERT in here ends only this helper, not the test that called it.
  void makeFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // From now on an apply waits before it restarts the sockets while `hold_` is set, until
  // `release` lets it go.
  void holdAppliesWhileHeld() {
    // Both callers install this before start(). The hook looks at `hold_` each time it runs, so
    // one manager can have some applies pass and others wait.
    applyHold_ = [this]() -> common::Task<void> {
      // With no gate set the returned task finishes without waiting.
      if (!hold_) {
        return []() -> common::Task<void> { co_return; }();
      }
      // The gate goes in as a parameter, since a coroutine keeps copies of its parameters in its
      // own frame. A capture would live in the temporary lambda, which is gone once this statement
      // ends, while the task may wait much longer.
      return [](common::Completer<void> gate) -> common::Task<void> { co_await gate; }(*hold_);
    };
  }
  // Needs `hold_` to be set, as it is dereferenced unchecked.
  void release() {
    // The copy keeps the gate usable after the reset. Emptying `hold_` before completing means
    // that an apply which begins while the held one resumes finds no gate and runs straight
    // through.
    const common::Completer<void> held = *hold_;
    hold_.reset();
    held.complete();
  }

  // Filled with emplace() once start-up is over, so that only applies caused by later saves wait.
  std::optional<common::Completer<void>> hold_;
};

TEST_F(StartUpTest, FirstStartWritesTheDefaultRecordsButNoControlsMapping) {
  // The null configuration leaves the row out, so start-up itself has to write the defaults that
  // are read back below.
  seed({}, std::nullopt);
  ASSERT_EQ(start(), nullptr);

  EXPECT_EQ(manager_->config, AppConfig::defaults());
  EXPECT_EQ(manager_->gotoConfig, GotoConfig::defaults());
  EXPECT_EQ(manager_->initialControlsMapping, ControlsMapping::defaults());
  EXPECT_EQ(manager_->activeDroneManager.value(), nullptr);
  // Read from the stores and not from the manager's fields, to show that the defaults reached the
  // database and not just memory.
  auto config = manager_->appConfigDbService->getConfig();
  auto gotoConfig = manager_->gotoConfigDbService->getConfig();
  auto mapping = manager_->controlsMappingDbService->getMapping();
  const auto storedConfig = finish(config);
  const auto storedGoto = finish(gotoConfig);
  const auto storedMapping = finish(mapping);
  ASSERT_TRUE(storedConfig.value);
  EXPECT_EQ(storedConfig.value->manetAddress, AppConfig::defaults().manetAddress);
  EXPECT_EQ(storedConfig.value->networkInterfaceIp, AppConfig::defaults().networkInterfaceIp);
  ASSERT_TRUE(storedGoto.value);
  // Written as numbers, unlike the configuration checks above, so a change of these two defaults
  // shows up here.
  EXPECT_EQ(storedGoto.value->safetyGapMeters, 20.0);
  EXPECT_EQ(storedGoto.value->defaultWaitSec, 300.0);
  // An empty value with a null error means that there is no row. A failed read would also have no
  // value, but would carry an error.
  EXPECT_FALSE(storedMapping.value);
  EXPECT_EQ(storedMapping.error, nullptr);
}

// The settings screens take 1 to 4096 MiB of flight-log buffer and 1 s to a day of registration
// window; a stored value outside is clamped where it is read, and said once.
TEST_F(StartUpTest, StoredValuesOutsideTheScreensRangesAreHeldToThemAndSaidOnce) {
  // One stored value and what must come of it. The member pointer lets a single loop body check
  // either setting, both in the manager and in the provider container.
  struct Case {
    const char* column;
    // Kept as text because it is pasted into the UPDATE statement.
    std::string stored;
    std::int64_t AppConfig::*field;
    std::int64_t used;
    // What the line starts with, and all of it; empty: no line.
    const char* said;
    std::string line;
  };
  constexpr const char* kBuffer = "Stored flight-log buffer size";
  constexpr const char* kTimeout = "Stored registrator timeout";
  // Each setting is tried at both limits, which must pass silently, and outside both. The two
  // extremes of a 64-bit integer are among them, so the clamp has to work without overflowing.
  const std::vector<Case> cases = {
      {"log_buffer_size_mb", "9223372036854775807", &AppConfig::logBufferSizeMb, 4096, kBuffer,
       "Stored flight-log buffer size 9223372036854775807 MiB is outside 1 to 4096 MiB; using "
       "4096 MiB"},
      {"log_buffer_size_mb", "0", &AppConfig::logBufferSizeMb, 1, kBuffer,
       "Stored flight-log buffer size 0 MiB is outside 1 to 4096 MiB; using 1 MiB"},
      {"log_buffer_size_mb", "4096", &AppConfig::logBufferSizeMb, 4096, kBuffer, ""},
      {"log_buffer_size_mb", "1", &AppConfig::logBufferSizeMb, 1, kBuffer, ""},
      {"registrator_default_timeout", "-9223372036854775808", &AppConfig::registratorDefaultTimeout,
       1, kTimeout,
       "Stored registrator timeout -9223372036854775808 s is outside 1 to 86400 s; using 1 s"},
      {"registrator_default_timeout", "86401", &AppConfig::registratorDefaultTimeout, 86400,
       kTimeout, "Stored registrator timeout 86401 s is outside 1 to 86400 s; using 86400 s"},
      {"registrator_default_timeout", "86400", &AppConfig::registratorDefaultTimeout, 86400,
       kTimeout, ""},
      {"registrator_default_timeout", "1", &AppConfig::registratorDefaultTimeout, 1, kTimeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.stored);
    resetFolders();
    seed({"UPDATE app_config SET " + std::string(c.column) + " = " + c.stored});
    // Drops what was logged up to here, so that the count below covers this start-up alone.
    static_cast<void>(newLog());
    ASSERT_EQ(start(), nullptr);
    EXPECT_EQ(manager_->config.*c.field, c.used);
    // The settings screens' side must hold the clamped value too, not the one in the row.
    EXPECT_EQ(container_->read(appConfigNotifierProvider).*c.field, c.used);
    const std::string log = newLog();
    // Counts by the start of the line and not by its full text, so a second line with other
    // numbers, or a line for a value within range, is caught as well. A stored 0 must give 1, a
    // stored 4096 must give 0.
    const auto lines = [&log, &c] {
      std::size_t found = 0;
      for (auto at = log.find(c.said); at != std::string::npos; at = log.find(c.said, at + 1)) {
        ++found;
      }
      return found;
    }();
    EXPECT_EQ(lines, c.line.empty() ? 0U : 1U) << log;
    if (!c.line.empty()) {
      EXPECT_THAT(log, HasSubstr(c.line));
    }
    disposeManager();
  }
}

// Clamped, a station address would be another node's: start-up stops and names the setting.
TEST_F(StartUpTest, AStoredStationAddressOutOfRangeIsAStartUpErrorNamingTheSetting) {
  // Cut down to 32 bits, these would look valid: -1 becomes 4294967295, and both 4294967296 (2^32)
  // and 1099511627776 (2^40) become 0. The range therefore has to be checked on the full 64-bit
  // value.
  for (const std::string stored : {"-1", "1099511627776", "4294967296"}) {
    SCOPED_TRACE(stored);
    resetFolders();
    seed({"UPDATE app_config SET manet_address = " + stored});
    const common::QxErrorPtr error = start();
    EXPECT_EQ(messageOf(error),
              "Failed to load application configuration: the station address (manet_address) " +
                  stored + " is outside 0 to 4294967295. Correct it in the table app_config of " +
                  dataFolder() +
                  "/app.db, or delete that row to start with the default configuration.");
    EXPECT_EQ(manager_->udpRouter, nullptr) << "nothing started";
    disposeManager();
  }
  // Both ends of the range belong to it and are taken unchanged.
  for (const std::string stored : {"0", "4294967295"}) {
    SCOPED_TRACE(stored);
    resetFolders();
    seed({"UPDATE app_config SET manet_address = " + stored});
    ASSERT_EQ(start(), nullptr);
    EXPECT_EQ(manager_->config.manetAddress, std::stoll(stored));
    disposeManager();
  }
}

// One start-up step made to fail. `arrange` runs on empty folders just before start() and has to
// leave the earlier steps working, or an earlier message would come back.
struct StepFailure {
  const char* name;
  std::function<void()> arrange;
  // Without the database suffix; `withSuffix` adds it.
  std::string message;
  // False for the tile folder and the video player, where deleting the database would not help.
  bool withSuffix;
  // Part of the cause's message; empty: only that a cause is there.
  std::string cause;
};

TEST_F(StartUpTest, EachStepFailsWithItsOwnMessageAndCause) {
  // A start-up that fails needs no decoder: a stand-in player keeps the media framework, and the
  // threads it starts and stops on every round, out of these rounds.
  std::vector<std::string> playerCalls;
  const video_gate::DroneVideoController::PlayerFactory standInPlayer =
      [&playerCalls]() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
    return std::unique_ptr<video_gate::VideoPlayer>(
        std::make_unique<video_gate::testing::FakeVideoPlayer>(playerCalls));
  };
  // Carries its own SQL quotes, because it is pasted into the statements as it is.
  const std::string badRowTime = "'2026-01-01T00:00:00.000'";
  const std::vector<StepFailure> cases = {
      {"database file",
       [this] { ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataFolder() + "/app.db"))); },
       "Failed to initialize local database", true, ""},
      {"configuration row", [this] { seed({"UPDATE app_config SET manet_address = 'x'"}); },
       "Failed to load application configuration", true, "manet_address"},
      {"controls mapping row",
       [this] { seed({"INSERT INTO controls_mapping (id, gamepad_axis_yaw) VALUES (1, 'x')"}); },
       "Failed to load controls mapping", true, "gamepad_axis_yaw"},
      {"flight rules row",
       [this, badRowTime] {
         // SQLite keeps text that does not look like a number as text, even in a numeric column.
         // The insert therefore succeeds, and the row fails only when start-up reads it.
         seed(
             {"INSERT INTO goto_config (id, safety_gap_meters, default_wait_sec, updated_at) "
              "VALUES (1, 'x', 300.0, " +
              badRowTime + ")"});
       },
       "Failed to load flight rules configuration", true, "safety_gap_meters"},
      {"tile folder",
       [this] {
         // The database and its configuration row are made good first, so start-up gets as far as
         // the folders. A plain file under the folder's name then keeps the folder from being
         // made.
         seed({});
         makeFile(dataFolder() + "/terrain_tiles");
       },
       "Failed to prepare application data directories", false, "terrain_tiles"},
      {"unreadable drone key",
       [this, badRowTime] {
         // 167772162 is kDroneA, 0x0A000002. The key text is written by SQL and never went through
         // the protector, so it cannot be unwrapped. The wrapping key has to exist, or start-up
         // would stop at the missing key, which has a message of its own.
         seed({"INSERT INTO registered_drones VALUES ('p1f:garbage', 167772162, " + badRowTime +
               ")"});
         seedDrones({});  // its wrapping key is there
       },
       "Failed to initialize drone storage", true, ""},
      {"key protector",
       [this] {
         seed({});
         // With a plain file in the place of the key folder, no key file can exist beneath it.
         makeFile(keyFolder());
       },
       "Failed to initialize drone storage", true, ""},
      {"video player",
       [this] {
         seed({});
         playerFactory_ = []() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
           return common::InternalError::create("no decoder here");
         };
       },
       "Failed to initialize video controller", false, "no decoder here"},
      {"stored drone without key",
       [this] {
         // An empty key can be stored and read back, so drone storage starts and the failure comes
         // one step later, when the drone is set up from its record.
         seed({});
         seedDrones({droneAt(kDroneA, "")});
       },
       "Failed to initialize registered drone", true, "Invalid encryption key"},
      {"stored drone with a key of odd length",
       [this] {
         seed({});
         // Three hex digits do not make whole bytes.
         seedDrones({droneAt(kDroneA, "ABC")});
       },
       "Failed to initialize registered drone", true, "odd number of digits"},
  };
  for (const StepFailure& failure : cases) {
    SCOPED_TRACE(failure.name);
    resetFolders();
    // Set before `arrange`, since the video player case puts in a factory of its own. Setting it
    // every round also keeps that failing factory out of the rounds that follow.
    playerFactory_ = standInPlayer;
    failure.arrange();
    const common::QxErrorPtr error = start();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(messageOf(error),
              failure.withSuffix ? withDatabaseSuffix(failure.message) : failure.message);
    EXPECT_EQ(error->level(), common::QxLogLevel::error);
    // The cause is held by the UserError type, not by the base error, hence the cast.
    const auto* user = dynamic_cast<const common::UserError*>(error.get());
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->cause(), nullptr);
    EXPECT_THAT(user->cause()->format(), HasSubstr(failure.cause));
    disposeManager();
  }
}

// Without its wrapping key the stored drone's key is lost for good: start-up names the missing key
// and makes no new one in its place, and the way on keeps the database.
TEST_F(StartUpTest, ALostWrappingKeyIsAStartUpErrorThatKeepsTheDatabase) {
  const std::string keyFile = keyFolder() + "/" + LocalDataProtector::kKeyFileName;
  struct Case {
    const char* name;
    // Returns whether something was really removed, so a case that lost nothing stops the test
    // instead of passing for the wrong reason.
    std::function<bool()> lose;
  };
  const std::vector<Case> cases = {
      {"key file removed", [&keyFile] { return QFile::remove(QString::fromStdString(keyFile)); }},
      {"key folder removed",
       [this] { return QDir(QString::fromStdString(keyFolder())).removeRecursively(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFolders();
    seed({});
    seedDrones({droneAt(kDroneA)});
    // Storing the drone is what made the wrapping key. Without this check the loss below could be
    // a loss of nothing.
    ASSERT_TRUE(QFile::exists(QString::fromStdString(keyFile)));
    ASSERT_TRUE(c.lose());

    const common::QxErrorPtr error = start();
    EXPECT_EQ(messageOf(error),
              "Failed to initialize drone storage: the stored drone's link key cannot be read, "
              "since its wrapping key (the file " +
                  keyFile +
                  ") is missing. Put that back, or remove the stored drone from the table "
                  "registered_drones of " +
                  dataFolder() +
                  "/app.db and register the drone again; nothing else in the database needs to "
                  "go.");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->level(), common::QxLogLevel::error);
    // Looked at after the failed start, while the stored drone is still there: a fresh key could
    // not unwrap the old text and would hide what is missing.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile))) << "a new key took its place";
    disposeManager();

    // The way on: the stored drone goes, everything else stays.
    seed({"DELETE FROM registered_drones"}, std::nullopt);
    ASSERT_EQ(start(), nullptr);
    // The row comes from the first seed of this round, as the second one was told to write no
    // configuration. Finding the test address shows that the row outlived both the failure and the
    // repair.
    EXPECT_EQ(manager_->config.networkInterfaceIp, testConfig().networkInterfaceIp);
    EXPECT_TRUE(manager_->droneStorageService->getAllDrones().empty());
    disposeManager();
  }
}

// The folders are not emptied between the two starts. The second one succeeds on the same database
// only because the first removed both drones before it failed.
TEST_F(StartUpTest, TwoStoredDronesEmptyTheTableAndFailOnlyOnce) {
  seed({});
  seedDrones({droneAt(kDroneA), droneAt(kDroneB)});
  const common::QxErrorPtr error = start();
  EXPECT_EQ(messageOf(error), withDatabaseSuffix("Failed to initialize registered drone"));
  EXPECT_EQ(causeOf(error), "More than one drone found in database");
  disposeManager();

  ASSERT_EQ(start(), nullptr);
  EXPECT_EQ(manager_->activeDroneManager.value(), nullptr);
  EXPECT_TRUE(manager_->droneStorageService->getAllDrones().empty());
}

TEST_F(StartUpTest, FailingSocketsArePublishedWhileStartUpGoesOn) {
  AppConfig config = testConfig();
  // UDP ports end at 65535, so neither socket can be bound. Start-up still returns no error, and
  // each failure arrives as a notice of its own.
  config.videoGatePort = 70000;
  config.telemetryListenPort = 70000;
  seed({}, config);
  ASSERT_EQ(start(), nullptr);
  settle();
  EXPECT_THAT(notices(), ElementsAre("Failed to initialize", "Failed to initialize"));
  EXPECT_THAT(newLog(), HasSubstr("VideoGate started on port 70000"));
}

TEST_F(StartUpTest, SettingsListenersHandChangesToTheServices) {
  seed({});
  ASSERT_EQ(start(), nullptr);
  (void)newLog();

  auto& mappings = container_->notifier(controlsMappingNotifierProvider);
  // Saving a mapping equal to the one in force must not be handed on, which the missing log line
  // shows.
  auto same = mappings.updateMapping(ControlsMapping::defaults());
  finish(same);
  EXPECT_THAT(newLog(), Not(HasSubstr("Controls mapping updated.")));
  ControlsMapping changed = ControlsMapping::defaults();
  changed.keyThrustUp = "t";
  auto update = mappings.updateMapping(changed);
  finish(update);
  EXPECT_THAT(newLog(), HasSubstr("Controls mapping updated."));

  // Flight rules are taken on every publication, equal or not.
  auto& rules = container_->notifier(gotoConfigNotifierProvider);
  GotoConfig wider = GotoConfig::defaults();
  wider.safetyGapMeters = 35.0;
  auto save = rules.updateConfig(wider);
  EXPECT_EQ(finish(save), nullptr);
  // The manager's own copy and the one the service flies by are separate, so both are checked.
  EXPECT_EQ(manager_->gotoConfig.safetyGapMeters, 35.0);
  EXPECT_EQ(manager_->gotoService->config().safetyGapMeters, 35.0);
  auto again = rules.updateConfig(wider);
  EXPECT_EQ(finish(again), nullptr);
  const std::string log = newLog();
  // The first and the last match differ only if the line occurs at least twice. With no match both
  // searches give npos, which fails the check too.
  EXPECT_NE(log.find("Flight rules updated."), log.rfind("Flight rules updated."));
}

TEST_F(StartUpTest, SavesDuringAnApplyWaitAndOnlyTheNewestIsAppliedWithoutAFailure) {
  seed({});
  holdAppliesWhileHeld();
  ASSERT_EQ(start(), nullptr);
  // Set after start-up, so the first save below is the one whose apply waits.
  hold_.emplace();
  static_cast<void>(newLog());

  auto& configs = container_->notifier(appConfigNotifierProvider);
  AppConfig first = testConfig();
  first.videoGatePort = 0;
  first.debugLogsEnabled = true;
  AppConfig second = first;
  second.registratorDefaultTimeout = 41;
  AppConfig third = first;
  third.registratorDefaultTimeout = 42;
  auto firstSave = configs.updateConfig(first);
  // Finishes while the apply is still held: a save reports that the record was stored and does not
  // wait for the services.
  EXPECT_EQ(finish(firstSave), nullptr);
  auto secondSave = configs.updateConfig(second);
  EXPECT_EQ(finish(secondSave), nullptr);
  auto thirdSave = configs.updateConfig(third);
  EXPECT_EQ(finish(thirdSave), nullptr);
  settle();
  EXPECT_THAT(notices(), IsEmpty()) << "the waiting saves have not failed";
  // Neither 41 nor 42 may be in force while the first apply waits.
  EXPECT_EQ(manager_->config.registratorDefaultTimeout, first.registratorDefaultTimeout);

  release();
  // Only the third save carries 42, so this waits for the newest one to be applied.
  ASSERT_TRUE(runUntil([&] { return manager_->config.registratorDefaultTimeout == 42; }));
  settle();
  EXPECT_THAT(notices(), IsEmpty());
  const std::string log = newLog();
  std::size_t applies = 0;
  for (auto at = log.find("Applying new config"); at != std::string::npos;
       at = log.find("Applying new config", at + 1)) {
    ++applies;
  }
  // One line for the first save and one for the third. A third line would mean that 41 had been
  // applied on the way.
  EXPECT_EQ(applies, 2U) << "the second was replaced before it was applied";
}

// Two saves in quick succession, the first applied while the second waits: only the outcome of
// the one in force is shown.
TEST_F(StartUpTest, OnlyTheConfigurationInForceTellsWhatDidNotStart) {
  // Port 0 lets the system pick a free port. The socket stays open until the test ends, so binding
  // `held` again fails in both rounds.
  auto [holder, bindError] = pylox::bindUdpSocket("127.0.0.1", 0, false);
  ASSERT_EQ(bindError, nullptr);
  const int held = (*holder)->localPort();
  seed({});
  holdAppliesWhileHeld();
  ASSERT_EQ(start(), nullptr);
  // In the first round the failed bind belongs to a configuration already replaced, so nothing is
  // shown. In the second the failure belongs to the one in force and gives one notice.
  const struct {
    const char* name;
    int first;
    int second;
    std::vector<std::string> notices;
  } cases[] = {
      {"a held port replaced by a free one", held, 0, {}},
      {"a free port replaced by a held one", 0, held, {"Failed to initialize"}},
  };
  auto& configs = container_->notifier(appConfigNotifierProvider);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig first = testConfig();
    first.telemetryListenPort = c.first;
    AppConfig second = first;
    second.telemetryListenPort = c.second;
    second.registratorDefaultTimeout = first.registratorDefaultTimeout + 1;
    // One manager serves both rounds. Late reports of the round before have to land first and then
    // be cleared, or they would count here.
    settle();
    reports_.clear();
    static_cast<void>(newLog());
    hold_.emplace();
    auto firstSave = configs.updateConfig(first);
    EXPECT_EQ(finish(firstSave), nullptr);
    auto secondSave = configs.updateConfig(second);
    EXPECT_EQ(finish(secondSave), nullptr);
    // Let go only after both saves are stored, so the second is certainly waiting when the first
    // apply goes on.
    release();
    std::string log;
    ASSERT_TRUE(runUntil([&] {
      // newLog() gives only what was added since the last call, so the pieces are joined. The line
      // must be found at two places, once for each apply, before the outcome is judged.
      log += newLog();
      const auto last = log.rfind("All services started with new config.");
      return last != std::string::npos && log.find("All services started with new config.") != last;
    }));
    settle();
    EXPECT_EQ(manager_->config, second);
    EXPECT_EQ(notices(), c.notices);
  }
}

}  // namespace
}  // namespace lumvane::testing_support
