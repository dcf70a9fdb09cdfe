/*
 * Checks how the three settings notifiers keep their in-memory state in step with the database.
 * The fixture serves as the settings source: it supplies the start-up records and the stores, and
 * a container creates the notifiers that read from it. The app and goto notifiers save first and
 * change state once the write succeeds, handing a failure to the caller. The controls notifier
 * changes state at once, saves afterwards, and reports a failed save to the operator as a notice.
 * Holding a pending task without running the scheduler lets the tests look at the state between
 * the call and its save.
 */
#include <gmock/gmock.h>

#include <optional>

#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/storage/stores/settings_source.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::HasSubstr;
using testing_support::await;

template <typename S>
using Changes = std::vector<std::pair<S, S>>;

// A migrated database in a temporary folder with the stores over it, installed as the notifiers'
// source with the start-up records below, and a container holding the notifiers.
class NotifiersTest : public testing_support::TempFolderTest, public SettingsSource {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(await(scheduler_, database_.initialize()), nullptr);
    db_ = database_.database();
    // The stores are optionals because they need the database handle, which exists once initialize
    // has succeeded.
    appConfigStore_.emplace(db_);
    mappingStore_.emplace(db_);
    gotoStore_.emplace(db_);
    // The source must be in place before a test reads a notifier, since that is where the first
    // state comes from.
    installSettingsSource(this);
    noticeSubscription_ =
        userErrorEvents().listen([this](const UserErrorReport& r) { notices_.push_back(r); });
  }
  void TearDown() override {
    // Listeners go first, then the container with its notifiers, then the source they rely on, and
    // the database last. Closing the database or withdrawing the source earlier would leave live
    // notifiers without what they use.
    noticeSubscription_.cancel();
    subscriptions_.clear();
    container_.dispose();
    installSettingsSource(nullptr);
    EXPECT_EQ(await(scheduler_, database_.close()), nullptr);
    TempFolderTest::TearDown();
  }

  const AppConfig& config() const override { return config_; }
  const ControlsMapping& initialControlsMapping() const override { return mapping_; }
  const GotoConfig& gotoConfig() const override { return goto_; }
  AppConfigDbService& appConfigDbService() override { return *appConfigStore_; }
  ControlsMappingDbService& controlsMappingDbService() override { return *mappingStore_; }
  GotoConfigDbService& gotoConfigDbService() override { return *gotoStore_; }

  // Makes every later write to `table` fail while its rows stay as they are.
  void failWritesTo(const std::string& table) {
    // RAISE(ABORT) undoes the statement and makes its text the error message, which the tests look
    // for. The trigger fires on inserts, so a store that saved with a plain UPDATE would slip past
    // it.
    const std::string trigger = "CREATE TRIGGER fail_" + table + " BEFORE INSERT ON " + table +
                                " BEGIN SELECT RAISE(ABORT, 'disk full'); END";
    ASSERT_EQ(await(scheduler_, db_->execute(trigger)), nullptr);
  }
  std::vector<SqlRow> rows(SqlText table) { return await(scheduler_, db_->query(table)).value(); }

  // Every (previous, next) pair the provider reports from now on.
  template <typename P>
  std::shared_ptr<Changes<typename P::State>> record(const P& provider) {
    // The list is shared between the listener and the test, so it stays valid whichever of them
    // goes first.
    auto changes = std::make_shared<Changes<typename P::State>>();
    subscriptions_.push_back(
        container_.listen(provider, [changes](const auto& previous, const auto& next) {
          changes->emplace_back(previous, next);
        }));
    return changes;
  }

  // Each start-up record differs from the defaults in one field. That lets the tests tell a state
  // taken from the source from a default one, and makes a reset visible as a change.
  AppConfig config_ = AppConfig::defaults().copyWith({.languageCode = "es"});
  ControlsMapping mapping_ = ControlsMapping::defaults().copyWith({.keyYawLeft = "j"});
  GotoConfig goto_ = GotoConfig::defaults().copyWith({.defaultWaitSec = 60.0});
  std::vector<UserErrorReport> notices_;

  AppDatabase database_{[this]() -> common::Result<std::string> { return folder(); },
                        readBundledAsset};
  std::shared_ptr<AsyncDatabase> db_;
  std::optional<AppConfigDbService> appConfigStore_;
  std::optional<ControlsMappingDbService> mappingStore_;
  std::optional<GotoConfigDbService> gotoStore_;
  common::Subscription noticeSubscription_;
  common::ProviderContainer container_;
  // Declared after the container and so destroyed before it, in the same order as TearDown uses.
  std::vector<common::Subscription> subscriptions_;
};

TEST_F(NotifiersTest, AppConfigChangesOnlyAfterItsRowWasSaved) {
  // The start state is the source's record, although nothing has been saved in this test yet.
  EXPECT_EQ(container_.read(appConfigNotifierProvider), config_);
  const auto changes = record(appConfigNotifierProvider);
  auto& notifier = container_.notifier(appConfigNotifierProvider);

  const AppConfig next = config_.copyWith({.id = 7, .videoGatePort = 31000});
  auto update = notifier.updateConfig(next);
  // The update has been called but the scheduler has not run since, so the old state must still be
  // in force and no listener told.
  EXPECT_EQ(container_.read(appConfigNotifierProvider), config_);
  EXPECT_TRUE(changes->empty());
  EXPECT_EQ(await(scheduler_, update), nullptr);

  // The state is the caller's record; the row carries id 1 and the save time.
  EXPECT_EQ(container_.read(appConfigNotifierProvider), next);
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ(changes->front(), std::pair(config_, next));
  const auto stored = rows("app_config");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], SqlValue(std::int64_t{1}));
  EXPECT_EQ(stored[0]["video_gate_port"], SqlValue(std::int64_t{31000}));
}

TEST_F(NotifiersTest, AppConfigOperationsSaveEveryTime) {
  auto& notifier = container_.notifier(appConfigNotifierProvider);
  const auto changes = record(appConfigNotifierProvider);

  EXPECT_EQ(await(scheduler_, notifier.enableDeveloperMode()), nullptr);
  EXPECT_EQ(changes->size(), 1u) << "an unchanged record still saves and sets the state";
  EXPECT_EQ(await(scheduler_, notifier.disableDeveloperMode()), nullptr);
  EXPECT_FALSE(container_.read(appConfigNotifierProvider).developerModeEnabled);
  EXPECT_EQ(rows("app_config")[0]["developer_mode_enabled"], SqlValue(std::int64_t{0}));
  EXPECT_EQ(await(scheduler_, notifier.updateLanguageCode("ar")), nullptr);
  EXPECT_EQ(container_.read(appConfigNotifierProvider).languageCode, "ar");

  EXPECT_EQ(await(scheduler_, notifier.resetToDefaults()), nullptr);
  EXPECT_EQ(container_.read(appConfigNotifierProvider), AppConfig::defaults());
  const SqlRow stored = rows("app_config")[0];
  // The save stamps the row with a time, so that field is blanked before the comparison with the
  // defaults.
  EXPECT_EQ(AppConfig::fromMap(stored).copyWith({.updatedAt = ""}), AppConfig::defaults());
  // Enable, disable, language and reset make four saves, each with one change reported, including
  // the enable that altered nothing.
  EXPECT_EQ(changes->size(), 4u);
}

TEST_F(NotifiersTest, SaveFirstNotifiersKeepTheirStateWhenTheWriteFails) {
  failWritesTo("app_config");
  failWritesTo("goto_config");
  const auto configChanges = record(appConfigNotifierProvider);
  const auto gotoChanges = record(gotoConfigNotifierProvider);

  const auto configError =
      await(scheduler_,
            container_.notifier(appConfigNotifierProvider).updateConfig(AppConfig::defaults()));
  const auto gotoError =
      await(scheduler_, container_.notifier(gotoConfigNotifierProvider).resetToDefaults());
  for (const auto& error : {configError, gotoError}) {
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->internalMessage(), HasSubstr("disk full"));
  }
  EXPECT_EQ(container_.read(appConfigNotifierProvider), config_);
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider), goto_);
  EXPECT_TRUE(configChanges->empty());
  EXPECT_TRUE(gotoChanges->empty());
  // Lets any work still queued finish first, so that a late notice would be caught by the next
  // check.
  scheduler_.runUntilIdle();
  EXPECT_TRUE(notices_.empty()) << "the caller reports a failed save";
}

TEST_F(NotifiersTest, OverlappingConfigUpdatesEndWithTheLastOne) {
  auto& notifier = container_.notifier(appConfigNotifierProvider);
  const AppConfig first = config_.copyWith({.logBufferSizeMb = 1});
  const AppConfig second = config_.copyWith({.logBufferSizeMb = 2});
  // Both updates are started before either is awaited. Waiting for the second alone and then
  // finding the first done shows that they finish in call order.
  auto a = notifier.updateConfig(first);
  auto b = notifier.updateConfig(second);
  EXPECT_EQ(await(scheduler_, b), nullptr);
  EXPECT_TRUE(a.done()) << "the first save completes before the second";
  EXPECT_EQ(container_.read(appConfigNotifierProvider), second);
  EXPECT_EQ(rows("app_config")[0]["log_buffer_size_mb"], SqlValue(std::int64_t{2}));
}

TEST_F(NotifiersTest, ASaveEndingAfterTheContainerIsGoneLeavesItAlone) {
  (void)container_.read(appConfigNotifierProvider);
  (void)container_.read(gotoConfigNotifierProvider);
  auto config = container_.notifier(appConfigNotifierProvider).resetToDefaults();
  auto rules = container_.notifier(gotoConfigNotifierProvider).resetToDefaults();
  // Both saves are still pending here. They have to complete without touching the disposed
  // container, and the row is written all the same. TearDown disposes it a second time, so dispose
  // must allow that.
  container_.dispose();
  EXPECT_EQ(await(scheduler_, config), nullptr);
  EXPECT_EQ(await(scheduler_, rules), nullptr);
  EXPECT_EQ(rows("app_config").size(), 1u);
}

TEST_F(NotifiersTest, GotoConfigResetSetsTheDefaultsWhileTheRowHasTheSaveTime) {
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider), goto_);
  auto& notifier = container_.notifier(gotoConfigNotifierProvider);
  auto reset = notifier.resetToDefaults();
  // As with the app settings, the state stays as it was until the write has succeeded.
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider), goto_);
  EXPECT_EQ(await(scheduler_, reset), nullptr);
  EXPECT_EQ(container_.read(gotoConfigNotifierProvider), GotoConfig::defaults());
  const auto stored = rows("goto_config");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["safety_gap_meters"], SqlValue(20.0));
  EXPECT_EQ(stored[0]["default_wait_sec"], SqlValue(300.0));
  // The state is compared with the plain defaults above, whose save time is empty, while the row
  // must carry a real one.
  EXPECT_NE(stored[0]["updated_at"], SqlValue(std::string()));
}

TEST_F(NotifiersTest, ControlsMappingChangesFirstAndSavesInCallOrder) {
  EXPECT_EQ(container_.read(controlsMappingNotifierProvider), mapping_);
  // Reading the notifier must not write anything: the state comes from the source and the table
  // stays empty until the first update.
  EXPECT_TRUE(rows("controls_mapping").empty());
  auto& notifier = container_.notifier(controlsMappingNotifierProvider);
  const auto changes = record(controlsMappingNotifierProvider);

  const ControlsMapping first = mapping_.copyWith({.cameraSensitivity = 1.5});
  const ControlsMapping second = mapping_.copyWith({.cameraSensitivity = 2.5});
  auto a = notifier.updateMapping(first);
  // The new mapping is in force as soon as the call returns, before the scheduler has run. This is
  // the reverse of the app settings, where the state waits for the save.
  EXPECT_EQ(container_.read(controlsMappingNotifierProvider), first);
  auto b = notifier.updateMapping(second);
  EXPECT_EQ(container_.read(controlsMappingNotifierProvider), second);
  // Waits for the second save alone; the first must be done by then, and the row must hold the
  // second mapping. Had the saves swapped places, the older mapping would be left in the table.
  ASSERT_TRUE(scheduler_.runUntil([&] { return b.done(); }));
  EXPECT_TRUE(a.done());
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ(changes->back(), std::pair(first, second));
  EXPECT_EQ(ControlsMapping::fromMap(rows("controls_mapping")[0]), second);

  auto reset = notifier.resetToDefaults();
  ASSERT_TRUE(scheduler_.runUntil([&] { return reset.done(); }));
  EXPECT_EQ(container_.read(controlsMappingNotifierProvider), ControlsMapping::defaults());
  EXPECT_EQ(ControlsMapping::fromMap(rows("controls_mapping")[0]), ControlsMapping::defaults());
  scheduler_.runUntilIdle();
  EXPECT_TRUE(notices_.empty());
}

TEST_F(NotifiersTest, ControlsMappingKeepsAFailedSaveInForceAndTellsTheOperator) {
  // Saves a row before writes are made to fail, so there is something for the failed save to leave
  // intact.
  auto first = container_.notifier(controlsMappingNotifierProvider).updateMapping(mapping_);
  ASSERT_TRUE(scheduler_.runUntil([&] { return first.done(); }));
  failWritesTo("controls_mapping");
  const auto changes = record(controlsMappingNotifierProvider);

  const ControlsMapping next = mapping_.copyWith({.gamepadAxisPitch = 12});
  auto update = container_.notifier(controlsMappingNotifierProvider).updateMapping(next);
  // Waits for the notice as well as the task, since the notice may arrive separately. Running
  // until idle afterwards gives a duplicate the chance to appear before the notices are counted.
  ASSERT_TRUE(scheduler_.runUntil([&] { return update.done() && !notices_.empty(); }));
  scheduler_.runUntilIdle();

  EXPECT_EQ(container_.read(controlsMappingNotifierProvider), next);
  // A single change means the state was not rolled back after the failure: the operator keeps the
  // new mapping for this run.
  EXPECT_EQ(changes->size(), 1u);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].message, "Failed to save controls mapping");
  EXPECT_EQ(notices_[0].kind, UserReportKind::error);
  EXPECT_THAT(loggedMessages().back(), HasSubstr("Failed to save controls mapping"));
  // The next start reads the mapping saved before.
  EXPECT_EQ(ControlsMapping::fromMap(rows("controls_mapping")[0]), mapping_);
}

}  // namespace
}  // namespace lumvane
