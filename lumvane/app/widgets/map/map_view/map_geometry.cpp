/*
 * Small helpers for map positions: a midpoint, a flat-earth distance, and equality tests that
 * accept tiny differences in position or heading.
 */
#include "lumvane/app/widgets/map/map_view/map_geometry.h"

#include <cmath>
#include <numbers>

#include "lumvane/app/widgets/map/geo/geo.h"

namespace lumvane::mapview {
namespace {

constexpr double kFlatRadius = 6371000.0;
constexpr double kSameLatLngMeters = 0.05;
constexpr double kSameHeadingDegrees = 0.1;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

LatLng pointBetween(const LatLng& a, const LatLng& b) {
  return {(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2};
}

double distanceMetersFast(const LatLng& a, const LatLng& b) {
  // Meridians converge towards the poles, so the longitude difference shrinks by the cosine of the
  // middle latitude: at 60 degrees, one degree spans about 55.6 km instead of 111.2.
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
