/*
 * Checks how CameraStateNotifier derives the vertical field of view from the horizontal one and
 * the aspect ratio, and that each setter call reaches the listeners.
 */
#include "lumvane/video_gate/camera_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumvane::video_gate {
namespace {

korvesta::VideoData optics(double fov, std::int64_t timestamp = 7) {
  korvesta::VideoData data;
  data.timestamp = timestamp;
  data.fov = fov;
  data.degPerPixel = 0.05;
  data.zoom = 2;
  return data;
}

TEST(CameraStateNotifier, VerticalFovNeedsBothFieldOfViewAndAspectRatio) {
  CameraStateNotifier notifier;
  notifier.setFromVideoData(optics(90));
  // With no aspect ratio given yet, the vertical angle stays 0.
  EXPECT_EQ(notifier.value().vFov, 0);
  EXPECT_EQ(notifier.value().hFov, 90);

  notifier.setAspectRatio(16.0 / 9.0);
  // 2 * atan(tan(45°) / (16/9)) = 2 * atan(0.5625), about 58.7°. The comparison is exact, so
  // reordering the arithmetic may fail it.
  EXPECT_EQ(notifier.value().vFov, 58.71550708558255);
  EXPECT_EQ(notifier.value().hFov, 90);
  EXPECT_EQ(notifier.value().degPerPixel, 0.05);
  EXPECT_EQ(notifier.value().zoom, 2);
  EXPECT_EQ(notifier.value().timestamp, 7);

  // The ratio stays for the next pictures.
  notifier.setFromVideoData(optics(60, 9));
  notifier.setAspectRatio(4.0 / 3.0);
  // 2 * atan(tan(30°) / (4/3)) = 2 * atan(0.433), about 46.8°.
  EXPECT_EQ(notifier.value().vFov, 46.82644889274108);
  EXPECT_EQ(notifier.value().timestamp, 9);
}

TEST(CameraStateNotifier, VerticalFovCases) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(CameraStateNotifier::verticalFov(90, 1), 90);
  EXPECT_EQ(CameraStateNotifier::verticalFov(0, 1.5), 0);
  // Dividing by a zero ratio would lead to 180°; the expected answer is 0.
  EXPECT_EQ(CameraStateNotifier::verticalFov(60, 0), 0);
  // NaN has to come through and not be turned into 0 like a zero ratio.
  EXPECT_TRUE(std::isnan(CameraStateNotifier::verticalFov(60, nan)));
  EXPECT_TRUE(std::isnan(CameraStateNotifier::verticalFov(nan, 1)));
}

TEST(CameraStateNotifier, EveryCallNotifiesWithANewState) {
  CameraStateNotifier notifier;
  int calls = 0;
  double seenVFov = -1;
  const auto subscription = notifier.addListener([&] {
    ++calls;
    seenVFov = notifier.value().vFov;
  });
  notifier.setAspectRatio(1);
  notifier.setFromVideoData(optics(90));
  // Repeating equal data still notifies, so two calls to each setter make four.
  notifier.setFromVideoData(optics(90));
  notifier.setAspectRatio(1);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(seenVFov, 90);
}

}  // namespace
}  // namespace lumvane::video_gate
