/*
 * Turns tile counts into kilobytes, and kilobytes into short text, comparing each product and sum
 * with the maximum before computing it, so that huge counts saturate.
 */
#include "lumvane/app/providers/terrain_size_estimate.h"

#include <limits>

#include "common/format/number_format.h"

namespace lumvane {

namespace {

constexpr std::int64_t kElevationTileKb = 16;
constexpr std::int64_t kMapTileKb = 48;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Tile counts are never negative; a negative one (a damaged row) counts as none.
std::int64_t tileKb(std::int64_t tiles, std::int64_t kbPerTile) noexcept {
  if (tiles <= 0) {
    return 0;
  }
  // Dividing the maximum keeps the test itself from overflowing; 10 map tiles give 480.
  return tiles > kMax / kbPerTile ? kMax : tiles * kbPerTile;
}

}  // namespace

std::int64_t terrainSizeEstimateKb(std::int64_t terrainTiles, std::int64_t mapTiles) noexcept {
  const std::int64_t terrain = tileKb(terrainTiles, kElevationTileKb);
  const std::int64_t map = tileKb(mapTiles, kMapTileKb);
  // Neither part is negative or above kMax, so this subtraction cannot overflow.
  return terrain > kMax - map ? kMax : terrain + map;
}

std::string terrainSizeText(std::int64_t estimateKb) {
  constexpr std::int64_t kKbPerMb = 1024;
  constexpr std::int64_t kKbPerGb = 1024 * 1024;
  if (estimateKb < kKbPerMb) {
    return std::to_string(estimateKb) + " KB";
  }
  if (estimateKb < kKbPerGb) {
    // The cast makes the division fractional: 1536 gives "1.5 MB", where whole numbers would give
    // 1.
    return common::formatFixed(static_cast<double>(estimateKb) / kKbPerMb, 1) + " MB";
  }
  return common::formatFixed(static_cast<double>(estimateKb) / kKbPerGb, 2) + " GB";
}

}  // namespace lumvane
