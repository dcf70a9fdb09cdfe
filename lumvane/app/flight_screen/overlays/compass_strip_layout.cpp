/*
 * Computes the shapes and text boxes of the compass strip without painting them. The strip spans
 * 180 degrees with the heading in the middle: a bearing is first made relative to the heading,
 * then scaled to an x position. Ticks, labels and cardinal letters outside the span are dropped,
 * while markers are held at its edge.
 */
#include "lumvane/app/flight_screen/overlays/compass_strip_layout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace lumvane {
namespace {

// The offsets of the labels and letters below are pixels whatever the scale.
constexpr double kTextOffset = 2.0;

QFont pixelFont(double size, bool bold, bool monospace) {
  QFont font;
  if (monospace) {
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
  }
  // Qt accepts only pixel sizes above 0, so a size that rounds to 0 becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setBold(bold);
  return font;
}

// `text` centred on x with its top at `top`.
CompassText centred(const QString& text, const QFont& font, double x, double top) {
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(text);
  return {text, QRectF(x - width / 2, top, width, metrics.height())};
}

}  // namespace

CompassStripFonts::CompassStripFonts(double b)
    : label(pixelFont(12 * b, false, true)),
      letter(pixelFont(14 * b, true, false)),
      marker(pixelFont(12 * b, true, false)) {}

double compassRelativeAngle(double bearing, double heading) {
  // Takes the short way round: bearing 350 at heading 10 gives 340, then -20. One correction
  // brings the result into [-180, 180] as long as the difference is within 540 either way.
  double relative = bearing - heading;
  if (relative > 180) {
    relative -= 360;
  } else if (relative < -180) {
    relative += 360;
  }
  return relative;
}

CompassStripLayout layoutCompassStrip(double heading, std::span<const double> markerBearings,
                                      QSizeF size, double b, const CompassStripFonts& fonts) {
  const double w = size.width();
  const double h = size.height();
  const double x0 = w / 2;
  const double perDegree = w / 180;
  CompassStripLayout layout;

  for (int degrees = 0; degrees < 360; degrees += 10) {
    const double relative = compassRelativeAngle(degrees, heading);
    // Both ends count: heading 0 shows 19 ticks, from 270 through 0 to 90, and heading 5 shows 18.
    if (relative < -90 || relative > 90) {
      continue;
    }
    const double x = x0 + relative * perDegree;
    const bool major = degrees % 30 == 0;
    const double bottom = h / 2 + (major ? 12 : 6) * b;
    layout.ticks.push_back({x, h / 2, bottom, major});
    if (major) {
      layout.labels.push_back(
          centred(QString::number(degrees) + QChar(0x00B0), fonts.label, x, bottom + kTextOffset));
    }
  }

  static constexpr struct {
    int degrees;
    char letter;
  } kCardinals[] = {{0, 'N'}, {90, 'E'}, {180, 'S'}, {270, 'W'}};
  for (const auto& cardinal : kCardinals) {
    const double relative = compassRelativeAngle(cardinal.degrees, heading);
    if (relative >= -90 && relative <= 90) {
      layout.letters.push_back(centred(QString(QChar::fromLatin1(cardinal.letter)), fonts.letter,
                                       x0 + relative * perDegree, kTextOffset));
    }
  }

  const QFontMetricsF markerMetrics(fonts.marker);
  const QString markerLetter = QStringLiteral("H");
  const double textWidth = markerMetrics.horizontalAdvance(markerLetter);
  const double textHeight = markerMetrics.height();
  for (const double bearing : markerBearings) {
    // A marker behind the drone stays at the nearer edge: bearing 200 at heading 0 becomes -160,
    // then -90, the left end.
    const double angle = std::clamp(compassRelativeAngle(bearing, heading), -90.0, 90.0);
    // Keeps the whole triangle, 4 * b to each side, inside the strip. std::clamp needs its low
    // bound not above the high one, which the std::max ensures when the strip is narrower than 8 *
    // b.
    const double x = std::clamp(x0 + angle * perDegree, 4 * b, std::max(4 * b, w - 4 * b));
    // The letter is held inside separately, so near an edge it moves off centre while the triangle
    // still points at x. With a text 10 wide and x at 4, left would be -1 and becomes 0.
    const double left = std::clamp(x - textWidth / 2, 0.0, std::max(0.0, w - textWidth));
    CompassMarkerMark mark;
    mark.x = x;
    mark.letter = {markerLetter, QRectF(left, 0, textWidth, textHeight)};
    mark.background = QRectF(QPointF(left - 2 * b, -b),
                             QPointF(left - 2 * b + textWidth + 4 * b, textHeight + b));
    mark.triangle << QPointF(x - 4 * b, textHeight + 2 * b)
                  << QPointF(x + 4 * b, textHeight + 2 * b) << QPointF(x, textHeight + 10 * b);
    layout.markers.push_back(mark);
  }

  // y grows downwards, so the mark points up, and it stays in the middle while the scale moves
  // with the heading.
  const double tip = 0.58 * h;
  layout.headingMark << QPointF(x0, tip) << QPointF(x0 - 5 * b, tip + 10 * b)
                     << QPointF(x0 + 5 * b, tip + 10 * b);
  return layout;
}

}  // namespace lumvane
