/*
 * Drives the home point compass marker through observables that replace the vehicle position and
 * home point providers, and checks what lands in a CompassController's marker list. A test sets a
 * drone or home point, the overridden providers pass it to the model, and the model publishes or
 * removes its marker. The first sync is a posted event, so a test has to send posted events after
 * attaching before it can expect a marker. Points keep to the equator, where one constant factor
 * turns metres into degrees of longitude.
 */
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "common/async/observable.h"
#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/overlays/compass_markers.h"
#include "lumvane/app/flight_screen/overlays/home_point_compass_marker_model.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {
namespace {

// Length of one degree of arc on the sphere, R * pi / 180. For longitude it holds only at the
// equator, so the points built with it keep latitude 0.
constexpr double kMetresPerDegree = geo::kEarthRadiusMeters * std::numbers::pi / 180;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Home on the equator at longitude 0; the drone `metres` west of it, so home lies due east.
LatLng westOfHome(double metres) { return {0, -metres / kMetresPerDegree}; }

class HomePointCompassMarkerTest : public testing::Test {
 protected:
  HomePointCompassMarkerTest() {
    container_.overrideWith(vehiclePositionDataProvider, positionProvider_);
    container_.overrideWith(homePointProvider, homeProvider_);
  }
  // Runs before the members are destroyed, so the container is disposed while the model and the
  // observables behind its providers still exist.
  ~HomePointCompassMarkerTest() override { container_.dispose(); }

  void setDrone(std::optional<double> lat, std::optional<double> lon) {
    VehiclePositionData data;
    data.latDeg = lat;
    data.lonDeg = lon;
    position_.set(data);
  }
  void setDrone(LatLng point) { setDrone(point.latitude, point.longitude); }

  // The state made and attached as the screen makes it, its first frame drawn.
  void start() {
    state_.setCompassController(&compass_);
    state_.attach(container_);
    QCoreApplication::sendPostedEvents();
  }

  std::vector<CompassMarker> markers() const { return compassMarkers(compass_.markers()); }

  // Declaration order matters: the provider lambdas watch these holders and the model points at
  // the controller, so each is declared before its user and destroyed after it.
  common::Observable<std::optional<VehiclePositionData>> position_;
  common::Observable<std::optional<LatLng>> home_{LatLng{0, 0}};
  common::Provider<std::optional<VehiclePositionData>> positionProvider_{
      [this](common::Ref& ref) { return ref.watch(position_); }};
  common::Provider<std::optional<LatLng>> homeProvider_{
      [this](common::Ref& ref) { return ref.watch(home_); }};
  common::ProviderContainer container_;
  CompassController compass_;
  HomePointCompassMarkerModel state_;
};

TEST_F(HomePointCompassMarkerTest, PublishesBearingAndRoundedDistanceAfterFirstFrame) {
  struct Case {
    double metres;
    const char* text;
  };
  // The values sit around the change of unit: 999.4 rounds to 999 and stays in metres, while 999.6
  // rounds to 1000 and becomes 1.00 km. 2504 m is 2.504 km, cut to two decimals.
  const Case cases[] = {{0.2, "0 m"}, {999.4, "999 m"}, {2504, "2.50 km"}, {999.6, "1.00 km"}};
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metres);
    setDrone(westOfHome(c.metres));
    // Forced, so each case is judged by its text alone, whatever the model makes of the step from
    // the case before.
    state_._syncCompassMarker(true);
    ASSERT_EQ(markers().size(), 1u);
    EXPECT_EQ(markers()[0].detail, QString::fromLatin1(c.text));
  }
}

TEST_F(HomePointCompassMarkerTest, FirstFrameSyncsTheInitialPoints) {
  setDrone(westOfHome(500));
  state_.setCompassController(&compass_);
  state_.attach(container_);
  // Attaching publishes nothing by itself, even with both points known.
  EXPECT_TRUE(markers().empty());
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(markers().size(), 1u);
  EXPECT_NEAR(markers()[0].bearing, 90, 1e-6);
  EXPECT_EQ(markers()[0].detail, QStringLiteral("500 m"));
}

TEST_F(HomePointCompassMarkerTest, SmallDriftDoesNotResyncHomeChangeAlwaysDoes) {
  setDrone(westOfHome(500));
  start();
  // Created after start(), so the first publication is not counted.
  QSignalSpy published(&compass_, &CompassController::markersChanged);

  // 0.4 m closer: the point is not even taken.
  setDrone(westOfHome(499.6));
  EXPECT_EQ(published.count(), 0);
  // 1 m closer: the text changes.
  setDrone(westOfHome(499));
  // As 499.6 was not taken, the last point taken is still 500 m, and this step is 1 m rather than
  // 0.6 m.
  EXPECT_GT(published.count(), 0);
  EXPECT_EQ(markers()[0].detail, QStringLiteral("499 m"));

  // A new home point 0.1 m away gives the same bearing and text, and is still published.
  published.clear();
  // Home moves 0.1 m further east, so the distance becomes 499.1 m and still rounds to 499.
  home_.set(LatLng{0, 0.1 / kMetresPerDegree});
  EXPECT_GT(published.count(), 0);
  ASSERT_EQ(markers().size(), 1u);
  EXPECT_EQ(markers()[0].detail, QStringLiteral("499 m"));
}

TEST_F(HomePointCompassMarkerTest, InvalidOrLostDronePointRemovesTheMarker) {
  struct Case {
    std::optional<double> lat;
    std::optional<double> lon;
  };
  // Two points out of range, four that are not finite, and two without a latitude, one of which
  // still has a longitude.
  const Case cases[] = {{91, 0},
                        {0, 200},
                        {kInf, 0},
                        {0, -kInf},
                        {kNaN, 0},
                        {0, kNaN},
                        {std::nullopt, 0.01},
                        {std::nullopt, std::nullopt}};
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat.value_or(-999) << ", " << c.lon.value_or(-999));
    // Each case starts from a marker that is present, so the empty list afterwards proves a
    // removal.
    setDrone(westOfHome(300));
    state_._syncCompassMarker(true);
    ASSERT_EQ(markers().size(), 1u);
    setDrone(c.lat, c.lon);
    // No forced sync comes before this: losing the point has to clear the marker on its own.
    EXPECT_TRUE(markers().empty());
  }
}

TEST_F(HomePointCompassMarkerTest, NoHomeRemovesTheMarkerAndANewControllerGetsIt) {
  setDrone(westOfHome(300));
  start();
  home_.set(std::nullopt);
  EXPECT_TRUE(markers().empty());

  // Has to come before the swap of controllers, as this is what gives the old one the marker
  // checked at the end.
  home_.set(LatLng{0, 0});
  CompassController other;
  state_.setCompassController(&other);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(compassMarkers(other.markers()).size(), 1u);
  // The old controller keeps what it held.
  EXPECT_EQ(markers().size(), 1u);
}

TEST_F(HomePointCompassMarkerTest, OnlyItsOwnListIsCleared) {
  // Without both points nothing is published unless forced, so another writer's marker stays.
  start();
  home_.set(std::nullopt);
  // Added after home is cleared, so the drone point set next is the only event that could wipe it.
  addMarker(compass_, {45, QStringLiteral("other")});
  setDrone(westOfHome(50));
  ASSERT_EQ(markers().size(), 1u);
  EXPECT_EQ(markers()[0].detail, QStringLiteral("other"));
}

}  // namespace
}  // namespace lumvane
