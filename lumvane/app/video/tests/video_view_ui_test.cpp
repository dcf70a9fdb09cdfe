#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/app/video/quick/video_view_item.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/player/swscale_picture_scaler.h"
#include "lumvane/video_gate/tests/support/test_clip.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane {
namespace {

using uitest::UiHarness;

// The services' start gives the harness's services a video controller over a live player.
common::Task<common::QxErrorPtr> startVideo(common::ProviderContainer& container) {
  StationServices& services = *container.read(stationServicesProvider);
  services.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  services.droneVideoController = std::make_unique<video_gate::DroneVideoController>(
      *services.cameraStateNotifier,
      []() -> common::Result<std::unique_ptr<video_gate::VideoPlayer>> {
        return std::unique_ptr<video_gate::VideoPlayer>(std::make_unique<video_gate::LivePlayer>());
      });
  return services.droneVideoController->init();
}

UiHarness::Options videoOptions() {
  UiHarness::Options options;
  options.size = QSize(1280, 800);
  // An address the machine has, so no banner lies over the picture.
  options.config.networkInterfaceIp = "127.0.0.1";
  options.services.init = startVideo;
  return options;
}

constexpr int kClipFrames = 6;

// Where no overlay of the flight screen lies over the main view at 1280 x 800: a band below the
// compass and above the side buttons, and one below the horizon, left of the read-out.
const std::array<QRect, 2> kBareBands{QRect(0, 110, 1280, 160), QRect(280, 510, 600, 70)};

// Grid points of the bare bands where two pictures differ by more than filtering explains.
int mismatches(const QImage& shown, const QImage& expected) {
  constexpr int kTolerance = 12;
  int count = 0;
  for (const QRect& band : kBareBands) {
    for (int y = band.top(); y <= band.bottom(); y += 6) {
      for (int x = band.left(); x <= band.right(); x += 6) {
        const QRgb a = shown.pixel(x, y);
        const QRgb b = expected.pixel(x, y);
        if (std::abs(qRed(a) - qRed(b)) > kTolerance ||
            std::abs(qGreen(a) - qGreen(b)) > kTolerance ||
            std::abs(qBlue(a) - qBlue(b)) > kTolerance) {
          ++count;
        }
      }
    }
  }
  return count;
}

QImage black() {
  QImage image(1280, 800, QImage::Format_RGB32);
  image.fill(Qt::black);
  return image;
}

// The picture scaled to the size of `rect` and drawn there 1:1 into a black 1280 x 800 image.
QImage drawnAt(const video_gate::Picture& picture, const QRect& rect) {
  QImage scaled(rect.size(), QImage::Format_RGB32);
  video_gate::SwscalePictureScaler scaler;
  EXPECT_TRUE(scaler.scale(picture, scaled.bits(), static_cast<int>(scaled.bytesPerLine()),
                           scaled.width(), scaled.height()));
  QImage image = black();
  QPainter painter(&image);
  painter.drawImage(rect.topLeft(), scaled);
  return image;
}

class VideoViewUiTest : public ::testing::Test {
 protected:
  VideoViewItem* view() { return qobject_cast<VideoViewItem*>(ui_.find("videoViewItem")); }
  video_gate::DroneVideoController& controller() { return *ui_.services().droneVideoController; }

  // Plays a 1920 x 1080 clip into the controller one picture at a time, each shown before the
  // next is sent (the player drops what its queue cannot hold).
  void playClip() {
    ASSERT_TRUE(dir_.isValid());
    video_gate::testing::ClipOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frames = kClipFrames;
    options.keyInterval = kClipFrames;
    auto made = video_gate::testing::makeClip(dir_.path().toStdString(), options);
    ASSERT_TRUE(made.ok()) << made.error()->format();
    auto sums = video_gate::testing::frameMd5s(made.value().path);
    ASSERT_TRUE(sums.ok()) << sums.error()->format();
    ASSERT_EQ(made.value().accessUnits.size(), sums.value().size());
    auto attach = controller().addDataSource(source_.stream());
    ui_.step();
    for (std::size_t i = 0; i < sums.value().size(); ++i) {
      korvesta::VideoData data;
      data.timestamp = static_cast<std::int64_t>(500 + i);
      data.videoFormat = korvesta::VideoFormat::kH264;
      data.payload = made.value().accessUnits[i];
      source_.add(std::move(data));
      const std::string& sum = sums.value()[i];
      ASSERT_TRUE(ui_.scheduler().runUntil(
          [this, &sum] {
            return video_gate::testing::pictureMd5(controller().picture().value()) == sum;
          },
          std::chrono::seconds(60)))
          << "picture " << i;
    }
    ASSERT_NE(view(), nullptr);
    ui_.step();
  }

  UiHarness ui_{videoOptions()};
  QTemporaryDir dir_;
  common::StreamController<korvesta::VideoData> source_;
};

TEST_F(VideoViewUiTest, BlackUntilAPictureThenAClipCoversTheViewCroppedAtTheSides) {
  ASSERT_NE(view(), nullptr);
  EXPECT_TRUE(view()->pictureRect().isEmpty());
  EXPECT_EQ(mismatches(ui_.grab(), black()), 0);

  playClip();
  const auto size = controller().videoSize().value();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1920);
  EXPECT_EQ(size->height, 1080);
  // 16:9 in 1280 x 800: s = 800 / 1080, the height fits, the width overflows by 71.1 px each side.
  const QRectF cover(-640.0 / 9, 0, 12800.0 / 9, 800);
  const QRectF picture = view()->pictureRect();
  EXPECT_NEAR(picture.x(), cover.x(), 0.01);
  EXPECT_DOUBLE_EQ(picture.y(), 0.0);
  EXPECT_NEAR(picture.width(), cover.width(), 0.01);
  EXPECT_DOUBLE_EQ(picture.height(), 800.0);

  // The grab shows the last decoded picture scaled to the cover and drawn where it puts it, to the
  // pixel, and nothing else.
  const QImage shown = ui_.grab();
  const video_gate::PicturePtr last = controller().picture().value();
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->width(), 1920);
  const QRect drawn(-71, 0, 1422, 800);
  EXPECT_EQ(mismatches(shown, drawnAt(*last, drawn)), 0);
  EXPECT_GT(mismatches(shown, black()), 500);
  // The probe tells a picture placed otherwise apart: not cropped, or cropped on one side only.
  EXPECT_GT(mismatches(shown, drawnAt(*last, QRect(0, 40, 1280, 720))), 500);
  EXPECT_GT(mismatches(shown, drawnAt(*last, drawn.translated(71, 0))), 500);
}

TEST_F(VideoViewUiTest, ASwapLeavesTheNewViewFollowingThePicturesAndTheOldNot) {
  VideoViewItem* const before = view();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(controller().picture().listenerCount(), 1u);
  const QSize size = ui_.window().size();
  ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
  ui_.step();
  VideoViewItem* const after = view();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(controller().picture().listenerCount(), 1u);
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
  EXPECT_FALSE(fresh->gestures().mouseSeen());
  // The device is ours to free: the test library only registers it.
  const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
  QPointingDevice* const touch = device.get();
  QTest::touchEvent(&ui_.window(), touch).press(0, QPoint(600, 600)).press(1, QPoint(680, 600));
  ui_.step();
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
