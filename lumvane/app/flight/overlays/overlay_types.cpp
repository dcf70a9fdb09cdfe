/*
 * Makes the flight overlay classes available to QML as version 1.0 of one import. The registration
 * is hooked to application start-up, so it needs no explicit call.
 */
#include <QCoreApplication>
#include <QQmlEngine>

#include "lumvane/app/flight/overlays/artificial_horizon_model.h"
#include "lumvane/app/flight/overlays/compass_model.h"
#include "lumvane/app/flight/overlays/home_point_compass_marker_model.h"
#include "lumvane/app/flight/overlays/quick/compass_strip_item.h"
#include "lumvane/app/flight/overlays/quick/joystick_item.h"

namespace {

void registerFlightOverlayTypes() {
  using namespace lumvane;
  const char* const uri = "Lumvane.Overlays";
  qmlRegisterType<ArtificialHorizonModel>(uri, 1, 0, "ArtificialHorizonModel");
  qmlRegisterType<CompassModel>(uri, 1, 0, "CompassModel");
  qmlRegisterType<CompassStripItem>(uri, 1, 0, "CompassStripItem");
  qmlRegisterType<HomePointCompassMarkerModel>(uri, 1, 0, "HomePointCompassMarkerModel");
  qmlRegisterType<JoystickItem>(uri, 1, 0, "JoystickItem");
}

}  // namespace

// Runs the function while the QCoreApplication is being constructed, which is before an engine
// created after it can load QML that imports these types.
Q_COREAPP_STARTUP_FUNCTION(registerFlightOverlayTypes)
