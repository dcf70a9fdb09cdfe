/*
 * Derives a sector's display texts and download progress from its tile counts and edges. The
 * functions are const and leave the sector as it is; copyWith returns an updated copy instead.
 * Extreme counts are tolerated: the size estimate saturates, and progress is computed in doubles
 * and clamped.
 */
#include "hovrin/terrain_sector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/format/number_format.h"

namespace hovrin {

namespace {

constexpr std::int64_t kElevationTileKb = 16;
constexpr std::int64_t kMapTileKb = 48;

// Counts come from the database; a sum beyond the range saturates rather than wraps.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end was passed.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  // Overflow rules out a zero factor, so equal signs mean the upper end and different signs the
  // lower.
  if (__builtin_mul_overflow(a, b, &product)) {
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
  }
  return product;
}

// "<|value| with two decimals>°<hemisphere>"; negative zero counts as positive.
std::string edgeLabel(double value, char positive, char negative) {
  return common::formatFixed(std::fabs(value), 2) + "°" + (value >= 0 ? positive : negative);
}

}  // namespace

// Both counts are replaced, while an omitted flag keeps its present value.
TerrainSector TerrainSector::copyWith(std::int64_t newDownloadedTiles,
                                      std::int64_t newDownloadedMapTiles,
                                      std::optional<bool> newIsDownloading) const {
  TerrainSector copy = *this;
  copy.downloadedTiles = newDownloadedTiles;
  copy.downloadedMapTiles = newDownloadedMapTiles;
  copy.isDownloading = newIsDownloading.value_or(isDownloading);
  return copy;
}

std::string TerrainSector::sizeEstimateLabel() const {
  // 10 elevation tiles and 24 map tiles give 160 + 1152 = 1312 kB, shown as "1.3 MB".
  const std::int64_t kb = saturatingAdd(saturatingMultiply(totalTiles, kElevationTileKb),
                                        saturatingMultiply(mapTotalTiles, kMapTileKb));
  if (kb >= 1024) {
    return common::formatFixed(static_cast<double>(kb) / 1024.0, 1) + " MB";
  }
  return std::to_string(kb) + " KB";
}

double TerrainSector::progress() const {
  // Summed as doubles: exact for any real count, and free of overflow.
  const double total = static_cast<double>(totalTiles) + static_cast<double>(mapTotalTiles);
  // Also keeps a total of zero out of the division below.
  if (total < 1) {
    return 0.0;
  }
  const double done =
      static_cast<double>(downloadedTiles) + static_cast<double>(downloadedMapTiles);
  // Stored counts may disagree with the totals: 30 tiles done of 20 gives 1, not 1.5.
  return std::clamp(done / total, 0.0, 1.0);
}

// Each edge carries its own hemisphere letter, so a sector across the equator from -1.5 to 2 reads
// "1.50°S–2.00°N".
std::string TerrainSector::boundsLabel() const {
  return edgeLabel(southLat, 'N', 'S') + "–" + edgeLabel(northLat, 'N', 'S') + ", " +
         edgeLabel(westLon, 'E', 'W') + "–" + edgeLabel(eastLon, 'E', 'W');
}

}  // namespace hovrin
