/*
 * Drives the view's gestures through ServiceVideoViewServices and the station's camera services,
 * then checks which tracking requests the simulated vehicle received. SetUp fills one
 * StationServices that the view services read from; showFrameAt gives the video controller a
 * timestamp, and tap plays the pointer and scale calls of one touch. A frame has to be shown
 * before the tap, because the timestamp is read when the request is made. Delivery is
 * asynchronous, so the helpers wait with spinUntil for a visible effect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/async/stream.h"
#include "common/testing/spin.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/video/video_view_gestures.h"
#include "lumvane/app/video/video_view_services.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/tests/controller/fake_video_player.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "tools/simdrone/messages.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane {
namespace {

using common::spinUntil;

// The view's gestures over the station's own services and a drone on loopback.
class VideoViewLoopbackTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    ASSERT_TRUE(drone_.start(db_));
    // The notifier comes first: the camera actor's state source and the video controller are both
    // built from a reference to it.
    services_.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
    services_.cameraControlActor = std::make_unique<CameraControlActor>(
        CameraControlActor::CameraStateSource::fromNotifier(*services_.cameraStateNotifier));
    services_.cameraControlActor->start(manager_->controller());
    services_.terrainCacheService = std::make_unique<TerrainCacheService>("");
    services_.cameraTargetService =
        std::make_unique<CameraTargetService>(*services_.terrainCacheService);
    services_.cameraTargetService->start(manager_->controller());
    services_.droneVideoController = std::make_unique<video_gate::DroneVideoController>(
        *services_.cameraStateNotifier,
        [this]() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
          return std::unique_ptr<video_gate::VideoPlayer>(
              std::make_unique<video_gate::testing::FakeVideoPlayer>(playerCalls_));
        });
    auto init = services_.droneVideoController->init();
    ASSERT_TRUE(spinUntil([&init] { return init.done(); }));
    viewServices_.setServices(&services_);
    // Activation comes last, once the services are filled in and the view services point at them.
    drone_.activate();
  }
  void TearDown() override {
    // With the active manager cleared first, sendTracking finds no drone from here on. The two
    // services then stop before the drone they were started on is disposed.
    services_.activeDroneManager.set(nullptr);
    services_.cameraTargetService->stop();
    services_.cameraControlActor->stop();
    drone_.dispose();
    MigratedDatabaseTest::TearDown();
  }

  // Each request once, however often the link sent it.
  std::vector<simdrone::Record> trackingRequests() {
    std::vector<simdrone::Record> requests;
    std::set<std::uint32_t> seen;
    for (const auto& copy : link_.vehicle().requestCopies(simdrone::layouts::startTracking.id)) {
      // insert reports false for a sequence number already seen, so copies numbered 7, 7, 8 count
      // as two requests, in the order of their first copies.
      if (!seen.insert(copy.seq).second) {
        continue;
      }
      auto decoded = simdrone::decode(simdrone::layouts::startTracking, copy.frame.payload);
      if (decoded) {
        requests.push_back(decoded->record);
      }
    }
    return requests;
  }

  // A video payload with this timestamp reaches the controller.
  void showFrameAt(std::int64_t timestamp) {
    // Kept in a member because a local task would be destroyed when this helper returns.
    attach_ = services_.droneVideoController->addDataSource(video_.stream());
    korvesta::VideoData frame;
    frame.timestamp = timestamp;
    frame.payload = {0, 0, 0, 1, 9};
    video_.add(frame);
    ASSERT_TRUE(spinUntil([this, timestamp] {
      return services_.droneVideoController->timestamp().value() == timestamp;
    }));
  }

  // A touch tap on a 1280 x 800 view, and its request answered by the drone.
  void tap(QPointF at, std::size_t requestsAfter) {
    gestures_.setViewSize(QSizeF(1280, 800));
    gestures_.onPointerDown(PointerKind::touch, at);
    // No onScaleUpdate follows, so the gesture never becomes a drag and onScaleEnd treats it as a
    // tap at this point.
    gestures_.onScaleStart(at);
    gestures_.onPointerUp(PointerKind::touch);
    gestures_.onScaleEnd();
    // requestsAfter is the total since the test began, not the count for this tap: a second tap
    // passes 2.
    ASSERT_TRUE(spinUntil([&] { return trackingRequests().size() == requestsAfter; }));
    ASSERT_TRUE(spinUntil([this] { return gestures_.pendingRequests() == 0; }));
  }

  // Declaration order matters: drone_ takes services_, and link_ and manager_ are bound to drone_.
  // gestures_ comes last and so is destroyed first, which cancels its requests while viewServices_
  // still exists.
  StationServices services_;
  testing_support::LoopbackDrone drone_{services_};
  testing_support::DroneRig& link_ = drone_.link();
  const std::shared_ptr<DroneManager>& manager_ = drone_.manager();
  std::vector<std::string> playerCalls_;
  common::StreamController<korvesta::VideoData> video_;
  std::optional<common::Task<void>> attach_;
  ServiceVideoViewServices viewServices_;
  VideoViewGestures gestures_{viewServices_};
};

TEST_F(VideoViewLoopbackTest, ACentreTapTracksTheMiddlePixelWithTheFrameTimestampAndFlags) {
  showFrameAt(987654321);
  tap({640, 400}, 1);

  const simdrone::Record request = trackingRequests().front();
  // The cover scale is 800 / 1080, about 0.741, and 71.1 px are cropped on the left: (640 + 71.1)
  // / 0.741 gives 960, and 400 / 0.741 gives 540.
  EXPECT_EQ(request.integer("x"), 960);
  EXPECT_EQ(request.integer("y"), 540);
  EXPECT_EQ(request.integer("timestamp"), 987654321);
  EXPECT_EQ(request.integer("camera_control_flags"), services_.cameraControlActor->flags().value());
}

// The drone reports tracking once it has taken the request; the next tap, anywhere, stops it.
TEST_F(VideoViewLoopbackTest, ATapWhileTheDroneTracksSendsTheStopCoordinates) {
  showFrameAt(4242);
  tap({100, 700}, 1);
  // onScaleEnd chooses between a new point and a stop by trackingActive, so a second tap made too
  // early would send the point again.
  ASSERT_TRUE(
      spinUntil([this] { return services_.cameraTargetService->trackingActive().value(); }));
  tap({100, 700}, 2);

  const std::vector<simdrone::Record> requests = trackingRequests();
  EXPECT_NE(requests[0].integer("x"), -1);
  EXPECT_EQ(requests[1].integer("x"), -1);
  EXPECT_EQ(requests[1].integer("y"), -1);
  EXPECT_EQ(requests[1].integer("timestamp"), 4242);
  EXPECT_EQ(requests[1].integer("camera_control_flags"),
            services_.cameraControlActor->flags().value());
}

}  // namespace
}  // namespace lumvane
