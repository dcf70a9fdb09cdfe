/*
 * Checks the values a sector derives from its tile counts and bounds: the size label, the progress
 * share, the bounds label and the changed copy. The tests are mostly tables of input and expected
 * result, and the rows sit on the edges where rounding, clamping or a change of unit shows.
 */
#include "hovrin/terrain_sector.h"

#include <gtest/gtest.h>

#include <limits>

namespace hovrin {
namespace {

// Each total comes before its done count, first for terrain and then for map tiles: (3, 3, 5, 0)
// is 3 of 3 terrain and 0 of 5 map tiles. Bounds and flag keep their defaults.
TerrainSector sectorWithTiles(std::int64_t total, std::int64_t done, std::int64_t mapTotal,
                              std::int64_t mapDone) {
  return TerrainSector{.id = "1700000000000",
                       .totalTiles = total,
                       .downloadedTiles = done,
                       .mapTotalTiles = mapTotal,
                       .downloadedMapTiles = mapDone};
}

TEST(TerrainSector, SizeEstimateLabel) {
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t tiles;
    std::int64_t mapTiles;
    const char* label;
  };
  // A terrain tile counts as 16 kB, so 63 of them make 1008 KB and 64 reach 1024 kB, where the
  // label changes to MB. A tie rounds up: 1.25 becomes 1.3.
  const Case cases[] = {
      {0, 0, "0 KB"},
      {63, 0, "1008 KB"},
      {64, 0, "1.0 MB"},
      {10, 100, "4.8 MB"},                      // 4960 kB
      {80, 0, "1.3 MB"},                        // 1280 kB = 1.25 MB, a tie
      {0, 21, "1008 KB"},                       // 48 kB per map tile
      {65536, 0, "1024.0 MB"},                  // no larger unit
      {kHuge, kHuge, "9007199254740992.0 MB"},  // saturates instead of wrapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sectorWithTiles(c.tiles, 0, c.mapTiles, 0).sizeEstimateLabel(), c.label)
        << c.tiles << " + " << c.mapTiles;
  }
}

TEST(TerrainSector, ProgressIsTheShareOfAllTiles) {
  struct Case {
    TerrainSector sector;
    double progress;
  };
  // Both kinds are added before dividing: 3 of 3 and 0 of 5 give 3 / 8 = 0.375, not the mean of
  // two shares. Zero totals must give 0 instead of a division by zero, and the result stays within
  // 0 and 1.
  const Case cases[] = {
      {sectorWithTiles(0, 0, 0, 0), 0.0},  {sectorWithTiles(0, 5, 0, 5), 0.0},  // nothing to fetch
      {sectorWithTiles(4, 1, 4, 1), 0.25}, {sectorWithTiles(3, 3, 5, 0), 0.375},
      {sectorWithTiles(2, 9, 2, 9), 1.0},  // over-full counts
      {sectorWithTiles(2, -9, 0, 0), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.sector.progress(), c.progress)
        << c.sector.downloadedTiles << "/" << c.sector.totalTiles;
  }
}

TEST(TerrainSector, BoundsLabel) {
  struct Case {
    double south;
    double north;
    double west;
    double east;
    const char* label;
  };
  // The sign becomes a letter, and zero of either sign counts as north and east. 33.125 and 0.125
  // are exact in binary, so they are true ties and show rounding away from zero.
  const Case cases[] = {
      {47.38, 47.40, 8.52, 8.55, "47.38°N–47.40°N, 8.52°E–8.55°E"},
      {-0.5, 0.25, -1, 2, "0.50°S–0.25°N, 1.00°W–2.00°E"},
      {-0.0, 0.0, -0.0, 0.0, "0.00°N–0.00°N, 0.00°E–0.00°E"},
      {-33.8675, -33.125, 151.005, -0.125, "33.87°S–33.13°S, 151.00°E–0.13°W"},
  };
  for (const auto& c : cases) {
    TerrainSector sector;
    sector.southLat = c.south;
    sector.northLat = c.north;
    sector.westLon = c.west;
    sector.eastLon = c.east;
    EXPECT_EQ(sector.boundsLabel(), c.label);
  }
}

TEST(TerrainSector, CopyWithReplacesCountsAndOptionallyTheFlag) {
  TerrainSector sector = sectorWithTiles(10, 1, 20, 2);
  sector.isDownloading = true;
  sector.southLat = 1.5;

  // The flag is left out here, so it must stay true. Comparing whole sectors also catches a field
  // that the copy drops, such as the southLat set above.
  const TerrainSector progressed = sector.copyWith(5, 6);
  TerrainSector expected = sector;
  expected.downloadedTiles = 5;
  expected.downloadedMapTiles = 6;
  EXPECT_EQ(progressed, expected);

  const TerrainSector finished = sector.copyWith(10, 20, false);
  EXPECT_FALSE(finished.isDownloading);
  EXPECT_EQ(finished.downloadedMapTiles, 20);
  EXPECT_EQ(finished.id, sector.id);
}

}  // namespace
}  // namespace hovrin
