#pragma once

#include <QPointF>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <limits>
#include <vector>

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::tilemap {

struct MapPolygon {
  std::vector<LatLng> points;
  QRgb stroke = 0;
  QRgb fill = 0;
  double strokeWidth = 1.0;

  friend bool operator==(const MapPolygon&, const MapPolygon&) = default;
};

// Dashed when `dash` is positive: `dash` on, `gap` off, stretched to fit the line.
struct MapPolyline {
  std::vector<LatLng> points;
  QRgb color = 0;
  double width = 1.0;
  double dash = 0.0;
  double gap = 0.0;

  friend bool operator==(const MapPolyline&, const MapPolyline&) = default;
};

// An item centred on a point, moved by `offset` screen pixels; what it shows is named by `kind`
// for the screen that draws it. Markers stay upright: the map never turns.
struct MapMarker {
  LatLng point;
  QSizeF size;
  QPointF offset;
  QString kind;
  QString text;
  QRgb color = 0;
  // A number the screen gives back with the marker's input (the corner of a selection).
  int tag = -1;
  double rotation = 0.0;
  // While the map's zoom is below `asideBelowZoom` the marker is moved by `asideOffset` instead.
  double asideBelowZoom = -std::numeric_limits<double>::infinity();
  QPointF asideOffset;

  friend bool operator==(const MapMarker&, const MapMarker&) = default;
};

[[nodiscard]] MapMarker makeMarker(QString kind, LatLng point, QSizeF size, QRgb color = 0);
[[nodiscard]] MapPolyline dashedLine(std::vector<LatLng> points, QRgb color, double width,
                                     double dash, double gap);

// The forms QML binds to.
[[nodiscard]] QVariantMap toVariant(const LatLng& point);
[[nodiscard]] QVariantMap toVariant(const MapPolygon& polygon);
[[nodiscard]] QVariantMap toVariant(const MapPolyline& polyline);
[[nodiscard]] QVariantMap toVariant(const MapMarker& marker);

}  // namespace lumvane::tilemap
