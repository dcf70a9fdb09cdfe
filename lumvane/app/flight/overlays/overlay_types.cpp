#include <QCoreApplication>
#include <QQmlEngine>

#include "lumvane/app/flight/overlays/artificial_horizon_state.h"
#include "lumvane/app/flight/overlays/compass_state.h"
#include "lumvane/app/flight/overlays/home_point_compass_marker_state.h"
#include "lumvane/app/flight/overlays/quick/compass_strip_item.h"
#include "lumvane/app/flight/overlays/quick/joystick_item.h"

namespace {

void registerFlightOverlayTypes() {
  using namespace lumvane;
  const char* const uri = "Lumvane.Overlays";
  qmlRegisterType<ArtificialHorizonState>(uri, 1, 0, "ArtificialHorizonState");
  qmlRegisterType<CompassState>(uri, 1, 0, "CompassState");
  qmlRegisterType<CompassStripItem>(uri, 1, 0, "CompassStripItem");
  qmlRegisterType<HomePointCompassMarkerState>(uri, 1, 0, "HomePointCompassMarkerState");
  qmlRegisterType<JoystickItem>(uri, 1, 0, "JoystickItem");
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerFlightOverlayTypes)
