/*
 * Checks where a line of sight from the drone meets the ground, and what the camera target service
 * sends because of it. The ray tests call traceRayToGround directly on terrain tiles written to a
 * temporary folder. The service tests reuse that flat ground, feed position and gimbal reports
 * through a simulated drone connection, move the scheduler by whole ticks and read back the
 * targets the drone received. Reports have to settle before the ticks, and sent targets before the
 * assertions.
 */
#include "lumvane/manual_controls/camera_target_service.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "lumvane/goto_service/tests/terrain_fixture.h"
#include "lumvane/manual_controls/tests/camera_test_support.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using TargetLink = testing_support::RecordingLink<korvesta::SetTargetLla>;

using testing_support::kLat;
using testing_support::kLon;
// Metres in one degree of latitude on a sphere of radius 6378137 m, about 111319.5.
constexpr double kMetresPerDegree = 6378137.0 * std::numbers::pi / 180;

class RayTraceTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fixture_ = std::make_unique<testing_support::TerrainFixture>(path("terrain_tiles"));
  }
  void loadFlatArea() {
    fixture_->writeArea(kLat - 0.1, kLon - 0.1, kLat + 0.1, kLon + 0.1, 0.0F);
    terrain_ = fixture_->load(kLat - 0.1, kLon - 0.1, kLat + 0.1, kLon + 0.1);
  }

  std::unique_ptr<testing_support::TerrainFixture> fixture_;
  std::unique_ptr<TerrainCacheService> terrain_;
};

TEST_F(RayTraceTest, OverFlatGround) {
  loadFlatArea();
  // The direction is given as down, east, north, followed by the altitude and the position; here
  // it points straight down.
  const auto down = traceRayToGround(*terrain_, 1, 0, 0, 1000, kLat, kLon);
  ASSERT_TRUE(down.has_value());
  EXPECT_NEAR(down->latitude, kLat, 1e-12);
  EXPECT_NEAR(down->longitude, kLon, 1e-12);
  EXPECT_EQ(down->elevation, 0);

  // 625 m along the ray, 375 m north of the drone; the refinement ends within a metre.
  const auto slant = traceRayToGround(*terrain_, 0.8, 0, 0.6, 500, kLat, kLon);
  ASSERT_TRUE(slant.has_value());
  // The ray drops 0.8 m for each metre of its length, so 500 m of height take 500 / 0.8 = 625 m,
  // and 0.6 of that is 375 m north. Dividing the northward distance by 0.6 gives the length back.
  const double along = (slant->latitude - kLat) * kMetresPerDegree / 0.6;
  EXPECT_NEAR(along, 625, 1.0);
  EXPECT_GE(along, 625 - 1e-6);
  EXPECT_NEAR(slant->longitude, kLon, 1e-12);

  EXPECT_FALSE(traceRayToGround(*terrain_, 0, 0, 1, 500, kLat, kLon).has_value());
  EXPECT_FALSE(traceRayToGround(*terrain_, -1, 0, 0, 500, kLat, kLon).has_value());
  EXPECT_FALSE(traceRayToGround(*terrain_, std::nan(""), 0, 0, 500, kLat, kLon).has_value());
}

TEST_F(RayTraceTest, NothingAtHighLatitudeOrOverAMissingTile) {
  // Ground is written around 85.5 degrees too, so that the empty result there is down to the
  // latitude and not to an unwritten area.
  fixture_->writeArea(85.4, kLon - 0.1, 85.6, kLon + 0.1, 0.0F);
  // Only the drone's own tile: the ray leaves it before it reaches the ground.
  fixture_->writeTile(testing_support::TerrainFixture::tileOf(kLat, kLon), 0.0F);
  terrain_ = fixture_->load(kLat - 0.1, kLon - 0.1, 85.6, kLon + 0.1);
  EXPECT_FALSE(traceRayToGround(*terrain_, 1, 0, 0, 100, 85.5, kLon).has_value());
  EXPECT_TRUE(traceRayToGround(*terrain_, 1, 0, 0, 100, kLat, kLon).has_value());
  // Dropping 0.2 per metre from 1000 m takes 5000 m of ray, 4900 m of it to the north.
  EXPECT_FALSE(traceRayToGround(*terrain_, 0.2, 0, 0.98, 1000, kLat, kLon).has_value());
}

TEST_F(RayTraceTest, LongitudeWrapsAtTheAntimeridian) {
  fixture_->writeArea(kLat - 0.01, 179.9, kLat + 0.01, 179.99999, 0.0F);
  fixture_->writeArea(kLat - 0.01, -179.99999, kLat + 0.01, -179.9, 0.0F);
  terrain_ = fixture_->load(kLat - 0.01, 179.9, kLat + 0.01, 179.99999);
  // The two sides of the antimeridian are separate boxes: load() took the first, and this one is
  // warmed up by hand, with the scheduler run until that has finished.
  auto east = terrain_->warmupBounds(14, kLat - 0.01, -179.99999, kLat + 0.01, -179.9);
  ASSERT_TRUE(scheduler_.runUntil([&] { return east.done(); }));
  // East from 179.999 degrees: 1000 m along the ray lands past the antimeridian.
  const auto found = traceRayToGround(*terrain_, 0.5, 0.5, 0, 500, kLat, 179.999);
  ASSERT_TRUE(found.has_value());
  // 500 m of those are to the east. A degree of longitude at 47 degrees north is about 75.9 km, so
  // that is 0.0066 degrees: 180.0056, which wraps to about -179.9944.
  EXPECT_LT(found->longitude, -179.99);
}

class CameraTargetServiceTest : public RayTraceTest {
 protected:
  void SetUp() override {
    RayTraceTest::SetUp();
    ASSERT_TRUE(link_.ok);
    loadFlatArea();
    service_ = std::make_unique<CameraTargetService>(*terrain_);
    // Listening starts before the service does, so that no change is missed.
    trackingSub_ = service_->trackingActive().listen(
        [this](const bool& on) { trackingChanges_.push_back(on); });
    service_->start(link_.link.controller());
  }
  void TearDown() override {
    service_.reset();
    RayTraceTest::TearDown();
  }

  void sendPosition(double altitude) {
    korvesta::VehiclePosition position;
    // Degrees go out in units of 1e-7 and the altitude in millimetres: 47.0 becomes 470000000 and
    // 1000 m becomes 1000000.
    position.lat = std::llround(kLat * 1e7);
    position.lon = std::llround(kLon * 1e7);
    position.altEl = std::llround(altitude * 1000);
    link_.fromDrone(position);
  }
  // The default points straight down: this vector has down as its third component, while
  // traceRayToGround takes down first.
  void sendGimbal(bool tracking, std::array<double, 3> vec = {0, 0, 1}) {
    korvesta::GimbalCameraStatus status;
    if (tracking) {
      status.flags.set(korvesta::CameraControlFlags::kTracking);
    }
    status.trackVec = vec;
    link_.fromDrone(status);
    ++gimbalSent_;
  }
  // Lets the drone's messages reach the service, then runs `ticks` ticks and waits for what
  // they send.
  void tickAndSettle(int ticks) {
    TargetLink::settle();
    for (int i = 0; i < ticks; ++i) {
      scheduler_.advance(CameraTargetService::kTickInterval);
    }
    TargetLink::settle();
  }

  TargetLink link_;
  std::unique_ptr<CameraTargetService> service_;
  common::Subscription trackingSub_;
  std::vector<bool> trackingChanges_;
  int gimbalSent_ = 0;
};

TEST_F(CameraTargetServiceTest, SendsTheTracedPointOrNotANumber) {
  sendGimbal(true);
  tickAndSettle(3);
  EXPECT_TRUE(link_.received().empty()) << "no position yet";

  sendPosition(1000);
  sendGimbal(true);
  tickAndSettle(4);
  ASSERT_EQ(link_.received().size(), 4U);
  for (const auto& target : link_.received()) {
    EXPECT_NEAR(target.lat, kLat, 1e-9);
    EXPECT_NEAR(target.lon, kLon, 1e-9);
    EXPECT_EQ(target.alt, 0);
  }

  // The latest tracking report is 500 ms old from the tenth tick on.
  link_.clear();
  // Ten ticks make 500 ms, so these are ticks five to ten, at 250 to 500 ms: the first is still
  // traced and the last is not a number.
  tickAndSettle(6);
  ASSERT_EQ(link_.received().size(), 6U);
  EXPECT_TRUE(std::isnan(link_.received().back().lat));
  EXPECT_TRUE(std::isnan(link_.received().back().lon));
  EXPECT_TRUE(std::isnan(link_.received().back().alt));
  EXPECT_FALSE(std::isnan(link_.received().front().lat));

  link_.clear();
  // Tracking without a ground point sends nothing, while the end of tracking below sends a target
  // that is not a number.
  sendGimbal(true, {1, 0, 0});
  tickAndSettle(3);
  EXPECT_TRUE(link_.received().empty()) << "a level line of sight finds no ground";

  sendGimbal(false);
  tickAndSettle(2);
  ASSERT_EQ(link_.received().size(), 2U);
  EXPECT_TRUE(std::isnan(link_.received().back().lat));
}

// Six reports make three changes, since a repeat of the current value is not passed on. Stopping
// adds a final false because tracking was still on.
TEST_F(CameraTargetServiceTest, TrackingActiveOncePerChange) {
  sendGimbal(true);
  sendGimbal(true);
  sendGimbal(true);
  sendGimbal(false);
  sendGimbal(false);
  sendGimbal(true);
  tickAndSettle(1);
  EXPECT_EQ(trackingChanges_, (std::vector<bool>{true, false, true}));
  service_->stop();
  EXPECT_EQ(trackingChanges_, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(service_->trackingActive().value());
  sendPosition(1000);
  tickAndSettle(2);
  EXPECT_TRUE(link_.received().empty());
}

}  // namespace
}  // namespace lumvane
