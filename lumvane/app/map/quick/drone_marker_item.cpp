/*
 * Draws the drone chevron by handing the item's current size to the shared painter, and leaves
 * mouse buttons to items beneath.
 */
#include "lumvane/app/map/quick/drone_marker_item.h"

#include "lumvane/app/map/drone_marker.h"

namespace lumvane::mapview {

DroneMarkerItem::DroneMarkerItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
}

void DroneMarkerItem::paint(QPainter* painter) { DroneMarkerPainter::paint(*painter, size()); }

}  // namespace lumvane::mapview

#include "moc_drone_marker_item.cpp"
