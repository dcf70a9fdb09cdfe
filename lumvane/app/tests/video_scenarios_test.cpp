// The simulated drone's camera through the station's video gate and live player to the pictures
// the video views draw, in real time on 127.0.0.1.

#include <QFile>
#include <QSize>

#include <gtest/gtest.h>

#include <vector>

#include "common/async/subscription.h"
#include "lumvane/app/tests/scenario_test.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "tools/simdrone/video_clip.h"
#include "tools/simdrone/video_sender.h"

namespace lumvane::scenarios {
namespace {

using common::spinUntil;

// Reads the clip and cuts it into access units. A file that does not open is only recorded as a
// failure, since a fatal assertion cannot return from a function with a result; the size check in
// the test then ends it.
std::vector<simdrone::AccessUnit> testPattern() {
  QFile file(QStringLiteral(SIMDRONE_TEST_PATTERN));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << SIMDRONE_TEST_PATTERN;
  const QByteArray bytes = file.readAll();
  return simdrone::splitAccessUnits(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              static_cast<std::size_t>(bytes.size())));
}

class VideoScenarios : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    // The order matters: the drone is stored before the station starts, and the station listens
    // before the drone links to its telemetry port.
    seed({droneA()});
    startStation();
    connectDroneA();
  }
};

TEST_F(VideoScenarios, TheCamerasStreamReachesTheVideoViewAsPicturesAndFillsTheStatistics) {
  const auto clip = testPattern();
  ASSERT_GT(clip.size(), 50U) << "four seconds at 25 pictures a second";
  ASSERT_TRUE(clip.front().keyFrame);

  // Declared before the subscription, so it outlives the callback that writes to it.
  std::vector<QSize> pictures;
  const common::Subscription view = station().droneVideoController->picture().listen(
      [&pictures](const video_gate::PicturePtr& picture) {
        // An empty picture has no size and does not count towards the ten.
        if (picture) {
          pictures.push_back(QSize(picture->width(), picture->height()));
        }
      });

  simdrone::VideoSenderConfig camera;
  camera.node = kDroneA;
  // The same node and key as the telemetry link that connectDroneA() made.
  camera.keyHex = kKeyA;
  camera.stationPort = station_.ports().video;
  auto sender = simdrone::VideoSender::start(camera, clip, [] { return simdrone::CameraOptics(); });
  ASSERT_TRUE(sender.ok()) << sender.error()->format();

  EXPECT_TRUE(spinUntil([&] { return pictures.size() >= 10; }, 10s))
      << pictures.size() << " pictures from " << sender.value()->counters().frames << " frames";
  // The wait above records a failure without ending the test, and back() needs an element.
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.back(), QSize(640, 360));
  EXPECT_GT(sender.value()->counters().acknowledged, 0) << "the gate acknowledges fragments";

  // The stream statistics arrive with the key frames, once a second.
  EXPECT_TRUE(spinUntil(
      [&] {
        // front() needs a non-empty list, hence the first check.
        const auto stats = station().videoGateService->getStreamsStats();
        return !stats.empty() && stats.front().active && stats.front().bitrate > 0;
      },
      3s));
}

}  // namespace
}  // namespace lumvane::scenarios
