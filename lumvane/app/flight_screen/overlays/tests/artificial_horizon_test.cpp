#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lumvane/app/flight_screen/overlays/tests/overlay_feeds.h"

namespace lumvane {
namespace {

using uitest::OverlayFeeds;
using uitest::UiHarness;

bool isWhite(QColor c) { return c.red() > 225 && c.green() > 225 && c.blue() > 225; }
bool isOrange(QColor c) {
  return c.red() > 225 && c.green() > 80 && c.green() < 140 && c.blue() < 40;
}

class ArtificialHorizonTest : public testing::Test {
 protected:
  ArtificialHorizonTest() : ui_(options()) {
    horizon_ = uitest::loadOverlay(ui_, QStringLiteral("ArtificialHorizonWidget"), true);
  }

  UiHarness::Options options() {
    UiHarness::Options options;
    options.prepareContainer = [this](common::ProviderContainer& c) { feeds_.install(c); };
    return options;
  }

  // Whether a pixel within one pixel of (dx, dy) from the centre passes `test`: antialiased
  // edges fall between two pixels.
  template <typename Test>
  bool near(const QImage& image, double dx, double dy, Test test) {
    const QPointF centre =
        horizon_->mapToScene(QPointF(horizon_->width() / 2, horizon_->height() / 2));
    for (int ox = -1; ox <= 1; ++ox) {
      for (int oy = -1; oy <= 1; ++oy) {
        const QPoint p(static_cast<int>(std::floor(centre.x() + dx)) + ox,
                       static_cast<int>(std::floor(centre.y() + dy)) + oy);
        if (test(image.pixelColor(p))) {
          return true;
        }
      }
    }
    return false;
  }

  OverlayFeeds feeds_;
  UiHarness ui_;
  QQuickItem* horizon_ = nullptr;
};

TEST_F(ArtificialHorizonTest, LevelWithoutDataSymbolOverBar) {
  ASSERT_NE(horizon_, nullptr);
  const QImage image = ui_.grab();
  EXPECT_TRUE(near(image, -35, 0, isWhite));
  EXPECT_TRUE(near(image, 35, 0, isWhite));
  // Ticks hang below the bar's ends; wing tips rise above the wings.
  EXPECT_TRUE(near(image, -50, 3, isWhite));
  EXPECT_FALSE(near(image, -50, -4, isWhite));
  EXPECT_TRUE(near(image, -20, -3, isOrange));
  EXPECT_TRUE(near(image, 20, -3, isOrange));
  // The wings and the dot lie on the bar and cover it.
  EXPECT_TRUE(near(image, -12, 0, isOrange));
  EXPECT_FALSE(near(image, -12, 0, isWhite));
  EXPECT_TRUE(near(image, 0, 0, isOrange));
}

TEST_F(ArtificialHorizonTest, PitchMovesBarDownTwoPixelsPerDegree) {
  feeds_.setAttitude(10, 0);
  ui_.step();
  const QImage image = ui_.grab();
  EXPECT_TRUE(near(image, -35, 20, isWhite));
  EXPECT_TRUE(near(image, 35, 20, isWhite));
  EXPECT_FALSE(near(image, -35, 0, isWhite));
  // The symbol stays at the centre.
  EXPECT_TRUE(near(image, -12, 0, isOrange));
}

TEST_F(ArtificialHorizonTest, RollTurnsBarCounterClockwise) {
  feeds_.setAttitude(0, 30);
  ui_.step();
  const QImage image = ui_.grab();
  const double angle = 30 * std::numbers::pi / 180;
  const double ex = 45 * std::cos(angle);
  const double ey = 45 * std::sin(angle);
  // The right end rises, the left end drops.
  EXPECT_TRUE(near(image, ex, -ey, isWhite));
  EXPECT_TRUE(near(image, -ex, ey, isWhite));
  EXPECT_FALSE(near(image, ex, ey, isWhite));
  EXPECT_FALSE(near(image, 45, 0, isWhite));
  // The symbol stays level.
  EXPECT_TRUE(near(image, -12, 0, isOrange));
  EXPECT_TRUE(near(image, 12, 0, isOrange));
}

TEST_F(ArtificialHorizonTest, BarLeavesTheAreaUnclipped) {
  feeds_.setAttitude(70, 0);
  ui_.step();
  // 140 px below the centre, 40 px outside the 300 x 200 area.
  EXPECT_TRUE(near(ui_.grab(), -35, 140, isWhite));
}

}  // namespace
}  // namespace lumvane
