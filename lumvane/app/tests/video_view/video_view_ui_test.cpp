/*
 * Runs the main video view in the UI harness over a real live player and checks three things: how
 * a decoded clip is placed in the view, that swapping views moves the controller's sink, and that
 * mouse and touch input reach the view's gesture state. The harness starts its services with
 * startVideo, which builds the controller; playClip feeds encoded frames through a stream and
 * waits until the last one has passed.
 */
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "common/async/stream.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/app/widgets/video/video_view_item.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/tests/support/test_clip.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane {
namespace {

using uitest::UiHarness;

// The services' start gives the fake service manager a video controller over a live player.
common::Task<common::QxErrorPtr> startVideo(common::ProviderContainer&) {
  ServiceManager& services = serviceManager();
  // The controller is built from this notifier, so it must exist first.
  services.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  services.droneVideoController = std::make_unique<video_gate::DroneVideoController>(
      *services.cameraStateNotifier,
      []() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
        return std::unique_ptr<video_gate::VideoPlayer>(std::make_unique<video_gate::LivePlayer>());
      });
  return services.droneVideoController->init();
}

UiHarness::Options videoOptions() {
  // QML can use a C++ type only once it is registered, so this runs before the harness loads its
  // pages.
  registerVideoQmlTypes();
  UiHarness::Options options;
  options.size = QSize(1280, 800);
  options.services.init = startVideo;
  return options;
}

class VideoViewUiTest : public ::testing::Test {
 protected:
  // Looked up afresh at each call, because a swap replaces the item; null when it is not found.
  VideoViewItem* view() { return qobject_cast<VideoViewItem*>(ui_.find("videoViewItem")); }
  video_gate::DroneVideoController& controller() { return *ui_.services().droneVideoController; }

  void playClip() {
    ASSERT_TRUE(dir_.isValid());
    video_gate::testing::ClipOptions options;
    options.width = 320;
    options.height = 180;
    options.frames = 6;
    options.keyInterval = 6;
    auto made = video_gate::testing::makeClip(dir_.path().toStdString(), options);
    ASSERT_TRUE(made.ok()) << made.error()->format();
    auto attach = controller().addDataSource(source_.stream());
    ui_.step();
    for (std::size_t i = 0; i < made.value().accessUnits.size(); ++i) {
      korvesta::VideoData data;
      // The six frames get timestamps 500 to 505, so 505 in the wait below means that the last
      // frame has passed.
      data.timestamp = static_cast<std::int64_t>(500 + i);
      data.videoFormat = korvesta::VideoFormat::kH264;
      data.payload = made.value().accessUnits[i];
      source_.add(std::move(data));
    }
    ASSERT_TRUE(ui_.scheduler().runUntil([this] {
      return view() != nullptr && !view()->pictureRect().isEmpty() &&
             controller().timestamp().value() == 505;
    }));
    ui_.step();
  }

  UiHarness ui_{videoOptions()};
  QTemporaryDir dir_;
  common::StreamController<korvesta::VideoData> source_;
};

TEST_F(VideoViewUiTest, BlackUntilAPictureThenAClipCoversTheViewCroppedAtTheSides) {
  ASSERT_NE(view(), nullptr);
  EXPECT_TRUE(view()->pictureRect().isEmpty());
  // Below the horizon, which lies over the centre.
  EXPECT_EQ(ui_.grab().pixel(640, 560), 0xFF000000u);

  playClip();
  // The 320 x 180 clip scales to a height of 800, so its width is 800 * 16 / 9 = 1422.222 and x is
  // (1280 - 1422.222) / 2 = -71.111.
  const QRectF picture = view()->pictureRect();
  // 16:9 in 1280 x 800: the height fits, the width overflows equally on both sides.
  EXPECT_NEAR(picture.x(), -71.111, 0.01);
  EXPECT_DOUBLE_EQ(picture.y(), 0.0);
  EXPECT_NEAR(picture.width(), 1422.222, 0.01);
  EXPECT_DOUBLE_EQ(picture.height(), 800.0);
}

TEST_F(VideoViewUiTest, ASwapAttachesTheNewViewAndDetachesTheOld) {
  VideoViewItem* const before = view();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(controller().attachedSinks(), 1u);
  const QSize size = ui_.window().size();
  // At 1280 x 800 this is (136, 692), inside the small inset at the bottom left; a tap there swaps
  // the views.
  ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
  ui_.step();
  VideoViewItem* const after = view();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  // Two sinks would mean that the old view still receives pictures, none that the new one was not
  // attached.
  EXPECT_EQ(controller().attachedSinks(), 1u);
}

TEST_F(VideoViewUiTest, MouseDragsAndTwoFingerPinchesReachTheGestureState) {
  VideoViewItem* const item = view();
  ASSERT_NE(item, nullptr);
  QTest::mousePress(&ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(640, 400));
  QTest::mouseMove(&ui_.window(), QPoint(650, 420));
  ui_.step();
  EXPECT_TRUE(item->dragging());
  EXPECT_EQ(item->cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseRelease(&ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(650, 420));
  ui_.step();
  EXPECT_FALSE(item->dragging());
  EXPECT_TRUE(item->gestures().mouseSeen());
  // The closed hand belongs to the drag and must go with it.
  EXPECT_NE(item->cursor().shape(), Qt::ClosedHandCursor);

  // A fresh view after two swaps; two fingers spreading below the horizon make a pinch.
  const QSize size = ui_.window().size();
  const QPointF insetTap(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height());
  ui_.click(insetTap);
  ui_.step();
  ui_.click(insetTap);
  ui_.step();
  VideoViewItem* const fresh = view();
  ASSERT_NE(fresh, nullptr);
  // Needed as the starting point: it lets the last check show that touch does not count as a
  // mouse.
  EXPECT_FALSE(fresh->gestures().mouseSeen());
  QPointingDevice* const touch = QTest::createTouchDevice();
  QTest::touchEvent(&ui_.window(), touch).press(0, QPoint(600, 600)).press(1, QPoint(680, 600));
  ui_.step();
  // The fingers go from 80 to 120 pixels apart around the same middle, so this is a pure pinch.
  QTest::touchEvent(&ui_.window(), touch).move(0, QPoint(580, 600)).move(1, QPoint(700, 600));
  // Qt Quick hands compressed touch moves on at the next frame.
  QEvent frame(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&ui_.window(), &frame);
  ui_.step();
  EXPECT_TRUE(fresh->dragging());
  QTest::touchEvent(&ui_.window(), touch).release(0, QPoint(580, 600)).release(1, QPoint(700, 600));
  ui_.step();
  EXPECT_FALSE(fresh->dragging());
  EXPECT_FALSE(fresh->gestures().mouseSeen());
}

}  // namespace
}  // namespace lumvane
