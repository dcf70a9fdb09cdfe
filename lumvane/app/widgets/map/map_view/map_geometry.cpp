#include "lumvane/app/widgets/map/map_view/map_geometry.h"

#include <QString>

#include <cmath>
#include <numbers>

namespace lumvane::mapview {
namespace {

constexpr double kGreatCircleRadius = 6378137.0;
constexpr double kFlatRadius = 6371000.0;
constexpr double kSameLatLngMeters = 0.05;
constexpr double kSameHeadingDegrees = 0.1;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

double greatCircleMeters(const LatLng& a, const LatLng& b) {
  const double dLat = radians(b.latitude - a.latitude);
  const double dLon = radians(b.longitude - a.longitude);
  const double h = std::pow(std::sin(dLat / 2), 2) + std::cos(radians(a.latitude)) *
                                                         std::cos(radians(b.latitude)) *
                                                         std::pow(std::sin(dLon / 2), 2);
  const double c = 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
  return std::round(kGreatCircleRadius * c);
}

std::string formatDistance(double meters) {
  if (meters < 1000) {
    return std::to_string(std::lround(meters)) + " m";
  }
  return QString::number(meters / 1000, 'f', 2).toStdString() + " km";
}

LatLng pointBetween(const LatLng& a, const LatLng& b) {
  return {(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2};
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
  // A floored modulo: fmod keeps the sign of a negative left side.
  double d = std::fmod(a - b + 180.0, 360.0);
  if (d < 0) {
    d += 360.0;
  }
  return std::abs(d - 180.0) < kSameHeadingDegrees;
}

bool isValidPosition(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

}  // namespace lumvane::mapview
