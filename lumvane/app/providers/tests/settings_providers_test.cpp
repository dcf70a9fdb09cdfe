/*
 * Checks that values derived from the settings records notify their listeners only when they
 * change themselves, and that the panel switches and map layer do the same. Each watched provider
 * is given a letter, and its changes append that letter to one shared string, so a comparison
 * shows both who was notified and in what order. Updates are saved through stores over a migrated
 * database, with the fake scheduler run until each save ends.
 */
#include "lumvane/app/providers/settings_providers.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <string>

#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing_support::await;

// The settings records over a migrated database, and a container with the providers.
class SettingsProvidersTest : public testing_support::MigratedDatabaseTest {
 protected:
  // The stores need the database, which the base class has ready only after its own SetUp; hence
  // the optional settings.
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    settings_.emplace(db_);
  }
  void TearDown() override {
    // Taken down from the user to the used: listeners, container, settings source, then the
    // database.
    subscriptions_.clear();
    container_.dispose();
    settings_.reset();
    MigratedDatabaseTest::TearDown();
  }

  // Adds `letter` to `notified_` on every change of the provider.
  template <typename P>
  void mark(const P& provider, char letter) {
    // The callback writes to the fixture through `this`, so the subscription is kept and closed in
    // TearDown. The letter is captured by value because it must outlive this call.
    subscriptions_.push_back(container_.listen(
        provider, [this, letter](const auto&, const auto&) { notified_.push_back(letter); }));
  }

  std::optional<testing_support::InstalledSettings> settings_;
  common::ProviderContainer container_;
  std::vector<common::Subscription> subscriptions_;
  std::string notified_;
};

// For updates that return no result; those that return an error go through await and are compared
// with nullptr. Taking the task by value keeps it alive while the scheduler runs.
void finish(common::FakeScheduler& scheduler, common::Task<void> task) {
  EXPECT_TRUE(scheduler.runUntil([&task] { return task.done(); }));
}

TEST_F(SettingsProvidersTest, DerivedValuesFollowOnlyTheirOwnField) {
  auto& config = container_.notifier(appConfigNotifierProvider);
  auto& mapping = container_.notifier(controlsMappingNotifierProvider);
  // The starting values come from the default records, and are read before the listeners are
  // attached.
  EXPECT_TRUE(container_.read(developerModeProvider));
  EXPECT_EQ(container_.read(localeProvider), std::nullopt);
  EXPECT_TRUE(container_.read(enableOnscreenKeyboardProvider));
  mark(developerModeProvider, 'D');
  mark(localeProvider, 'L');
  mark(enableOnscreenKeyboardProvider, 'K');

  // The steps share one container and build on each other, so their order matters. Each row gives
  // all three values after its step, but only the letters that step adds: switching developer mode
  // off keeps "es" and gives just "D". Saving an unchanged record gives no letter, "AR" is read
  // back as "ar", and an empty code means no locale.
  const struct {
    const char* step;
    std::function<void()> run;
    bool developerMode;
    std::optional<AppLocale> locale;
    bool onscreenKeyboard;
    const char* notified;
  } cases[] = {
      {"language es",
       [&] { EXPECT_EQ(await(scheduler_, config.updateLanguageCode("es")), nullptr); }, true,
       AppLocale{"es", "", ""}, true, "L"},
      {"developer mode off",
       [&] { EXPECT_EQ(await(scheduler_, config.disableDeveloperMode()), nullptr); }, false,
       AppLocale{"es", "", ""}, true, "D"},
      {"same record saved again",
       [&] { EXPECT_EQ(await(scheduler_, config.updateConfig(config.state())), nullptr); }, false,
       AppLocale{"es", "", ""}, true, ""},
      {"upper-case language",
       [&] { EXPECT_EQ(await(scheduler_, config.updateLanguageCode("AR")), nullptr); }, false,
       AppLocale{"ar", "", ""}, true, "L"},
      {"keyboard off",
       [&] {
         finish(scheduler_, mapping.updateMapping(
                                mapping.state().copyWith({.onscreenKeyboardEnabled = false})));
       },
       false, AppLocale{"ar", "", ""}, false, "K"},
      {"another key",
       [&] {
         // Changes the same record as the step before, but not the field the keyboard provider
         // follows, so no letter is expected.
         finish(scheduler_, mapping.updateMapping(mapping.state().copyWith({.keyYawLeft = "j"})));
       },
       false, AppLocale{"ar", "", ""}, false, ""},
      {"language cleared",
       [&] { EXPECT_EQ(await(scheduler_, config.updateLanguageCode("")), nullptr); }, false,
       std::nullopt, false, "L"},
  };
  for (const auto& c : cases) {
    // Without this, letters from earlier steps would count against the current one.
    notified_.clear();
    c.run();
    EXPECT_EQ(container_.read(developerModeProvider), c.developerMode) << c.step;
    EXPECT_EQ(container_.read(localeProvider), c.locale) << c.step;
    EXPECT_EQ(container_.read(enableOnscreenKeyboardProvider), c.onscreenKeyboard) << c.step;
    EXPECT_EQ(notified_, c.notified) << c.step;
  }
}

TEST_F(SettingsProvidersTest, SwitchesAndTheMapLayer) {
  auto& overlay = container_.notifier(showPerformanceOverlayProvider);
  auto& telemetry = container_.notifier(allTelemetryPanelOpenProvider);
  auto& layer = container_.notifier(mapTileLayerProvider);
  mark(showPerformanceOverlayProvider, 'O');
  mark(allTelemetryPanelOpenProvider, 'T');
  mark(mapTileLayerProvider, 'M');

  EXPECT_FALSE(container_.read(showPerformanceOverlayProvider));
  EXPECT_TRUE(overlay.toggle());
  EXPECT_FALSE(overlay.toggle());
  // The second toggle already switched it off, so this changes nothing and the string stays at two
  // letters.
  EXPECT_FALSE(overlay.disable());
  EXPECT_EQ(notified_, "OO");
  EXPECT_TRUE(telemetry.toggle());
  // Here the panel is still open, so disabling it is a real change and adds the second "T".
  EXPECT_FALSE(telemetry.disable());
  EXPECT_FALSE(container_.read(allTelemetryPanelOpenProvider));
  EXPECT_EQ(notified_, "OOTT");

  EXPECT_EQ(container_.read(mapTileLayerProvider), MapTileLayerType::satellite);
  // Satellite is already the current layer, so choosing it again must not notify; only the switch
  // to another layer adds "M".
  layer.setLayer(MapTileLayerType::satellite);
  EXPECT_EQ(notified_, "OOTT");
  layer.setLayer(MapTileLayerType::openStreetMap);
  EXPECT_EQ(container_.read(mapTileLayerProvider), MapTileLayerType::openStreetMap);
  EXPECT_EQ(notified_, "OOTTM");
}

}  // namespace
}  // namespace lumvane
