// The flight screen's layout as geometry: what the operator needs in flight lies under nothing
// else that draws or takes presses, at both window sizes and in both text directions.

#include <QQuickItem>

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"
#include "lumvane/app/testing/flight_screen_fakes.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using telemetry::testing_support::findItem;
using telemetry::testing_support::PanelDriver;
using uitest::FlightScreenFakes;
using uitest::UiHarness;

// The read-out with its figures and badges, the flight and camera buttons, the menu and the
// panel buttons.
const std::vector<QString> kNeededInFlight{"telemetry",  "flightButtons",      "cameraButtons",
                                           "menuButton", "allTelemetryButton", "terrainButton"};
// Everything else on the screen that draws or takes presses, over the main view.
const std::vector<QString> kOthers{"inset",
                                   "compassSlot",
                                   "cameraPosition",
                                   "pilotTray",
                                   "interfaceSelectionBanner",
                                   "interfaceLostBanner",
                                   "leftJoystickSlot",
                                   "rightJoystickSlot",
                                   "layerSwitchSlot",
                                   "allTelemetryPanelSlot",
                                   "terrainPanelSlot"};

// The item's box in the scene while it is shown with a size; a slot counts by what it loaded.
std::optional<QRectF> shownBox(QQuickItem* screen, const QString& name) {
  QQuickItem* item = findItem(screen, name);
  if (item == nullptr || !item->isVisible()) {
    return std::nullopt;
  }
  if (item->metaObject()->indexOfProperty("item") >= 0) {
    QQuickItem* const loaded = qvariant_cast<QQuickItem*>(item->property("item"));
    if (loaded == nullptr || !loaded->isVisible()) {
      return std::nullopt;
    }
    item = loaded;
  }
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  return box.isEmpty() ? std::nullopt : std::optional<QRectF>(box);
}

std::string describe(const QRectF& box) {
  return std::to_string(box.x()) + "," + std::to_string(box.y()) + " " +
         std::to_string(box.width()) + "x" + std::to_string(box.height());
}

TEST(DroneScreenGeometry, NothingCoversWhatTheOperatorNeedsInFlight) {
  enum class Open { allTelemetry, terrain };
  struct Case {
    QSize size;
    const char* language;
    Open open;
  };
  std::vector<Case> cases;
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    for (const char* language : {"en", "ar"}) {
      for (const Open open : {Open::allTelemetry, Open::terrain}) {
        cases.push_back({size, language, open});
      }
    }
  }
  // One case; its failed assertions end the case, not the test.
  const auto check = [](const Case& c) {
    FlightScreenFakes fakes;
    fakes.notifications.set({{.key = "geofence", .text = "Geofence reached"}});
    UiHarness::Options options;
    options.size = c.size;
    options.config.languageCode = c.language;
    options.config.networkInterfaceIp = "";  // the selection banner
    options.controlsMapping.virtualGamepadEnabled = true;
    options.prepareContainer = [&fakes](common::ProviderContainer& container) {
      fakes.install(container);
    };
    UiHarness ui(std::move(options));
    ui.step();
    QQuickItem* const screen = UiHarness::pageContent(ui.topPage());
    ASSERT_NE(screen, nullptr);
    auto* const frame = qvariant_cast<QObject*>(screen->property("frame"));
    ASSERT_NE(frame, nullptr);
    if (c.open == Open::terrain) {
      QMetaObject::invokeMethod(frame, "swap");
      ui.step();
      QMetaObject::invokeMethod(frame, "toggleTerrain");
    } else {
      PanelDriver panel(ui);
      panel.togglePanel();
      panel.openAll();
    }
    ui.step(std::chrono::seconds(1));
    static_cast<void>(ui.grab());

    ASSERT_TRUE(shownBox(screen, "interfaceSelectionBanner").has_value());
    ASSERT_TRUE(shownBox(screen, "leftJoystickSlot").has_value());
    ASSERT_TRUE(shownBox(screen, "rightJoystickSlot").has_value());
    ASSERT_TRUE(
        shownBox(screen, c.open == Open::terrain ? "terrainPanelSlot" : "allTelemetryPanelSlot")
            .has_value());
    std::vector<QString> all = kNeededInFlight;
    all.insert(all.end(), kOthers.begin(), kOthers.end());
    for (std::size_t i = 0; i < kNeededInFlight.size(); ++i) {
      // Everything the operator needs is shown, but the terrain button while the video is main.
      const bool expected = c.open == Open::terrain || kNeededInFlight[i] != "terrainButton";
      const auto needed = shownBox(screen, kNeededInFlight[i]);
      ASSERT_EQ(needed.has_value(), expected) << kNeededInFlight[i].toStdString();
      if (!needed) {
        continue;
      }
      for (std::size_t j = 0; j < all.size(); ++j) {
        if (j == i) {
          continue;
        }
        const auto other = shownBox(screen, all[j]);
        EXPECT_FALSE(other && needed->intersects(*other))
            << kNeededInFlight[i].toStdString() << " " << describe(*needed) << " under "
            << all[j].toStdString() << " " << describe(other.value_or(QRectF()));
      }
    }
    // Nor do the sticks, which take presses, lie on the layer switch.
    const auto stick = shownBox(screen, "leftJoystickSlot");
    const auto layerSwitch = shownBox(screen, "layerSwitchSlot");
    EXPECT_EQ(layerSwitch.has_value(), c.open == Open::terrain) << "the switch is the map's";
    EXPECT_FALSE(stick && layerSwitch && stick->intersects(*layerSwitch))
        << "left stick " << describe(*stick) << " on the layer switch "
        << describe(layerSwitch.value_or(QRectF()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " " +
                 c.language + (c.open == Open::terrain ? " map with terrain" : " all telemetry"));
    check(c);
  }
}

}  // namespace
}  // namespace lumvane
