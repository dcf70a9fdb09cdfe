#include "lumvane/app/map/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lumvane/geo/geo.h"

namespace lumvane::mapview {
namespace {

constexpr double kFlatRadius = 6371000.0;
constexpr double kSameLatLngMeters = 0.05;
constexpr double kSameHeadingDegrees = 0.1;
constexpr double kLabelGap = 4;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

LatLng pointBetween(const LatLng& a, const LatLng& b) {
  return {(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2};
}

QPointF offsetBesideLine(QPointF direction, QSizeF label, std::span<const QRectF> keepClear) {
  const double length = std::hypot(direction.x(), direction.y());
  // Screen y grows downwards, so this normal points below the line, or right of an upright one.
  QPointF normal = length > 0 ? QPointF(-direction.y(), direction.x()) / length : QPointF(0, 1);
  if (normal.y() < 0 || (normal.y() == 0 && normal.x() < 0)) {
    normal = -normal;
  }
  // How far a box reaches along the normal from its centre.
  const auto reach = [&normal](QSizeF size) {
    return (size.width() * std::abs(normal.x()) + size.height() * std::abs(normal.y())) / 2;
  };
  double beyond = 0;
  for (const QRectF& box : keepClear) {
    beyond = std::max(beyond, QPointF::dotProduct(box.center(), normal) + reach(box.size()));
  }
  return normal * (beyond + kLabelGap + reach(label));
}

double distanceMetersFast(const LatLng& a, const LatLng& b) {
  const double x =
      radians(b.longitude - a.longitude) * std::cos(radians((a.latitude + b.latitude) / 2));
  const double y = radians(b.latitude - a.latitude);
  return std::sqrt(x * x + y * y) * kFlatRadius;
}

bool sameLatLng(const LatLng& a, const LatLng& b) {
  return distanceMetersFast(a, b) < kSameLatLngMeters;
}

bool sameHeading(double a, double b) {
  return geo::headingDifferenceDegrees(a, b) < kSameHeadingDegrees;
}

}  // namespace lumvane::mapview
