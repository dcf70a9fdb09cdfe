/*
 * Follows one tap on the video view to the tracking request that a simulated drone receives on
 * loopback. The fixture assembles the camera control actor and the video controller by hand, with
 * a fake player behind the controller, and makes the drone active last. A frame gives the
 * controller a timestamp, the gestures send the request through the service manager, and the test
 * decodes what reached the drone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/async/stream.h"
#include "common/testing/spin.h"
#include "lumvane/app/service_manager.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/widgets/video/video_view_gestures.h"
#include "lumvane/app/widgets/video/video_view_services.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "lumvane/video_gate/tests/controller/fake_video_player.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "tools/simdrone/messages.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane {
namespace {

using common::spinUntil;

// The view's gestures over the service manager's own services and a drone on loopback.
class VideoViewLoopbackTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // Comes before the actor's start, which takes its controller from manager_.
    ASSERT_TRUE(drone_.start(db_));
    // The actor and the video controller are both built from this notifier, so it is made first.
    services_.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
    services_.cameraControlActor = std::make_unique<CameraControlActor>(
        CameraControlActor::CameraStateSource::fromNotifier(*services_.cameraStateNotifier));
    services_.cameraControlActor->start(manager_->controller());
    services_.droneVideoController = std::make_unique<video_gate::DroneVideoController>(
        *services_.cameraStateNotifier,
        [this]() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
          return std::unique_ptr<video_gate::VideoPlayer>(
              std::make_unique<video_gate::testing::FakeVideoPlayer>(playerCalls_));
        });
    auto init = services_.droneVideoController->init();
    ASSERT_TRUE(spinUntil([&init] { return init.done(); }));
    installServiceManager(&services_);
    drone_.activate();
  }
  void TearDown() override {
    services_.activeDroneManager.set(nullptr);
    services_.cameraControlActor->stop();
    drone_.dispose();
    installServiceManager(nullptr);
    MigratedDatabaseTest::TearDown();
  }

  // Reads what the drone recorded. One request can arrive in several copies, so the list may
  // repeat it; frames that do not decode are left out.
  std::vector<simdrone::Record> trackingRequests() {
    std::vector<simdrone::Record> requests;
    for (const auto& copy : link_.vehicle().requestCopies(simdrone::layouts::startTracking.id)) {
      auto decoded = simdrone::decode(simdrone::layouts::startTracking, copy.frame.payload);
      if (decoded) {
        requests.push_back(decoded->record);
      }
    }
    return requests;
  }

  ServiceManager services_;
  testing_support::LoopbackDrone drone_{services_};
  testing_support::DroneRig& link_ = drone_.link();
  const std::shared_ptr<DroneManager>& manager_ = drone_.manager();
  std::vector<std::string> playerCalls_;
};

TEST_F(VideoViewLoopbackTest, ACentreTapTracksTheMiddlePixelWithTheFrameTimestampAndFlags) {
  common::StreamController<korvesta::VideoData> video;
  auto attach = services_.droneVideoController->addDataSource(video.stream());
  korvesta::VideoData frame;
  frame.timestamp = 987654321;
  frame.payload = {0, 0, 0, 1, 9};
  video.add(frame);
  // The request carries the controller's current timestamp, so the frame must have passed before
  // the tap.
  ASSERT_TRUE(
      spinUntil([this] { return services_.droneVideoController->timestamp().value() != 0; }));

  ServiceVideoViewServices viewServices;
  VideoViewGestures gestures(viewServices);
  gestures.setViewSize(QSizeF(1280, 800));
  gestures.onPointerDown(PointerKind::touch, {640, 400});
  gestures.onScaleStart({640, 400});
  gestures.onPointerUp(PointerKind::touch);
  gestures.onScaleEnd();
  ASSERT_TRUE(spinUntil([this] { return !trackingRequests().empty(); }));
  // The drone can have the request before the sender has finished; the wait lets that end while
  // gestures and viewServices still exist.
  ASSERT_TRUE(spinUntil([&gestures] { return gestures.pendingRequests() == 0; }));

  const simdrone::Record request = trackingRequests().front();
  // The tap is at half the view in both directions, and the picture lies centred over it, so it
  // maps to half of 1920 x 1080: 960 and 540.
  EXPECT_EQ(request.integer("x"), 960);
  EXPECT_EQ(request.integer("y"), 540);
  EXPECT_EQ(request.integer("timestamp"), 987654321);
  EXPECT_EQ(request.integer("camera_control_flags"), services_.cameraControlActor->flags().value());
}

}  // namespace
}  // namespace lumvane
