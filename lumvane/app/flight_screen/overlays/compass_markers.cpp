/*
 * Converts compass markers to and from the maps kept in the controller's list, and changes that
 * list by publishing a whole new one.
 */
#include "lumvane/app/flight_screen/overlays/compass_markers.h"

#include <QVariantMap>

namespace lumvane {

QVariant CompassMarker::toVariant() const {
  return QVariantMap{{QStringLiteral("bearing"), bearing}, {QStringLiteral("detail"), detail}};
}

CompassMarker CompassMarker::fromVariant(const QVariant& value) {
  // A value that is no map, or lacks a key, gives bearing 0 or an empty text instead of an error.
  const QVariantMap map = value.toMap();
  return {map.value(QStringLiteral("bearing")).toDouble(),
          map.value(QStringLiteral("detail")).toString()};
}

void addMarker(CompassController& controller, const CompassMarker& marker) {
  // This is a copy, and one entry longer once appended, so setMarkers sees a difference and
  // signals even for a duplicate marker.
  QVariantList markers = controller.markers();
  markers.append(marker.toVariant());
  controller.setMarkers(markers);
}

void clearMarkers(CompassController& controller) { controller.setMarkers({}); }

std::vector<CompassMarker> compassMarkers(const QVariantList& markers) {
  std::vector<CompassMarker> result;
  result.reserve(static_cast<std::size_t>(markers.size()));
  for (const QVariant& marker : markers) {
    result.push_back(CompassMarker::fromVariant(marker));
  }
  return result;
}

}  // namespace lumvane
