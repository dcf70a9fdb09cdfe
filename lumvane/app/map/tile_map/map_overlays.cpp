/*
 * Builds map overlays and turns them into the variant maps that QML and the drawing items read.
 * Each overload of toVariant writes a flat map of named values, with the points of a shape as a
 * nested list of latitude and longitude maps. The key strings are the contract with the readers: a
 * renamed key reads back as an empty value, not as an error.
 */
#include "lumvane/app/map/tile_map/map_overlays.h"

#include <QColor>
#include <QVariantList>

#include <cmath>
#include <utility>

namespace lumvane::tilemap {
namespace {

// Keeps the order of the points, which is the order the outline or line is drawn in.
QVariantList pointList(const std::vector<LatLng>& points) {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const LatLng& point : points) {
    list.append(toVariant(point));
  }
  return list;
}

}  // namespace

// Fields not passed in keep their defaults: no offset, tag -1, no rotation and no aside position.
// The default colour 0 is fully transparent.
MapMarker makeMarker(QString kind, LatLng point, QSizeF size, QRgb color) {
  MapMarker marker;
  marker.kind = std::move(kind);
  marker.point = point;
  marker.size = size;
  marker.color = color;
  return marker;
}

// A dash of 0 or less yields a line that is drawn solid.
MapPolyline dashedLine(std::vector<LatLng> points, QRgb color, double width, double dash,
                       double gap) {
  MapPolyline line;
  line.points = std::move(points);
  line.color = color;
  line.width = width;
  line.dash = dash;
  line.gap = gap;
  return line;
}

QVariantMap toVariant(const LatLng& point) {
  return {{QStringLiteral("latitude"), point.latitude},
          {QStringLiteral("longitude"), point.longitude}};
}

QVariantMap toVariant(const MapPolygon& polygon) {
  // fromRgba keeps the alpha byte, which the plain QColor constructor from a QRgb drops; a
  // translucent fill depends on it.
  return {{QStringLiteral("points"), pointList(polygon.points)},
          {QStringLiteral("stroke"), QColor::fromRgba(polygon.stroke)},
          {QStringLiteral("fill"), QColor::fromRgba(polygon.fill)},
          {QStringLiteral("strokeWidth"), polygon.strokeWidth}};
}

QVariantMap toVariant(const MapPolyline& polyline) {
  return {{QStringLiteral("points"), pointList(polyline.points)},
          {QStringLiteral("color"), QColor::fromRgba(polyline.color)},
          {QStringLiteral("width"), polyline.width},
          {QStringLiteral("dash"), polyline.dash},
          {QStringLiteral("gap"), polyline.gap}};
}

QVariantMap toVariant(const MapMarker& marker) {
  QVariantMap map{{QStringLiteral("latitude"), marker.point.latitude},
                  {QStringLiteral("longitude"), marker.point.longitude},
                  {QStringLiteral("width"), marker.size.width()},
                  {QStringLiteral("height"), marker.size.height()},
                  {QStringLiteral("dx"), marker.offset.x()},
                  {QStringLiteral("dy"), marker.offset.y()},
                  {QStringLiteral("kind"), marker.kind},
                  {QStringLiteral("text"), marker.text},
                  {QStringLiteral("color"), QColor::fromRgba(marker.color)},
                  {QStringLiteral("tag"), marker.tag},
                  {QStringLiteral("rotation"), marker.rotation}};
  // The default is minus infinity, meaning never aside. The three keys are then left out together,
  // so a reader must check that asideBelowZoom is present before using the offsets.
  if (std::isfinite(marker.asideBelowZoom)) {
    map.insert(QStringLiteral("asideBelowZoom"), marker.asideBelowZoom);
    map.insert(QStringLiteral("asideDx"), marker.asideOffset.x());
    map.insert(QStringLiteral("asideDy"), marker.asideOffset.y());
  }
  return map;
}

}  // namespace lumvane::tilemap
