/*
 * Runs the settings hub model over a provider container whose stores can be made to fail, with
 * time moved by hand through scheduler_. A test opens the hub with a starting configuration, calls
 * the model, and runs the scheduler until the stores have answered. Results are read from the
 * model's getters, from the providers in container_ and from notices_, which collects the messages
 * reported to the user. Tests that open a second hub call close() first.
 */
#include "lumvane/app/settings/settings_hub_model.h"

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/settings/tests/screen_test_support.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class SettingsHubTest : public testing_support::ScreenModelTest<SettingsHubModel> {
 protected:
  // With storesWork false the configuration still opens as given, but later saves fail, which is
  // how the failure paths are reached.
  SettingsHubModel& open(bool developerMode, bool storesWork = true) {
    return ScreenModelTest::open(
        AppConfig::defaults().copyWith({.developerModeEnabled = developerMode}), storesWork);
  }
};

TEST_F(SettingsHubTest, HoldingTheVersionLabelFiveSecondsEnablesDeveloperModeWhileStillDown) {
  SettingsHubModel& hub = open(false);
  hub.startDeveloperModePress(hub.developerMode());
  // Two holds of 4900 ms add up to 9800 ms, yet the press is still pending after the second: a
  // cancel throws the elapsed time away instead of pausing it.
  scheduler_.advance(4900ms);
  hub.cancelDeveloperModePress();
  hub.startDeveloperModePress(hub.developerMode());
  scheduler_.advance(4900ms);
  EXPECT_TRUE(hub.pressPending());
  EXPECT_FALSE(container_->read(developerModeProvider));
  scheduler_.advance(100ms);
  EXPECT_FALSE(hub.pressPending());
  // The press ends at 5000 ms, but the flag turns on only once the store has answered, so the test
  // has to run the scheduler for it.
  EXPECT_TRUE(scheduler_.runUntil([&] { return hub.developerMode(); }));
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, ElementsAre("Developer mode enabled"));
  // Releasing the label after the hold has completed must not undo the enable.
  hub.cancelDeveloperModePress();
  EXPECT_TRUE(hub.developerMode());
}

TEST_F(SettingsHubTest, PressesThatCannotEnableDoNothing) {
  // Already on: the hold is ignored.
  SettingsHubModel& on = open(true);
  on.startDeveloperModePress(on.developerMode());
  EXPECT_FALSE(on.pressPending());
  scheduler_.advance(10s);
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, IsEmpty());

  // Closing the hub during a hold cancels it.
  close();
  SettingsHubModel& off = open(false);
  off.startDeveloperModePress(false);
  // The model is destroyed with its timer still running; the ten seconds that follow would expose
  // a callback that outlived it.
  model_.reset();
  scheduler_.advance(10s);
  scheduler_.runUntilIdle();
  EXPECT_THAT(notices_, IsEmpty());
}

TEST_F(SettingsHubTest, FailedEnableReportsAndLeavesTheFlagOff) {
  SettingsHubModel& hub = open(false, false);
  hub.startDeveloperModePress(false);
  scheduler_.advance(5s);
  EXPECT_TRUE(scheduler_.runUntil([&] { return !notices_.empty(); }));
  EXPECT_THAT(notices_, ElementsAre("Failed to enable developer mode"));
  EXPECT_FALSE(hub.developerMode());
}

TEST_F(SettingsHubTest, LeavingDeveloperModeTurnsTheOverlayOffOnlyAfterTheStore) {
  for (const bool storesWork : {true, false}) {
    SCOPED_TRACE(storesWork);
    notices_.clear();
    SettingsHubModel& hub = open(true, storesWork);
    hub.togglePerformanceOverlay();
    EXPECT_TRUE(hub.showPerformanceOverlay());
    hub.disableDeveloperMode();
    // Success and failure both end in a notice, so waiting for one works for either pass of the
    // loop.
    EXPECT_TRUE(scheduler_.runUntil([&] { return !notices_.empty(); }));
    EXPECT_THAT(notices_, ElementsAre(storesWork ? "Developer mode disabled"
                                                 : "Failed to disable developer mode"));
    // A failed store leaves both the mode and the overlay on, so the two flags equal !storesWork.
    EXPECT_EQ(hub.developerMode(), !storesWork);
    EXPECT_EQ(hub.showPerformanceOverlay(), !storesWork);
    close();
  }
}

TEST_F(SettingsHubTest, LanguageIsStoredEvenWhenCurrentAndNamedByItsCode) {
  SettingsHubModel& hub = open(true);
  EXPECT_EQ(hub.languageCode(), "");
  hub.chooseLanguage("es");
  EXPECT_TRUE(scheduler_.runUntil([&] { return hub.languageCode() == "es"; }));
  EXPECT_EQ(container_->read(localeProvider)->languageCode, "es");

  const auto& english = l10n();
  // The empty code stands for the system language, and "fr", which is not among the choices, falls
  // back to the code itself.
  const struct {
    const char* code;
    const char* name;
  } names[] = {{"", "System default"},
               {"en", "English"},
               {"ar", "العربية"},
               {"es", "Español"},
               {"fr", "fr"}};
  for (const auto& n : names) {
    EXPECT_EQ(localeName(n.code, english), QString::fromUtf8(n.name)) << n.code;
  }
  EXPECT_THAT(SettingsHubModel::languageChoices(), ElementsAre("", "en", "ar", "es"));
}

TEST_F(SettingsHubTest, ALanguageChoiceAndAnotherSaveLandingTogetherKeepBoth) {
  SettingsHubModel& hub = open(true);
  // The choice is deliberately not awaited, so the next save starts while it may still be under
  // way. Each carries only its own field, and neither may write back an old value of the other.
  hub.chooseLanguage("ar");
  auto& notifier = container_->notifier(appConfigNotifierProvider);
  const AppConfigChanges buffer{.logBufferSizeMb = 8};
  auto save = notifier.applyChanges(buffer);
  EXPECT_EQ(testing_support::await(scheduler_, save), nullptr);
  const AppConfig stored = container_->read(appConfigNotifierProvider);
  EXPECT_EQ(stored.languageCode, "ar");
  EXPECT_EQ(stored.logBufferSizeMb, 8);
}

}  // namespace
}  // namespace lumvane
