#pragma once

#include <cstdint>
#include <string>

namespace lumvane {

// The largest area a terrain sector may cover, as its size estimate: 5 GB in kilobytes.
inline constexpr std::int64_t kTerrainSectorLimitKb = 5242880;

// The disk size of a sector's tiles in kilobytes: 16 per elevation tile and 48 per map tile.
// Saturates instead of overflowing, so an absurd count stays above the limit.
[[nodiscard]] std::int64_t terrainSizeEstimateKb(std::int64_t terrainTiles,
                                                 std::int64_t mapTiles) noexcept;

// Whether an estimate may be downloaded; exactly the limit may.
[[nodiscard]] constexpr bool isWithinTerrainSectorLimit(std::int64_t estimateKb) noexcept {
  return estimateKb <= kTerrainSectorLimitKb;
}

// "1008 KB", "1.0 MB", "1.00 GB": kilobytes below 1024, megabytes with one decimal below
// 1048576, gigabytes with two decimals from there.
[[nodiscard]] std::string terrainSizeText(std::int64_t estimateKb);

}  // namespace lumvane
