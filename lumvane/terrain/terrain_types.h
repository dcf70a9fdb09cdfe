#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "hovrin/mercator.h"

namespace lumvane {

// The area of one terrain sector, in degrees.
struct TerrainBounds {
  double south = 0.0;
  double west = 0.0;
  double north = 0.0;
  double east = 0.0;

  bool operator==(const TerrainBounds&) const = default;
};

struct TerrainPrefetchResult {
  std::int64_t total = 0;
  // Tiles that ended available.
  std::int64_t fetched = 0;
  bool cancelled = false;

  bool operator==(const TerrainPrefetchResult&) const = default;
};

// Shared by the terrain and map-tile prefetches of one sector download; cancelling is for good.
class DownloadCancellationToken {
 public:
  [[nodiscard]] bool isCancelled() const noexcept { return cancelled_; }
  void cancel() noexcept { cancelled_ = true; }

 private:
  bool cancelled_ = false;
};

using CancellationTokenPtr = std::shared_ptr<DownloadCancellationToken>;
// Called after each batch with (tiles available so far, tiles of the area).
using PrefetchProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Zooms of the tile scheme: 2^z and every tile index stay far inside 64 bits.
inline constexpr std::int64_t kMinTileZoom = 0;
inline constexpr std::int64_t kMaxTileZoom = 30;

[[nodiscard]] constexpr bool isTileZoom(std::int64_t zoom) noexcept {
  return zoom >= kMinTileZoom && zoom <= kMaxTileZoom;
}

// The corner tiles of an area: columns southWest.x..northEast.x, rows northEast.y..southWest.y.
struct TileRange {
  hovrin::TileCoordinates southWest;
  hovrin::TileCoordinates northEast;

  [[nodiscard]] std::int64_t count() const noexcept {
    const std::int64_t columns = span(southWest.x, northEast.x);
    const std::int64_t rows = span(northEast.y, southWest.y);
    if (columns == 0 || rows == 0) {
      return 0;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return columns > kMax / rows ? kMax : columns * rows;
  }

  // Calls visit(x, y) for every tile, x outer and y inner, both ascending.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (std::int64_t x = southWest.x; x <= northEast.x; ++x) {
      for (std::int64_t y = northEast.y; y <= southWest.y; ++y) {
        visit(x, y);
        if (y == std::numeric_limits<std::int64_t>::max()) {
          break;
        }
      }
      if (x == std::numeric_limits<std::int64_t>::max()) {
        break;
      }
    }
  }

 private:
  static std::int64_t span(std::int64_t low, std::int64_t high) noexcept {
    if (high < low) {
      return 0;
    }
    const auto width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return width >= kMax ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(width + 1);
  }
};

// The tiles of an area given by two corners in any order. Each corner moves inward by at most
// 1e-12 degrees, so an edge on a tile boundary does not pull in the tile beyond it.
template <typename TileOf>
[[nodiscard]] TileRange tileRangeInBounds(double latitude1, double longitude1, double latitude2,
                                          double longitude2, TileOf&& tileOf) {
  const double south = std::min(latitude1, latitude2);
  const double north = std::max(latitude1, latitude2);
  const double west = std::min(longitude1, longitude2);
  const double east = std::max(longitude1, longitude2);
  constexpr double kMargin = 1e-12;
  const double latitudeMargin = south == north ? 0.0 : std::min((north - south) / 2, kMargin);
  const double longitudeMargin = west == east ? 0.0 : std::min((east - west) / 2, kMargin);
  return TileRange{tileOf(south + latitudeMargin, west + longitudeMargin),
                   tileOf(north - latitudeMargin, east - longitudeMargin)};
}

}  // namespace lumvane
