#include <QQuickItem>

#include <chrono>
#include <vector>

#include "lumvane/app/testing/flight_screen_fakes.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane::uitest {
namespace {

using namespace std::chrono_literals;

// One drone for every state of the flight screen; each state sets it up afresh.
FlightScreenFakes& drone() {
  static FlightScreenFakes fakes;
  return fakes;
}

// Armed in POS, 12:34 into the flight, the figures known, one badge at each level.
void armedInPos(UiHarness::Options& options) {
  FlightScreenFakes& fakes = drone();
  fakes.armed = true;
  fakes.airborne = true;
  fakes.mode = 3;
  fakes.flightTime = std::chrono::duration_cast<common::Duration>(12min + 34s);
  fakes.altitude = Alt{.value = 42.3, .source = AltSource::rangefinder};
  VehiclePositionData position;
  position.horizontalSpeedMs = 2.5;
  position.verticalSpeedMs = -0.04;
  fakes.position.set(position);
  fakes.warnings.set(WarningLevels{
      .bat = WarnLevel::none, .sen = WarnLevel::low, .clb = WarnLevel::mid, .dev = WarnLevel::max});
  fakes.notifications.set({});
  options.config.networkInterfaceIp = "127.0.0.1";
  options.prepareContainer = [](common::ProviderContainer& container) {
    drone().install(container);
  };
}

void armedInPosArabic(UiHarness::Options& options) {
  armedInPos(options);
  arabic(options);
}

const std::vector<PilotNotification> kAlerts = {
    {.key = "geofence", .text = "Geofence reached", .level = PilotNotificationLevel::max},
    {.key = "obstacle", .text = "Obstacle ahead", .level = PilotNotificationLevel::mid},
    {.key = "landing", .text = "Automatic landing", .level = PilotNotificationLevel::low},
};

// New notifications after the screen is up: the newest peeks.
void notificationsArrive(UiHarness& ui) {
  drone().notifications.set(kAlerts);
  ui.step(100ms);
}

void trayExpanded(UiHarness& ui) {
  notificationsArrive(ui);
  ui.step(3s);
  QQuickItem* const tray = ui.find(QStringLiteral("pilotTray"));
  if (tray != nullptr) {
    ui.click(tray->mapToScene(QPointF(tray->width() / 2, 20)));
  }
  ui.step(100ms);
}

// Developer mode with an address that is not among the machine's: the lost banner, and the menu
// opened over it.
void lostInDeveloperMode(UiHarness::Options& options) {
  armedInPos(options);
  options.config.networkInterfaceIp = "10.99.0.1";
  options.config.developerModeEnabled = true;
}

// The banner lies over the menu button (the frame stacks it higher), so the button is activated
// directly rather than clicked.
void openMenu(UiHarness& ui) {
  QQuickItem* const button = ui.find(QStringLiteral("menuButton"));
  if (button != nullptr) {
    QMetaObject::invokeMethod(button, "activated");
  }
  ui.step(100ms);
}

const ScreenshotStateGroup flightStates({
    {"flight-armed-pos", armedInPos, {}},
    {"flight-armed-pos-ar", armedInPosArabic, {}},
    {"flight-tray-peek", armedInPos, notificationsArrive},
    {"flight-tray-peek-ar", armedInPosArabic, notificationsArrive},
    {"flight-tray-expanded", armedInPos, trayExpanded},
    {"flight-tray-expanded-ar", armedInPosArabic, trayExpanded},
    {"flight-lost-menu-dev", lostInDeveloperMode, openMenu},
    {"flight-lost-menu-dev-ar",
     [](UiHarness::Options& options) {
       lostInDeveloperMode(options);
       arabic(options);
     },
     openMenu},
    {"flight-armed-red-notice", armedInPos,
     [](UiHarness& /*ui*/) { reportUserErrorStr("Failed to send mode. Reason: No link"); }},
    {"flight-armed-red-notice-ar", armedInPosArabic,
     [](UiHarness& /*ui*/) { reportUserErrorStr("Failed to send mode. Reason: No link"); }},
});

}  // namespace
}  // namespace lumvane::uitest
