#include "lumvane/app/map/tile_map/dash_pattern.h"

#include <gtest/gtest.h>

namespace lumvane::tilemap {
namespace {

double summedLength(const std::vector<QLineF>& dashes) {
  double sum = 0.0;
  for (const QLineF& line : dashes) {
    sum += line.length();
  }
  return sum;
}

TEST(DashPatternTest, StretchesAWholeNumberOfPeriodsOverTheLine) {
  struct Case {
    double length;
    std::size_t dashes;
    double dashLength;
  };
  // Dashes of 14 with gaps of 8: a period of 22.
  const Case cases[] = {
      {220, 10, 14},                  // fits exactly
      {226, 10, 14 * 226.0 / 220.0},  // 10.3 periods round to 10, stretched
      {254, 12, 14 * 254.0 / 264.0},  // 11.55 periods round to 12, squeezed
      {5, 1, 14 * 5.0 / 22.0},        // shorter than one period: one period squeezed
  };
  for (const Case& c : cases) {
    const std::vector<QLineF> dashes = dashSegments({{0, 0}, {c.length, 0}}, 14, 8);
    ASSERT_EQ(dashes.size(), c.dashes) << c.length;
    EXPECT_DOUBLE_EQ(dashes.front().p1().x(), 0) << c.length;
    EXPECT_NEAR(dashes.front().length(), c.dashLength, 1e-9) << c.length;
    // The last gap ends exactly at the end of the line.
    const double gap = c.length / static_cast<double>(c.dashes) - c.dashLength;
    EXPECT_NEAR(dashes.back().p2().x(), c.length - gap, 1e-9) << c.length;
  }
  EXPECT_TRUE(dashSegments({{3, 3}, {3, 3}}, 14, 8).empty());
  EXPECT_TRUE(dashSegments({{3, 3}}, 14, 8).empty());
}

TEST(DashPatternTest, ADashAcrossAVertexIsSplitAndKeepsItsLength) {
  // 30 right then 14 down: 44 px, two periods of 22; the second dash starts at 22 and runs 8 px
  // along the first leg and 6 px down the second.
  const std::vector<QLineF> dashes = dashSegments({{0, 0}, {30, 0}, {30, 14}}, 14, 8);
  ASSERT_EQ(dashes.size(), 3u);
  EXPECT_EQ(dashes[1], QLineF(QPointF(22, 0), QPointF(30, 0)));
  EXPECT_EQ(dashes[2], QLineF(QPointF(30, 0), QPointF(30, 6)));
  EXPECT_DOUBLE_EQ(summedLength(dashes), 28);
}

}  // namespace
}  // namespace lumvane::tilemap
