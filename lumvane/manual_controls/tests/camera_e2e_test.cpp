// The camera's manual control and its ground target, end to end against the simulated vehicle
// over loopback, with terrain from tiles on disk. Real time; every wait is bounded.

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/manual_controls/tests/camera_test_support.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "lumvane/video_gate/camera_state.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;

using testing_support::kLat;
using testing_support::kLon;
constexpr std::uint8_t kGimbalId = 10;
constexpr std::uint8_t kPositionId = 2;

// Frames that do not deserialize as M are skipped, so the result can be shorter than the input;
// the start index counts raw frames, not decoded messages.
template <typename M>
std::vector<M> decoded(const std::vector<simdrone::RecordedFrame>& frames, std::size_t from = 0) {
  std::vector<M> messages;
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (auto message = M::deserialize(frames[i].frame.payload); message.message) {
      messages.push_back(*message.message);
    }
  }
  return messages;
}

class CameraE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    common::initLogger("");
    // The ground has one height, 20 m, up to 0.05 degrees from the test point each way, so a ray
    // that comes down inside it must report that elevation.
    testing_support::TerrainFixture fixture(dir_.filePath(QStringLiteral("tiles")).toStdString());
    fixture.writeArea(kLat - 0.05, kLon - 0.05, kLat + 0.05, kLon + 0.05, 20.0F);
    terrain_ = fixture.load(kLat - 0.05, kLon - 0.05, kLat + 0.05, kLon + 0.05);
    target_ = std::make_unique<CameraTargetService>(*terrain_);
    ASSERT_TRUE(rig_.start());
  }
  void TearDown() override {
    // The target service, built on the terrain and started on the rig's controller, goes first,
    // then the actor, and only then the logger, so that neither of them runs once logging is shut
    // down.
    target_.reset();
    actor_.stop();
    common::shutdownLogger();
  }

  std::vector<korvesta::SetTargetLla> targets(std::size_t from = 0) {
    return decoded<korvesta::SetTargetLla>(
        rig_.vehicle().received(static_cast<std::uint8_t>(korvesta::SetTargetLla::kMessageId)),
        from);
  }
  std::vector<korvesta::CameraManualControl> controls() {
    return decoded<korvesta::CameraManualControl>(rig_.vehicle().received(
        static_cast<std::uint8_t>(korvesta::CameraManualControl::kMessageId)));
  }

  QTemporaryDir dir_;
  std::unique_ptr<TerrainCacheService> terrain_;
  testing_support::DroneRig rig_;
  video_gate::CameraStateNotifier notifier_;
  // Takes its camera state from notifier_, which therefore has to be declared above it: members
  // are built in this order and destroyed in reverse.
  CameraControlActor actor_{CameraControlActor::CameraStateSource::fromNotifier(notifier_)};
  std::unique_ptr<CameraTargetService> target_;
};

TEST_F(CameraE2eTest, TracedPointWhileTrackingThenNotANumber) {
  simdrone::VehicleModel& model = rig_.vehicle().model();
  model.altMeters = 1000;
  model.tracking = true;
  // The third component points down here, so the line of sight meets the ground right below the
  // vehicle and the expected point has the vehicle's own latitude and longitude.
  model.trackVec = {0, 0, 1};
  rig_.vehicle().setTelemetryRate(kPositionId, 20);
  rig_.vehicle().setTelemetryRate(kGimbalId, 20);
  actor_.start(rig_.controller());
  target_->start(rig_.controller());
  actor_.changeYaw(10);

  // Ten of each also guarantee that the back() calls further down have an element to return.
  ASSERT_TRUE(spinUntil([&] { return targets().size() >= 10 && controls().size() >= 10; }, 5s));
  ASSERT_TRUE(target_->trackingActive().value());
  for (const auto& point : targets()) {
    EXPECT_NEAR(point.lat, kLat, 1e-6);
    EXPECT_NEAR(point.lon, kLon, 1e-6);
    EXPECT_FLOAT_EQ(static_cast<float>(point.alt), 20.0F);
  }
  // The yaw was given as 10 degrees and goes out in radians, about 0.1745. The wait allows for
  // earlier messages that still carry another value.
  ASSERT_TRUE(spinUntil([&] { return std::abs(controls().back().xSp - 10 * M_PI / 180) < 1e-6; }));
  EXPECT_EQ(controls().back().zoom, 100);

  // The gimbal reports stop: from 500 ms after the last one the target is not a number.
  rig_.vehicle().setTelemetryRate(kGimbalId, 0);
  const std::size_t before = targets().size();
  ASSERT_TRUE(spinUntil(
      [&] {
        // Only points after the ones already counted are looked at, and the first of them may
        // still be traced, so the wait is for the latest one to turn.
        const auto sent = targets(before);
        return !sent.empty() && std::isnan(sent.back().lat);
      },
      5s));
  const auto last = targets().back();
  EXPECT_TRUE(std::isnan(last.lon));
  EXPECT_TRUE(std::isnan(last.alt));
}

}  // namespace
}  // namespace lumvane
