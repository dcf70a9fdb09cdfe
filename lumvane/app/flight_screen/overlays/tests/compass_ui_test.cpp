/*
 * Checks the compass strip at two levels: layoutCompassStrip as plain geometry, and the
 * CompassStrip overlay loaded in a UI harness. The layout tests run tables of headings and
 * bearings through layoutAt and compare positions with values worked out from kPerDegree. The
 * widget test changes markers and heading from outside and calls ui_.step() before it reads the
 * item's properties.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lumvane/app/flight_screen/overlays/compass_markers.h"
#include "lumvane/app/flight_screen/overlays/compass_strip_layout.h"
#include "lumvane/app/flight_screen/overlays/tests/overlay_feeds.h"

namespace lumvane {
namespace {

using uitest::OverlayFeeds;
using uitest::UiHarness;

// A strip 468 x 42 at scale 1: one degree is 2.6 px, the centre at 234.
constexpr double kWidth = 468;
constexpr double kHeight = 42;
constexpr double kPerDegree = kWidth / 180;

// Comparing centres keeps the expected values free of the text's width, which depends on the font.
double centreOf(const CompassText& text) { return text.rect.center().x(); }

std::vector<QString> textsOf(const std::vector<CompassText>& texts) {
  std::vector<QString> result;
  for (const auto& text : texts) {
    result.push_back(text.text);
  }
  return result;
}

// Scale 1 makes design units equal pixels, so the tests can state offsets such as 12 or 4
// directly.
CompassStripLayout layoutAt(double heading, std::vector<double> bearings = {}) {
  return layoutCompassStrip(heading, bearings, QSizeF(kWidth, kHeight), 1, CompassStripFonts(1));
}

TEST(CompassStripLayout, ScaleAndLettersFollowTheHeading) {
  struct Case {
    double heading;
    std::vector<QString> letters;
    std::vector<double> letterX;
    double firstTickX;
    double lastTickX;
    std::vector<QString> labels;
  };
  // The lists run by bearing from 0 up, not from left to right: at heading 0 the first tick is
  // bearing 0 at 234 and the last is 350 at 208. At heading 350, bearing 90 lies 100 degrees to
  // the right, so E and its label drop out, while N moves to 260 and W to 26.
  const Case cases[] = {
      // Both ends of the 180 degrees are drawn: W at the left edge, E at the right.
      {0,
       {"N", "E", "W"},
       {234, kWidth, 0},
       234,
       234 - 10 * kPerDegree,
       {"0°", "30°", "60°", "90°", "270°", "300°", "330°"}},
      {350,
       {"N", "W"},
       {234 + 10 * kPerDegree, 234 - 80 * kPerDegree},
       234 + 10 * kPerDegree,
       234,
       {"0°", "30°", "60°", "270°", "300°", "330°"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    const CompassStripLayout layout = layoutAt(c.heading);
    EXPECT_EQ(textsOf(layout.letters), c.letters);
    // Fatal on a mismatch, since the loop indexes both lists by the expected size.
    ASSERT_EQ(layout.letters.size(), c.letterX.size());
    for (std::size_t i = 0; i < c.letterX.size(); ++i) {
      EXPECT_NEAR(centreOf(layout.letters[i]), c.letterX[i], 1e-9) << i;
      EXPECT_EQ(layout.letters[i].rect.top(), 2);
    }
    // One tick per 10 degrees with both ends counted: 180 / 10 + 1 = 19.
    ASSERT_EQ(layout.ticks.size(), 19u);
    EXPECT_NEAR(layout.ticks.front().x, c.firstTickX, 1e-9);
    EXPECT_NEAR(layout.ticks.back().x, c.lastTickX, 1e-9);
    EXPECT_EQ(textsOf(layout.labels), c.labels);
    // Ticks hang from the middle line at 21: major ones reach 33, minor ones 27.
    for (const auto& tick : layout.ticks) {
      EXPECT_EQ(tick.top, kHeight / 2);
      EXPECT_EQ(tick.bottom, kHeight / 2 + (tick.major ? 12 : 6));
    }
    for (const auto& label : layout.labels) {
      // A label has no link to its tick, so the test looks for a major tick at the same x.
      const bool onTick = std::any_of(layout.ticks.begin(), layout.ticks.end(), [&](auto& t) {
        return t.major && std::abs(t.x - centreOf(label)) < 1e-9;
      });
      EXPECT_TRUE(onTick) << label.text.toStdString();
      EXPECT_EQ(label.rect.top(), kHeight / 2 + 12 + 2);
    }
  }
}

TEST(CompassStripLayout, MarkersClampToTheNearerEdgeInside) {
  struct Case {
    double heading;
    double bearing;
    double x;
  };
  // Beyond 90 degrees a marker is held 4 px inside the edge on its own side. Bearing 180 counts as
  // +180 and goes right to 464, while 181 becomes -179 and goes left to 4. Bearing 270 is exactly
  // -90, which would be x 0, and is pulled in to 4 as well. The last two cases cross north: 0 seen
  // from 350 is +10, and 359 seen from 10 is -11.
  const Case cases[] = {
      {0, 180, kWidth - 4},           {0, 181, 4},   {0, 270, 0 + 4},
      {0, 45, 234 + 45 * kPerDegree}, {350, 0, 260}, {10, 359, 234 - 11 * kPerDegree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heading << " / " << c.bearing);
    const CompassStripLayout layout = layoutAt(c.heading, {c.bearing});
    ASSERT_EQ(layout.markers.size(), 1u);
    const CompassMarkerMark& mark = layout.markers[0];
    EXPECT_NEAR(mark.x, c.x, 1e-9);
    // The mark may sit 4 px from the edge, but its letter must still fit wholly inside the strip.
    EXPECT_GE(mark.letter.rect.left(), 0);
    EXPECT_LE(mark.letter.rect.right(), kWidth + 1e-9);
    EXPECT_EQ(mark.letter.rect.top(), 0);
    // The triangle's third point lies at the marker's exact x, 10 px below the letter's bottom.
    EXPECT_NEAR(mark.triangle.at(2).x(), c.x, 1e-9);
    EXPECT_NEAR(mark.triangle.at(2).y(), mark.letter.rect.height() + 10, 1e-9);
  }
  // Binding a reference to a member of the returned layout keeps the whole temporary alive to the
  // end of the test.
  const QPolygonF& heading = layoutAt(0).headingMark;
  EXPECT_EQ(heading.at(0), QPointF(234, 0.58 * kHeight));
  EXPECT_EQ(heading.at(1), QPointF(229, 0.58 * kHeight + 10));
}

class CompassWidgetTest : public testing::Test {
 protected:
  CompassWidgetTest() : ui_(options()) {
    compass_ = uitest::loadOverlay(ui_, QStringLiteral("CompassStrip"));
    // A constructor cannot use ASSERT macros, so a failed load is only stepped over here and the
    // test itself asserts on the pointer.
    if (compass_ != nullptr) {
      compass_->setProperty("compassController", QVariant::fromValue<QObject*>(&controller_));
      ui_.step();
    }
  }
  UiHarness::Options options() {
    UiHarness::Options options;
    options.prepareContainer = [this](common::ProviderContainer& c) { feeds_.install(c); };
    return options;
  }
  QQuickItem* child(const char* name) {
    return compass_->findChild<QQuickItem*>(QString::fromLatin1(name));
  }

  // The order matters: ui_ is built from options(), whose callback uses feeds_, so feeds_ must
  // exist first. In reverse, ui_ is destroyed before the controller and feeds that its items use.
  OverlayFeeds feeds_;
  CompassController controller_;
  UiHarness ui_;
  QQuickItem* compass_ = nullptr;
};

TEST_F(CompassWidgetTest, BoxScalesWithTheWidthAndKeepsTheEmptyBadgeSlot) {
  ASSERT_NE(compass_, nullptr);
  // 1280 / 2.5 gives a box 512 px wide, and over 500 design units that is a scale of 1.024.
  const double b = 1280.0 / 2.5 / 500;
  EXPECT_DOUBLE_EQ(compass_->width(), 500 * b);
  EXPECT_DOUBLE_EQ(compass_->height(), 90 * b);
  QQuickItem* const slot = child("compassBadgeSlot");
  QQuickItem* const bar = child("compassBadgeBar");
  ASSERT_NE(slot, nullptr);
  EXPECT_DOUBLE_EQ(slot->height(), 24 * b);
  EXPECT_FALSE(bar->isVisible());

  addMarker(controller_, {180, QStringLiteral("1.25 km")});
  ui_.step();
  EXPECT_TRUE(bar->isVisible());
  // The slot keeps its height whether the bar shows or not, so the strip does not jump when a
  // marker comes or goes.
  EXPECT_DOUBLE_EQ(slot->height(), 24 * b);
  QQuickItem* const strip = child("compassStrip");
  EXPECT_EQ(strip->property("markers").toList().size(), 1);

  clearMarkers(controller_);
  // The heading changes together with the cleared marker, and one step must bring both to the
  // overlay.
  feeds_.setAttitude(0, 0, 350);
  ui_.step();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_DOUBLE_EQ(slot->height(), 24 * b);
  EXPECT_DOUBLE_EQ(compass_->height(), 90 * b);
  EXPECT_DOUBLE_EQ(strip->property("heading").toDouble(), 350);
}

}  // namespace
}  // namespace lumvane
