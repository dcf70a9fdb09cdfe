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

TileFraction tileFrac(std::int64_t x, std::int64_t y, double latitude, double longitude,
                      std::int64_t zoom) {
  const double n = tilesPerSide(zoom);
  return {tileX(longitude, n) - static_cast<double>(x),
          tileY(latitude, n) - static_cast<double>(y)};
}

}  // namespace hovrin
