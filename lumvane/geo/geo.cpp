/*
 * Works out distances and bearings on a sphere from points in degrees, and the text for a
 * distance. The functions keep no state; angles turn into radians on the way in and back into
 * degrees on the way out.
 */
#include "lumvane/geo/geo.h"

#include <cmath>
#include <numbers>

#include "common/format/number_format.h"

namespace lumvane::geo {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

}  // namespace

std::optional<LatLng> validLatLng(std::optional<double> latitude, std::optional<double> longitude) {
  if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude)) {
    return std::nullopt;
  }
  if (*latitude < -90 || *latitude > 90 || *longitude < -180 || *longitude > 180) {
    return std::nullopt;
  }
  return LatLng{*latitude, *longitude};
}

double distanceMeters(LatLng from, LatLng to) {
  const double phi1 = from.latitude * kRadiansPerDegree;
  const double phi2 = to.latitude * kRadiansPerDegree;
  const double sinHalfPhi = std::sin((phi2 - phi1) / 2);
  // No wrap is needed at the antimeridian: 179.5 to -179.5 differs by -359, and the squared sine
  // of half of that equals the one for half a degree.
  const double sinHalfLambda = std::sin((to.longitude - from.longitude) * kRadiansPerDegree / 2);
  const double a =
      sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda;
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return std::round(kEarthRadiusMeters * c);
}

double initialBearingDegrees(LatLng from, LatLng to) {
  const double phi1 = from.latitude * kRadiansPerDegree;
  const double phi2 = to.latitude * kRadiansPerDegree;
  const double deltaLambda = (to.longitude - from.longitude) * kRadiansPerDegree;
  const double y = std::sin(deltaLambda) * std::cos(phi2);
  const double x =
      std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda);
  // atan2 gives -180 to 180, so due west comes as -90 and leaves as 270.
  const double bearing = std::fmod(std::atan2(y, x) / kRadiansPerDegree + 360, 360);
  // fmod of a value just below 360 may round up to 360 itself.
  return bearing >= 360 ? 0 : bearing;
}

double headingDifferenceDegrees(double a, double b) {
  // 350 and 10 lie 340 apart, so the shorter way is 20.
  const double d = std::fmod(std::abs(a - b), 360);
  return d > 180 ? 360 - d : d;
}

std::string formatDistance(double meters) {
  const double rounded = std::round(meters);
  if (rounded < 1000) {
    return common::formatFixed(rounded, 0) + " m";
  }
  // Starts from the unrounded metres: 1006 gives "1.01 km".
  return common::formatFixed(meters / 1000, 2) + " km";
}

}  // namespace lumvane::geo
