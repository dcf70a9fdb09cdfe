#pragma once

#include <QString>
#include <QVariant>

#include <vector>

#include "lumvane/app/flight_screen/compass_controller.h"

namespace lumvane {

// One mark on the compass: a bearing in degrees clockwise from true north, in [0, 360), and the
// text of its badge (may be empty). In the controller's list as a {bearing, detail} map.
struct CompassMarker {
  double bearing = 0.0;
  QString detail;

  [[nodiscard]] QVariant toVariant() const;
  [[nodiscard]] static CompassMarker fromVariant(const QVariant& value);
};

// Publishes a copy of the list with `marker` appended.
void addMarker(CompassController& controller, const CompassMarker& marker);
// Publishes the empty list: every marker goes, whoever added it.
void clearMarkers(CompassController& controller);
[[nodiscard]] std::vector<CompassMarker> compassMarkers(const QVariantList& markers);

}  // namespace lumvane
