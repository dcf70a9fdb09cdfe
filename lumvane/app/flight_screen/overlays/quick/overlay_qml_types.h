#pragma once

// The overlays' models that their pages make, from the library below this one, which has no QML.
// qqml.h declares the resolver QML_FOREIGN befriends, which the models' headers do not bring.
#include <QtQml/qqml.h>
#include <QObject>

#include "lumvane/app/flight_screen/overlays/artificial_horizon_model.h"
#include "lumvane/app/flight_screen/overlays/compass_model.h"
#include "lumvane/app/flight_screen/overlays/home_point_compass_marker_model.h"

namespace lumvane {

struct ArtificialHorizonModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::ArtificialHorizonModel)
  QML_NAMED_ELEMENT(ArtificialHorizonModel)
};

struct CompassModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::CompassModel)
  QML_NAMED_ELEMENT(CompassModel)
};

struct HomePointCompassMarkerModelForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::HomePointCompassMarkerModel)
  QML_NAMED_ELEMENT(HomePointCompassMarkerModel)
};

}  // namespace lumvane
