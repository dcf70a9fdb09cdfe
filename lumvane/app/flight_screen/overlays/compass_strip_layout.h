#pragma once

#include <QFont>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <span>
#include <vector>

namespace lumvane {

// The compass strip's fonts at scale b (logical px per design unit), in pixel sizes.
struct CompassStripFonts {
  explicit CompassStripFonts(double b);
  QFont label;   // degree labels: monospace 12b
  QFont letter;  // cardinal letters: bold 14b
  QFont marker;  // the marker letter "H": bold 12b
};

struct CompassTick {
  double x = 0;
  double top = 0;
  double bottom = 0;
  bool major = false;
};

struct CompassText {
  QString text;
  QRectF rect;
};

struct CompassMarkerMark {
  double x = 0;
  CompassText letter;
  QRectF background;
  QPolygonF triangle;
};

// Where everything on a strip of `size` goes, in the strip's own coordinates. The strip shows
// heading - 90 ... heading + 90 (both ends drawn), left to right whatever the text direction.
struct CompassStripLayout {
  std::vector<CompassTick> ticks;
  std::vector<CompassText> labels;
  std::vector<CompassText> letters;
  std::vector<CompassMarkerMark> markers;
  QPolygonF headingMark;
};

// Bearing minus heading, brought into [-180, 180].
[[nodiscard]] double compassRelativeAngle(double bearing, double heading);

[[nodiscard]] CompassStripLayout layoutCompassStrip(double heading,
                                                    std::span<const double> markerBearings,
                                                    QSizeF size, double b,
                                                    const CompassStripFonts& fonts);

}  // namespace lumvane
