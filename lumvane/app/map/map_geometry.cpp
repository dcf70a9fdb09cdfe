#include "lumvane/app/map/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

double zoomBelowWhichCovers(QPointF direction, const QRectF& label, std::span<const QRectF> atFar,
                            std::span<const QRectF> atNear) {
  // A box whose centre sits at end * scale + its own offset overlaps the label while, on each
  // axis, the centres are closer than half the two sizes: an open range of scales per axis.
  double highest = 0;
  const auto coverUpTo = [&label, &highest](QPointF end, const QRectF& box) {
    double low = 0;
    double high = std::numeric_limits<double>::infinity();
    const auto axis = [&low, &high](double along, double apart, double reach) {
      if (along == 0) {
        if (std::abs(apart) >= reach) {
          high = 0;
        }
        return;
      }
      const double a = (-reach - apart) / along;
      const double b = (reach - apart) / along;
      low = std::max(low, std::min(a, b));
      high = std::min(high, std::max(a, b));
    };
    const QPointF apart = box.center() - label.center();
    axis(end.x(), apart.x(), (box.width() + label.width()) / 2);
    axis(end.y(), apart.y(), (box.height() + label.height()) / 2);
    if (low < high) {
      highest = std::max(highest, high);
    }
  };
  for (const QRectF& box : atFar) {
    coverUpTo(direction / 2, box);
  }
  for (const QRectF& box : atNear) {
    coverUpTo(-direction / 2, box);
  }
  return highest > 0 ? std::log2(highest) : -std::numeric_limits<double>::infinity();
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
