/*
 * Looks a route name up in a fixed table and returns a screen name, with developer mode deciding
 * whether restricted entries open.
 */
#include "lumvane/app/shell/route_table.h"

#include <array>

namespace lumvane {
namespace {

struct Route {
  const char* name;
  const char* screen;
  bool developerOnly;
};

constexpr std::array kRoutes = {
    Route{"/settings", "SettingsScreen", false},
    Route{"/calibration", "CalibrationWidget", true},
    Route{"/parameters", "ParameterSettingsDialog", false},
    Route{"/controls", "ControlsMappingScreen", false},
    Route{"/flight-rules", "GotoConfigEditorScreen", false},
    Route{"/config", "ConfigEditorScreen", true},
    Route{"/registration", "RegistrationWidget", true},
    Route{"/ulg", "UlgScreen", true},
    Route{"/logs", "LogsViewerScreen", true},
};

}  // namespace

QString routeScreen(const QString& routeName, bool developerMode) {
  for (const Route& route : kRoutes) {
    // The match is exact and case-sensitive: "/config" gives ConfigEditorScreen in developer mode
    // and SettingsScreen otherwise, while "/config/" matches no entry and ends at DroneScreen.
    if (routeName == QLatin1String(route.name)) {
      return QLatin1String(route.developerOnly && !developerMode ? "SettingsScreen" : route.screen);
    }
  }
  return QStringLiteral("DroneScreen");
}

}  // namespace lumvane
