#pragma once

#include <QObject>
#include <QUrl>

#include "common/state/provider_container.h"
#include "lumvane/app/shell/engine_singleton.h"

// The models' own headers are heavy and every screen root includes this one: only the generated
// meta-object code needs them whole.
Q_MOC_INCLUDE("lumvane/app/flight_screen/drone_screen_model.h")
Q_MOC_INCLUDE("lumvane/app/flight_screen/flight_buttons_model.h")
Q_MOC_INCLUDE("lumvane/app/flight_screen/pilot_tray_model.h")
Q_MOC_INCLUDE("lumvane/app/flight_screen/telemetry_readout_model.h")

namespace lumvane {

class DroneScreenModel;
class FlightButtonsModel;
class PilotTrayModel;
class TelemetryReadoutModel;

// Makes the flight screen's models for QML ("FlightScreen"): each is owned by the item passed
// in, so it goes with the item, and a swap or a return builds a fresh one.
class FlightScreenModelFactory : public QObject {
  Q_OBJECT

 public:
  static FlightScreenModelFactory* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<FlightScreenModelFactory>(*engine);
  }

  explicit FlightScreenModelFactory(common::ProviderContainer& container, QObject* parent = nullptr)
      : QObject(parent), container_(container) {}

  Q_INVOKABLE DroneScreenModel* droneScreen(QObject* owner);
  Q_INVOKABLE FlightButtonsModel* flightButtons(QObject* owner);
  Q_INVOKABLE TelemetryReadoutModel* telemetry(QObject* owner);
  Q_INVOKABLE PilotTrayModel* pilotTray(QObject* owner);

  // The page of a screen that the frame hosts, empty while it is not built.
  Q_INVOKABLE QUrl slotUrl(const QString& screen) const;

  // Makes this the engine's "FlightScreen" and adds the tinted icons to it.
  void install(QQmlEngine& engine);

 private:
  common::ProviderContainer& container_;
};

}  // namespace lumvane
