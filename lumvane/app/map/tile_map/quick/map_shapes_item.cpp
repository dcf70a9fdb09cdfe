/*
 * Paints a list of polygons or polylines over a map. Shapes stay in geographic coordinates and are
 * projected anew on each paint, so a camera change needs only a repaint. Every setter ends by
 * requesting one, and paint() reads the shapes through the same keys that toVariant writes.
 */
#include "lumvane/app/map/tile_map/quick/map_shapes_item.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "lumvane/app/map/tile_map/dash_pattern.h"

namespace lumvane::tilemap {

MapShapesItem::MapShapesItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Takes no mouse buttons, so presses go on to the items beneath.
  setAcceptedMouseButtons(Qt::NoButton);
}

void MapShapesItem::setMap(TileMapItem* map) {
  if (map == map_) {
    return;
  }
  // Drops the former map's connection first; otherwise its camera would go on triggering repaints
  // here.
  disconnect(cameraConnection_);
  map_ = map;
  if (map_ != nullptr) {
    cameraConnection_ = connect(map_, &TileMapItem::cameraChanged, this, [this] { update(); });
  }
  emit mapChanged();
  update();
}

void MapShapesItem::setKind(const QString& kind) {
  if (kind == kind_) {
    return;
  }
  kind_ = kind;
  emit kindChanged();
  update();
}

// Does not compare with the old list, so every assignment emits and repaints.
void MapShapesItem::setShapes(const QVariantList& shapes) {
  shapes_ = shapes;
  emit shapesChanged();
  update();
}

// Uses map_ unchecked; paint() returns early when there is no map.
std::vector<QPointF> MapShapesItem::screenPoints(const QVariantList& points) const {
  std::vector<QPointF> screen;
  screen.reserve(static_cast<std::size_t>(points.size()));
  for (const QVariant& point : points) {
    const QVariantMap map = point.toMap();
    screen.push_back(map_->toScreen(map.value(QStringLiteral("latitude")).toDouble(),
                                    map.value(QStringLiteral("longitude")).toDouble()));
  }
  return screen;
}

void MapShapesItem::paint(QPainter* painter) {
  if (map_ == nullptr) {
    return;
  }
  painter->setRenderHint(QPainter::Antialiasing);
  // Any other kind, including an unset one, is drawn as polylines.
  const bool polygons = kind_ == QLatin1String("polygons");
  for (const QVariant& shape : shapes_) {
    const QVariantMap map = shape.toMap();
    const std::vector<QPointF> points = screenPoints(map.value(QStringLiteral("points")).toList());
    // One point makes no line.
    if (points.size() < 2) {
      continue;
    }
    if (polygons) {
      QPolygonF polygon(points.begin(), points.end());
      painter->setBrush(map.value(QStringLiteral("fill")).value<QColor>());
      painter->setPen(QPen(map.value(QStringLiteral("stroke")).value<QColor>(),
                           map.value(QStringLiteral("strokeWidth")).toDouble()));
      painter->drawPolygon(polygon);
      continue;
    }
    QPen pen(map.value(QStringLiteral("color")).value<QColor>(),
             map.value(QStringLiteral("width")).toDouble());
    // Qt's default square cap adds half the pen width at each end, so a 4 pixel line would close a
    // 4 pixel gap completely.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    const double dash = map.value(QStringLiteral("dash")).toDouble();
    if (dash <= 0) {
      painter->drawPolyline(points.data(), static_cast<int>(points.size()));
      continue;
    }
    // The points are already in screen pixels, so dashes keep about the same length at every zoom.
    for (const QLineF& segment :
         dashSegments(points, dash, map.value(QStringLiteral("gap")).toDouble())) {
      painter->drawLine(segment);
    }
  }
}

}  // namespace lumvane::tilemap

#include "moc_map_shapes_item.cpp"
