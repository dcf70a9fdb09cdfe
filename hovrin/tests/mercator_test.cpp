/*
 * Checks the Web-Mercator tile functions in steps that build on each other. tileXYZ is held
 * against fixed tiles and tileFrac against known positions; both then serve as the reference for
 * tilePosition, which in turn is the reference for TileNeighbourhood. When several tests fail
 * together, the earliest is therefore the one to look at first.
 */
#include "hovrin/mercator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace hovrin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TileXYZ, FindsTheTileOfAPoint) {
  struct Case {
    std::int64_t zoom;
    double latitude;
    double longitude;
    TileCoordinates tile;
  };
  // Zoom 14 has 2^14 = 16384 tiles per side, so longitude 0 falls in column 180 / 360 * 16384 =
  // 8192, and longitude 540 in column 720 / 360 * 16384 = 32768.
  const Case cases[] = {
      {14, 0, 0, {8192, 8192}},
      {14, 85.05112878, 180, {16384, -1}},  // the clamp bound lies beyond the edge
      {14, 89.9, -180, {0, -1}},            // clamped to the bound
      {14, -85.05112878, 0, {8192, 16384}},
      {14, -90, 0, {8192, 16384}},
      {14, 47.3769, 8.5417, {8580, 5737}},
      {14, 0, 540, {32768, 8192}},  // longitudes are not wrapped
      {0, 10, 10, {0, 0}},
      {1, 10, 10, {1, 0}},
      {-1, 10, 10, {0, 0}},  // a negative zoom has a fraction of a tile
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tileXYZ(c.zoom, c.latitude, c.longitude), c.tile)
        << c.zoom << " " << c.latitude << " " << c.longitude;
  }
}

TEST(TileXYZ, NonFiniteInputHasADefinedResult) {
  const double nan = std::nan("");
  // Not-a-number skips the latitude clamp and becomes 0 only when the position is turned into an
  // integer.
  EXPECT_EQ(tileXYZ(14, nan, nan), (TileCoordinates{0, 0}));
  EXPECT_EQ(tileXYZ(14, 0, kInf), (TileCoordinates{kMax, 8192}));
  EXPECT_EQ(tileXYZ(14, 0, -kInf), (TileCoordinates{kMin, 8192}));
  EXPECT_EQ(tileXYZ(14, kInf, 0), (TileCoordinates{8192, -1}));  // clamped like any latitude
  // Finite, but the column is far beyond 2^63 and saturates.
  EXPECT_EQ(tileXYZ(14, 0, 1e300), (TileCoordinates{kMax, 8192}));
  // 2^5000 overflows a double to infinity, so both positions are infinite and end at the upper
  // limit.
  EXPECT_EQ(tileXYZ(5000, 0, 0), (TileCoordinates{kMax, kMax}));
}

TEST(TileFrac, GivesThePositionInsideTheTile) {
  const TileCoordinates tile = tileXYZ(14, 47.3769, 8.5417);
  // Relies on the default zoom of tileFrac being the 14 used for the tile above.
  const TileFraction inside = tileFrac(tile.x, tile.y, 47.3769, 8.5417);
  EXPECT_GE(inside.x, 0.0);
  EXPECT_LT(inside.x, 1.0);
  EXPECT_GE(inside.y, 0.0);
  EXPECT_LT(inside.y, 1.0);

  // Zoom 0: the whole world is one tile, the equator its middle.
  const TileFraction world = tileFrac(0, 0, 0, 90, 0);
  // (90 + 180) / 360 = 0.75.
  EXPECT_DOUBLE_EQ(world.x, 0.75);
  EXPECT_NEAR(world.y, 0.5, 1e-15);
  // Relative to another tile, and with an unclamped latitude.
  EXPECT_DOUBLE_EQ(tileFrac(8191, 8192, 0, 0).x, 1.0);
  // Latitude 89 lies north of the projection's edge, where row positions are negative.
  EXPECT_LT(tileFrac(0, 0, 89, 0, 0).y, 0.0);
  // Unlike tileXYZ, tileFrac passes not-a-number through.
  EXPECT_TRUE(std::isnan(tileFrac(0, 0, std::nan(""), 0).y));
}

TEST(TilePosition, AgreesBitForBitWithTileAndFraction) {
  // Comparing bit patterns lets two equal not-a-number results match, which == would refuse, and
  // tells -0.0 from 0.0, which == would not.
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  const double nan = std::nan("");
  const struct {
    std::int64_t zoom;
    double latitude;
    double longitude;
  } points[] = {
      {14, 47.3769, 8.5417},
      {14, 0, 0},
      {14, 85.05112878, 180},
      {14, 89.9, -180},
      {14, -90, 0},
      {14, 0, 540},
      {0, 10, 10},
      {-1, 10, 10},
      {14, nan, nan},
      {14, kInf, 0},
      {14, 0, -kInf},
      {5000, 0, 0},
      {14, -33.8568, 151.2153},
      {14, 47.3769 - 1e-12, 8.5417 + 1e-12},
  };
  for (const auto& p : points) {
    const TilePosition at = tilePosition(p.zoom, p.latitude, p.longitude);
    const TileCoordinates tile = tileXYZ(p.zoom, p.latitude, p.longitude);
    // The tile comes from the clamped latitude and the fraction from the original one. At latitude
    // 89.9 the row is -1 and the fraction lies far below 0, and tilePosition has to reproduce that
    // too.
    const TileFraction fraction = tileFrac(tile.x, tile.y, p.latitude, p.longitude, p.zoom);
    EXPECT_EQ(at.tile, tile) << p.zoom << " " << p.latitude << " " << p.longitude;
    EXPECT_EQ(bits(at.fraction.x), bits(fraction.x)) << p.latitude << " " << p.longitude;
    EXPECT_EQ(bits(at.fraction.y), bits(fraction.y)) << p.latitude << " " << p.longitude;
  }
}

TEST(TileNeighbourhood, AgreesWithTheProjectionInsideItsTileAndRefusesTheRest) {
  constexpr double kTolerance = 1e-9;  // of a tile
  // 14 is the coarsest zoom the class accepts. Its tiles span the most degrees, so the series is
  // evaluated furthest from the middle latitude there and its error is largest.
  for (const std::int64_t zoom : {14, 16}) {
    for (const double latitude : {-85.0, -33.8568, 0.0, 0.004, 47.3769, 70.0, 85.0}) {
      const double longitude = 8.5417;
      const TileCoordinates tile = tileXYZ(zoom, latitude, longitude);
      const TileNeighbourhood near(zoom, tile);
      // Points across the tile and a little beyond each edge.
      const double span = 360.0 / std::exp2(static_cast<double>(zoom));
      // Mercator stretches latitude by 1 / cos, so a tile covers fewer degrees towards the poles:
      // at zoom 14 about 0.0220 at the equator and 0.0075 at latitude 70.
      const double latitudeSpan = span * std::cos(latitude * 0.017453292519943295);
      // 25 by 25 points in steps of a tenth of a tile. Reaching 1.2 tiles each way crosses all
      // four edges wherever in the tile the starting point lies.
      for (int i = -12; i <= 12; ++i) {
        for (int j = -12; j <= 12; ++j) {
          const double lat = latitude + latitudeSpan * i / 10.0;
          const double lon = longitude + span * j / 10.0;
          const TilePosition exact = tilePosition(zoom, lat, lon);
          const std::optional<TileFraction> fraction = near.fractionOf(lat, lon);
          // The exact projection decides which points belong to the tile, so this also checks that
          // the series draws the tile's edges in the same place.
          if (exact.tile == tile) {
            ASSERT_TRUE(fraction.has_value()) << zoom << " " << lat << " " << lon;
            EXPECT_NEAR(fraction->x, exact.fraction.x, kTolerance) << lat << " " << lon;
            EXPECT_NEAR(fraction->y, exact.fraction.y, kTolerance) << lat << " " << lon;
          } else {
            EXPECT_FALSE(fraction.has_value()) << zoom << " " << lat << " " << lon;
          }
        }
      }
    }
  }
  const TileNeighbourhood edge(14, tileXYZ(14, 85.0, 0.0));
  // Not-a-number fails the latitude comparison in fractionOf and is refused before the series is
  // evaluated.
  EXPECT_FALSE(edge.fractionOf(std::nan(""), 0.0));
  EXPECT_FALSE(edge.fractionOf(85.06, 0.0)) << "beyond the clamp bound";
}

}  // namespace
}  // namespace hovrin
