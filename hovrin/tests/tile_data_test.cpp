/*
 * Tests the tile parser and the height lookup together: most grids are written as floats, encoded
 * to bytes and parsed back before a height is asked for. The no-data test builds its tile with
 * fromGrid instead, because parsed tiles have an empty no-data set. The lookups cover points
 * inside and outside the tile, missing samples and fractions that are not finite.
 */
#include "hovrin/tile_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "hovrin/tile_parser.h"

namespace hovrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Bytes ddmOf(const std::vector<float>& heights) {
  Bytes bytes;
  for (const float h : heights) {
    const auto bits = std::bit_cast<std::uint32_t>(h);
    // Shifting the value puts the low byte first whatever the byte order of the host: 1.5F has the
    // bits 0x3FC00000 and becomes 00 00 C0 3F.
    for (int b = 0; b < 4; ++b) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
  }
  return bytes;
}

// Needs a square number of heights, since the tile is taken out of the result straight after a
// check that does not end the function.
TileData tileOf(const std::vector<float>& heights) {
  auto [tile, error] = parseDDM(ddmOf(heights));
  EXPECT_EQ(error, nullptr);
  return std::move(*tile);
}

TEST(ParseDDM, ReadsLittleEndianRowsFromTheNorthWest) {
  const TileData tile = tileOf({1.5F, -2.0F, 3.25F, 4.0F, 5, 6, 7, 8, 9});
  EXPECT_EQ(tile.n(), 3);
  EXPECT_EQ(tile.height(0, 0), 1.5F);
  EXPECT_EQ(tile.height(1, 0), -2.0F);  // column 1, row 0
  EXPECT_EQ(tile.height(0, 1), 4.0F);   // index i + n * j
  EXPECT_EQ(tile.height(2, 2), 9.0F);
  EXPECT_FALSE(tile.isNoData(1.5));
}

TEST(ParseDDM, RejectsMalformedTilesWithTheirFigures) {
  struct Case {
    std::size_t size;
    const char* message;
  };
  // The length is checked before the shape, so 9 and 1 bytes never reach the root. 12 bytes are 3
  // floats, whose root 1.73 rounds to 2, and 8 bytes are 2 floats, whose root 1.41 rounds to 1.
  const Case cases[] = {
      {9, "DDM: payload not multiple of float32: 9"},
      {1, "DDM: payload not multiple of float32: 1"},
      {12, "DDM: non-square grid: n=3 sqrt=2"},
      {8, "DDM: non-square grid: n=2 sqrt=1"},
      {4 * 15, "DDM: non-square grid: n=15 sqrt=4"},  // the nearest root, not the floor
  };
  for (const auto& c : cases) {
    const auto [tile, error] = parseDDM(Bytes(c.size));
    EXPECT_FALSE(tile) << c.size;
    const auto* internal = dynamic_cast<const common::InternalError*>(error.get());
    // An assertion, because the lines after it dereference the pointer.
    ASSERT_NE(internal, nullptr) << c.size;
    EXPECT_EQ(internal->message(), c.message);
    EXPECT_NE(internal->stackTrace().find("tile_parser.cpp"), std::string::npos);
  }
}

TEST(ParseDDM, TinyTilesHaveNoValidHeight) {
  for (const std::size_t size : {0U, 4U}) {
    // Four bytes of 0x41 make a finite float, so the invalid lookup comes from the 1 x 1 size and
    // not from a missing sample.
    const auto [tile, error] = parseDDM(Bytes(size, 0x41));
    ASSERT_TRUE(tile) << size;
    EXPECT_EQ(tile->n() * tile->n() * 4, static_cast<std::int64_t>(size));
    for (const double f : {0.0, 0.5, 1.0}) {
      EXPECT_EQ(tile->heightAtFrac(f, f), HeightLookup{}) << size;
    }
  }
}

TEST(HeightAtFrac, InterpolatesAndExtrapolatesBilinearly) {
  // 10 20 on the northern edge, 30 40 on the southern.
  const TileData quad = tileOf({10, 20, 30, 40});
  // 3 x 3 with rows 0, 1, 2 at 100, 200, 300 plus the column.
  const TileData grid = tileOf({100, 101, 102, 200, 201, 202, 300, 301, 302});
  struct Case {
    const TileData& tile;
    double fx;
    double fy;
    double height;
  };
  // At (2, 0) the quad stays in its only cell with a weight of 2: 10 * (1 - 2) + 20 * 2 = 30. In
  // the grid, 0.75 scales to 1.5, halfway into the last cell, so the result is the mean of 201,
  // 202, 301 and 302, which is 251.5.
  const Case cases[] = {
      {quad, 0, 0, 10},  {quad, 1, 1, 40},          {quad, 0.5, 0.5, 25},   {quad, 2, 0, 30},
      {quad, -1, 0, 0},  {quad, 0, 1.5, 40},        {quad, 0.25, 0, 12.5},  {grid, 0.5, 1, 301},
      {grid, 1, 1, 302}, {grid, 0.75, 0.75, 251.5}, {grid, 0.5, 0.25, 151},
  };
  for (const auto& c : cases) {
    const HeightLookup got = c.tile.heightAtFrac(c.fx, c.fy);
    EXPECT_TRUE(got.valid) << c.fx << "," << c.fy;
    EXPECT_DOUBLE_EQ(got.height, c.height) << c.fx << "," << c.fy;
  }
}

TEST(HeightAtFrac, MissingSamplesAndNonFiniteInput) {
  const TileData partly = tileOf({10, kNaN, 30, std::numeric_limits<float>::infinity()});
  EXPECT_TRUE(partly.isNoData(kNaN));
  EXPECT_EQ(partly.heightAtFrac(0.5, 0.5), (HeightLookup{20, true}));  // mean of the finite ones

  const TileData missing = tileOf({kNaN, kNaN, kNaN, kNaN});
  EXPECT_EQ(missing.heightAtFrac(0.5, 0.5), HeightLookup{});

  const TileData quad = tileOf({10, 20, 30, 40});
  const double inf = std::numeric_limits<double>::infinity();
  // With n = 2 the fraction 1e308 is still finite after scaling, so that pair passes the input
  // check and is refused only because the interpolation overflows.
  for (const auto& [fx, fy] : {std::pair{std::nan(""), 0.5}, std::pair{0.5, inf},
                               std::pair{-inf, 0.0}, std::pair{1e308, 1e308}}) {
    EXPECT_EQ(quad.heightAtFrac(fx, fy), HeightLookup{}) << fx << "," << fy;
  }
}

TEST(TileData, NoDataValuesCountAsMissing) {
  const auto tile = TileData::fromGrid(2, {10, -9999, 30, 40}, {-9999.0});
  ASSERT_TRUE(tile);
  EXPECT_TRUE(tile->isNoData(-9999.0));
  const HeightLookup got = tile->heightAtFrac(0.5, 0.5);
  EXPECT_TRUE(got.valid);
  // The mean of the three samples left: (10 + 30 + 40) / 3.
  EXPECT_DOUBLE_EQ(got.height, 80.0 / 3.0);

  EXPECT_FALSE(TileData::fromGrid(2, {1, 2, 3}));
  EXPECT_FALSE(TileData::fromGrid(-1, {}));
  EXPECT_TRUE(TileData::fromGrid(0, {}));
}

}  // namespace
}  // namespace hovrin
