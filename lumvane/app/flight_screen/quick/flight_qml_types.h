#pragma once

// The flight screen's models, made by the library below this one, which has no QML; their pages
// only read them, and FlightScreen hands each page its own.
// qqml.h declares the resolver QML_FOREIGN befriends, which the models' headers do not bring.
#include <QtQml/qqml.h>
#include <QObject>

#include "lumvane/app/flight_screen/compass_controller.h"
#include "lumvane/app/flight_screen/drone_screen_model.h"
#include "lumvane/app/flight_screen/flight_buttons_model.h"
#include "lumvane/app/flight_screen/flight_screen_model_factory.h"
#include "lumvane/app/flight_screen/pilot_tray_model.h"
#include "lumvane/app/flight_screen/telemetry_readout_model.h"

namespace lumvane {

struct FlightScreenModelFactoryForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::FlightScreenModelFactory)
  QML_NAMED_ELEMENT(FlightScreen)
  QML_SINGLETON
};

struct CompassControllerForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::CompassController)
  QML_NAMED_ELEMENT(CompassController)
  QML_UNCREATABLE("made by the flight screen")
};

struct DroneScreenModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::DroneScreenModel)
  QML_NAMED_ELEMENT(DroneScreenModel)
  QML_UNCREATABLE("made by the flight screen")
};

struct FlightButtonsModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::FlightButtonsModel)
  QML_NAMED_ELEMENT(FlightButtonsModel)
  QML_UNCREATABLE("made by the flight screen")
};

struct PilotTrayModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::PilotTrayModel)
  QML_NAMED_ELEMENT(PilotTrayModel)
  QML_UNCREATABLE("made by the flight screen")
};

struct TelemetryReadoutModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::TelemetryReadoutModel)
  QML_NAMED_ELEMENT(TelemetryReadoutModel)
  QML_UNCREATABLE("made by the flight screen")
};

}  // namespace lumvane
