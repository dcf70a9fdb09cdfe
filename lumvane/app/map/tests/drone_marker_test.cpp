/*
 * Checks the marker's glide, heading and camera following on virtual time, along with its chevron
 * shape and the distance and comparison helpers. Apart from the first-position test, the animator
 * tests seed a point with ensureInitialDronePosition, feed records through
 * handleDronePositionUpdate, advance the clock and compare the rebuilds, the displayed point or
 * the camera. The rebuild hook logs what was shown and when, so the number and timing of the steps
 * can be checked after the glide has ended.
 */
#include "lumvane/app/map/drone_marker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "lumvane/app/map/map_geometry.h"
#include "lumvane/geo/geo.h"

namespace lumvane::mapview {
namespace {

using namespace std::chrono_literals;

// Metres of latitude per degree on the sphere of the flat distance.
constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;

class Marker {
 public:
  explicit Marker(bool compact = false)
      : controller(tilemap::MapCamera({0, 0}, 15, 8, 17)),
        marker(compact, controller,
               DroneMarkerAnimator::Hooks{.online = [this] { return online; },
                                          .rebuild =
                                              [this] {
                                                // The hook dereferences displayed(), so it relies on
                                                // the animator setting the shown point before it
                                                // asks for a rebuild.
                                                ++rebuilds;
                                                shown.push_back(*marker.displayed());
                                                shownAt.push_back(scheduler.now());
                                              }}) {
    controller.setViewport({800, 600});
  }

  // The record holds the heading first; the tests write latitude and longitude first and may leave
  // the heading at 0.
  static DronePositionRecord at(double latitude, double longitude, double heading = 0) {
    return {heading, latitude, longitude};
  }

  // Nothing passes the scheduler to the marker, yet its clock drives the glide. It stands first so
  // that it is built before the controller and the marker and destroyed after them.
  common::FakeScheduler scheduler;
  tilemap::MapController controller;
  bool online = true;
  int rebuilds = 0;
  // Entry i of shown and of shownAt belong to the same rebuild, counted from 0.
  std::vector<LatLng> shown;
  std::vector<common::Duration> shownAt;
  DroneMarkerAnimator marker;
};

TEST(MapGeometryTest, DistanceLabelsAndComparisons) {
  const struct {
    double meters;
    const char* text;
  } labels[] = {
      {5, "5 m"}, {999.4, "999 m"}, {1000, "1.00 km"}, {1001, "1.00 km"}, {12345, "12.35 km"}};
  for (const auto& label : labels) {
    EXPECT_EQ(geo::formatDistance(label.meters), label.text) << label.meters;
  }
  // Headings compare across north: 359.95 and 0.02 are 0.07 degrees apart and count as equal,
  // while a difference of 0.2 does not.
  EXPECT_TRUE(sameHeading(359.95, 0.02));
  EXPECT_TRUE(sameHeading(-0.05, 0.02));
  EXPECT_FALSE(sameHeading(10.0, 10.2));
  EXPECT_TRUE(sameLatLng({10, 20}, {10 + 0.04 / kMetresPerDegree, 20}));
  EXPECT_FALSE(sameLatLng({10, 20}, {10 + 0.0501 / kMetresPerDegree, 20}));
  // The haversine radius, not the flat one: one degree of latitude.
  EXPECT_EQ(geo::distanceMeters({0, 0}, {1, 0}), 111319);
}

TEST(DroneMarkerTest, ChevronCentroidSitsAtTheBoxCentre) {
  // Each half of the shape is a triangle with corners at y 5, 40 and 34, whose mean is 26.3333.
  // The box centre is at 20, so every point moves up by 6.3333.
  const QPolygonF chevron = DroneMarkerPainter::chevron({40, 40});
  ASSERT_EQ(chevron.size(), 4);
  EXPECT_NEAR(chevron[0].y(), 5 - 6.3333, 1e-3);
  EXPECT_NEAR(chevron[1].y(), 40 - 6.3333, 1e-3);
  EXPECT_NEAR(chevron[2].y(), 34 - 6.3333, 1e-3);
  EXPECT_DOUBLE_EQ(chevron[1].x(), 8);
  EXPECT_DOUBLE_EQ(chevron[3].x(), 32);
}

TEST(DroneMarkerTest, FirstPositionShowsAtOnceAndLaterOnesGlideInSteps) {
  const struct {
    bool compact;
    int steps;
    common::Duration period;
  } cases[] = {{false, 4, 25ms}, {true, 3, 33ms}};
  for (const auto& c : cases) {
    Marker m(c.compact);
    m.marker.handleDronePositionUpdate(Marker::at(10, 20));
    ASSERT_EQ(m.rebuilds, 1) << c.steps;
    EXPECT_EQ(m.controller.camera().centre(), (LatLng{10, 20}));
    m.marker.handleDronePositionUpdate(Marker::at(10.001, 20));
    m.scheduler.advance(1s);
    ASSERT_EQ(m.rebuilds, 1 + c.steps) << c.steps;
    // Entry 0 is the first position at time zero, so the glide's steps start at index 1, one
    // period after the update: 25, 50, 75 and 100 ms, or 33, 66 and 99 ms when compact.
    for (int i = 1; i <= c.steps; ++i) {
      EXPECT_EQ(m.shownAt[static_cast<std::size_t>(i)], c.period * i) << c.steps;
    }
    EXPECT_EQ(m.shown.back(), (LatLng{10.001, 20}));
    EXPECT_EQ(m.controller.camera().centre(), (LatLng{10.001, 20}));
    EXPECT_FALSE(m.marker.running());
  }
}

TEST(DroneMarkerTest, SmallMovesAndHeadingChangesRebuildOnlyPastTheirThresholds) {
  const struct {
    const char* name;
    double northMetres;
    double fromHeading;
    double toHeading;
    int rebuilds;
  } cases[] = {
      {"0.04 m, same heading", 0.04, 0, 0, 0},
      {"0.04 m, 0.2 degrees", 0.04, 0, 0.2, 1},
      {"359.95 to 0.02", 0.0, 359.95, 0.02, 0},
      // Steps of a quarter of that each stay below the threshold until the last.
      {"0.05 m glides", 0.0501, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Marker m;
    // Seeding the start point does not rebuild, so the counts below come from the update alone.
    m.marker.ensureInitialDronePosition(Marker::at(10, 20, c.fromHeading));
    m.marker.handleDronePositionUpdate(
        Marker::at(10 + c.northMetres / kMetresPerDegree, 20, c.toHeading));
    m.scheduler.advance(1s);
    EXPECT_EQ(m.rebuilds, c.rebuilds) << c.name;
    // The heading is stored even when it is too close to the old one to rebuild, as in the 359.95
    // to 0.02 case.
    EXPECT_DOUBLE_EQ(m.marker.headingDeg(), c.toHeading) << c.name;
  }
}

TEST(DroneMarkerTest, ANewPositionMidGlideStartsFromWhereTheMarkerStands) {
  Marker m;
  m.marker.ensureInitialDronePosition(Marker::at(10, 20));
  m.marker.handleDronePositionUpdate(Marker::at(10.004, 20));
  m.scheduler.advance(50ms);
  ASSERT_EQ(m.rebuilds, 2);
  // Two of four steps are done, so the marker stands halfway between 10 and 10.004. The next
  // update starts a full four-step glide from there, with steps of 0.008 / 4 = 0.002.
  EXPECT_NEAR(m.marker.displayed()->latitude, 10.002, 1e-12);
  m.marker.handleDronePositionUpdate(Marker::at(10.010, 20));
  m.scheduler.advance(25ms);
  EXPECT_NEAR(m.marker.displayed()->latitude, 10.002 + 0.008 / 4, 1e-12);
  m.scheduler.advance(1s);
  EXPECT_EQ(m.rebuilds, 2 + 4);
  EXPECT_EQ(*m.marker.displayed(), (LatLng{10.010, 20}));
}

TEST(DroneMarkerTest, OfflineOrNotFollowingTheMarkerMovesButTheCameraStays) {
  for (const bool offline : {true, false}) {
    Marker m;
    m.online = !offline;
    // Each pass switches off just one of the two conditions: following while offline, then online
    // without following.
    m.marker.setFollowDrone(offline);
    m.marker.ensureInitialDronePosition(Marker::at(10, 20));
    m.marker.handleDronePositionUpdate(Marker::at(10.001, 20));
    m.scheduler.advance(1s);
    EXPECT_EQ(*m.marker.displayed(), (LatLng{10.001, 20}));
    EXPECT_EQ(m.controller.camera().centre(), (LatLng{0, 0})) << offline;
    // An explicit recentre is held back too, so the zoom stays at 15 instead of going to 12.
    m.marker.recenterMapOnDisplayedDrone(12);
    EXPECT_EQ(m.controller.camera().zoom(), 15) << offline;
  }
}

TEST(DroneMarkerTest, InvalidPositionsKeepThePositionsAndTakeTheHeading) {
  const DronePositionRecord invalid[] = {
      {5, 91, 20}, {5, 10, std::nullopt}, {5, std::nan(""), 20}, {5, 10, INFINITY}};
  for (const DronePositionRecord& record : invalid) {
    Marker m;
    m.marker.ensureInitialDronePosition(Marker::at(10, 20));
    m.marker.handleDronePositionUpdate(record);
    m.scheduler.advance(1s);
    EXPECT_EQ(*m.marker.latest(), (LatLng{10, 20}));
    EXPECT_EQ(*m.marker.displayed(), (LatLng{10, 20}));
    EXPECT_DOUBLE_EQ(m.marker.headingDeg(), 5);
    EXPECT_EQ(m.rebuilds, 1) << "the heading alone rebuilds";
  }
}

TEST(DroneMarkerTest, DisposeStopsTheGlide) {
  Marker m;
  m.marker.ensureInitialDronePosition(Marker::at(10, 20));
  m.marker.handleDronePositionUpdate(Marker::at(10.001, 20));
  m.scheduler.advance(25ms);
  // One of four steps has run; the other three must not fire after this.
  m.marker.dispose();
  m.scheduler.advance(1s);
  EXPECT_EQ(m.rebuilds, 1);
  EXPECT_FALSE(m.marker.running());
}

}  // namespace
}  // namespace lumvane::mapview
