#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time/iso_time.h"

namespace hovrin {

// An area prepared for offline flight: its elevation and map tiles are downloaded.
struct TerrainSector {
  // Wall-clock milliseconds since the Unix epoch at which the download started, in decimal.
  std::string id;
  // Edges in degrees; a new sector's are the tile-aligned extent of the selected area.
  double southLat = 0.0;
  double northLat = 0.0;
  double westLon = 0.0;
  double eastLon = 0.0;
  std::int64_t zoom = 14;
  std::int64_t totalTiles = 0;
  std::int64_t downloadedTiles = 0;
  // Over both map layers and every map zoom.
  std::int64_t mapTotalTiles = 0;
  std::int64_t downloadedMapTiles = 0;
  // True while the download runs; never stored.
  bool isDownloading = false;
  common::WallTime createdAt{};

  bool operator==(const TerrainSector&) const = default;

  [[nodiscard]] TerrainSector copyWith(std::int64_t newDownloadedTiles,
                                       std::int64_t newDownloadedMapTiles,
                                       std::optional<bool> newIsDownloading = std::nullopt) const;

  // The estimated disk size at 16 kB per elevation tile and 48 kB per map tile: "<n> KB" below
  // 1024 kB, else megabytes with one decimal ("1.3 MB"), however large.
  [[nodiscard]] std::string sizeEstimateLabel() const;

  // The share of all tiles available, in [0, 1]; 0 while there is no tile to fetch.
  [[nodiscard]] double progress() const;

  // The edges as "47.38°N–47.40°N, 8.52°E–8.55°E".
  [[nodiscard]] std::string boundsLabel() const;
};

}  // namespace hovrin
