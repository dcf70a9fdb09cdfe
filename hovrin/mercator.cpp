#include "hovrin/mercator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace hovrin {

namespace {

constexpr double kMaxLatitude = 85.05112878;
constexpr double kDegreesToRadians = 0.017453292519943295;

// floor as an integer, defined for every double: NaN gives 0, values beyond the range its ends.
std::int64_t floorToInt64(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exact as a double; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  const double floored = std::floor(value);
  if (floored >= kLimit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (floored < -kLimit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(floored);
}

double tilesPerSide(std::int64_t zoom) { return std::exp2(static_cast<double>(zoom)); }

double tileX(double longitude, double n) { return (longitude + 180.0) / 360.0 * n; }

double tileY(double latitude, double n) {
  const double phi = latitude * kDegreesToRadians;
  return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * n;
}

double rowToLatitude(double y, double n) {
  return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / n))) / kDegreesToRadians;
}

}  // namespace

TileCoordinates tileXYZ(std::int64_t zoom, double latitude, double longitude) {
  if (!std::isnan(latitude)) {
    latitude = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
  }
  const double n = tilesPerSide(zoom);
  return {floorToInt64(tileX(longitude, n)), floorToInt64(tileY(latitude, n))};
}

TilePosition tilePosition(std::int64_t zoom, double latitude, double longitude) {
  const double n = tilesPerSide(zoom);
  const double x = tileX(longitude, n);
  const double y = tileY(latitude, n);
  // The row comes from the clamped latitude, the fraction from the latitude itself.
  const double rowY = std::abs(latitude) > kMaxLatitude
                          ? tileY(std::clamp(latitude, -kMaxLatitude, kMaxLatitude), n)
                          : y;
  const TileCoordinates tile{floorToInt64(x), floorToInt64(rowY)};
  return {tile, {x - static_cast<double>(tile.x), y - static_cast<double>(tile.y)}};
}

TileNeighbourhood::TileNeighbourhood(std::int64_t zoom, TileCoordinates tile)
    : n_(tilesPerSide(zoom)),
      tile_(tile),
      middleLatitude_(rowToLatitude(static_cast<double>(tile.y) + 0.5, n_)),
      rowAtMiddle_(tileY(middleLatitude_, n_)) {
  // The row position's derivatives by latitude in degrees: tileY is n/2 - n/(2 pi) g(phi), whose
  // first four derivatives are sec, sec tan, sec (2 tan^2 + 1) and sec tan (6 tan^2 + 5).
  const double phi = middleLatitude_ * kDegreesToRadians;
  const double sec = 1.0 / std::cos(phi);
  const double tan = std::tan(phi);
  const double scale = -n_ / (2.0 * std::numbers::pi);
  const double k = kDegreesToRadians;
  slope_ = scale * sec * k;
  curve_ = scale * sec * tan * k * k / 2.0;
  bend_ = scale * sec * (2.0 * tan * tan + 1.0) * k * k * k / 6.0;
  twist_ = scale * sec * tan * (6.0 * tan * tan + 5.0) * k * k * k * k / 24.0;
}

std::optional<TileFraction> TileNeighbourhood::fractionOf(double latitude, double longitude) const {
  // Also false for a latitude that is not a number.
  if (!(std::abs(latitude) <= kMaxLatitude)) {
    return std::nullopt;
  }
  const double d = latitude - middleLatitude_;
  const double x = tileX(longitude, n_) - static_cast<double>(tile_.x);
  const double y = rowAtMiddle_ + d * (slope_ + d * (curve_ + d * (bend_ + d * twist_))) -
                   static_cast<double>(tile_.y);
  if (!(x >= 0.0 && x < 1.0 && y >= 0.0 && y < 1.0)) {
    return std::nullopt;
  }
  return TileFraction{x, y};
}

TileFraction tileFrac(std::int64_t x, std::int64_t y, double latitude, double longitude,
                      std::int64_t zoom) {
  const double n = tilesPerSide(zoom);
  return {tileX(longitude, n) - static_cast<double>(x),
          tileY(latitude, n) - static_cast<double>(y)};
}

}  // namespace hovrin
