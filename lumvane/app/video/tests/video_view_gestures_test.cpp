/*
 * Checks how the gesture state turns pointer, scale and scroll calls into camera turns, zooms and
 * tracking requests. The tests make the same calls in the same order as the video item does, and
 * read the results from a fake that records each request. Time comes from a fake scheduler, which
 * also runs the waiting requests, so a test has to run it after completing an answer and before
 * looking at notices. Most expected pixels rest on a 1280x800 view with the fallback video size.
 */
#include "lumvane/app/video/video_view_gestures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/fake_scheduler.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using Pixel = std::pair<std::int16_t, std::int16_t>;

// The completer is taken by value, so the waiting coroutine has its own copy and does not depend
// on the vector in the fake, which may grow or be cleared. The copies share one answer.
common::Task<common::QxErrorPtr> answerOf(common::Completer<common::QxErrorPtr> answer) {
  auto error = co_await answer;
  co_return error;
}

// The camera actor, tracking state and drone as plain values; every request waits for the
// answer the test gives it.
class FakeServices final : public VideoViewServices {
 public:
  bool started = true;
  double k = 0;
  double hFov = 63.7;
  double vFov = 38.5;
  double zoomValue = 1;
  bool tracking = false;
  bool drone = true;
  std::optional<QSizeF> size;
  std::vector<double> yaw;
  std::vector<double> pitch;
  std::vector<double> zoomBy_;
  std::vector<double> axisZoom_;
  std::vector<Pixel> sent;
  std::vector<common::Completer<common::QxErrorPtr>> answers;

  bool cameraStarted() const override { return started; }
  double degreesPerPixel() const override { return k; }
  double horizontalFov() const override { return hFov; }
  double verticalFov() const override { return vFov; }
  double zoom() const override { return zoomValue; }
  void changeYaw(double degrees) override { yaw.push_back(degrees); }
  void changePitch(double degrees) override { pitch.push_back(degrees); }
  void zoomBy(double factor) override { zoomBy_.push_back(factor); }
  void axisZoom(double x) override { axisZoom_.push_back(x); }
  bool trackingActive() const override { return tracking; }
  std::optional<QSizeF> videoSize() const override { return size; }
  std::optional<common::Task<common::QxErrorPtr>> sendTracking(std::int16_t x,
                                                               std::int16_t y) override {
    // Without a drone the call is not recorded either, so an empty sent list does not tell whether
    // it was made.
    if (!drone) {
      return std::nullopt;
    }
    sent.emplace_back(x, y);
    answers.emplace_back();
    return answerOf(answers.back());
  }
};

// The listener fills notices with the messages of reported errors, so a test can also show that
// none came. The services are declared before the gestures that use them and so are destroyed
// after them.
class VideoViewGesturesTest : public ::testing::Test {
 protected:
  VideoViewGesturesTest() {
    gestures_->setViewSize(QSizeF(1280, 800));
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices.push_back(report.message); });
  }

  void update(QPointF focal, QPointF delta, double scale = 1.0, int pointers = 1) {
    ScaleUpdate step;
    step.focalPoint = focal;
    step.focalPointDelta = delta;
    step.scale = scale;
    step.pointerCount = pointers;
    gestures_->onScaleUpdate(step);
  }
  // Down, start, up, end is the order in which the item reports a finger. The scale gesture ends
  // after the pointer is up, and no update comes between, so nothing can turn the tap into a drag.
  void touchTap(QPointF at) {
    gestures_->onPointerDown(PointerKind::touch, at);
    gestures_->onScaleStart(at);
    gestures_->onPointerUp(PointerKind::touch);
    gestures_->onScaleEnd();
  }
  void click(QPointF at) {
    gestures_->onPointerDown(PointerKind::mouse, at);
    gestures_->onScaleStart(at);
    gestures_->onPointerUp(PointerKind::mouse);
    gestures_->onScaleEnd();
  }

  common::FakeScheduler scheduler_;
  FakeServices services;
  // Held by pointer so that a test can destroy the state while a request is still waiting.
  std::unique_ptr<VideoViewGestures> gestures_ = std::make_unique<VideoViewGestures>(services);
  std::vector<std::string> notices;
  common::Subscription notices_;
};

TEST(VideoPixel, UndoesTheCentredCoverFit) {
  struct Case {
    QPointF at;
    QSizeF view;
    QSizeF video;
    std::optional<Pixel> pixel;
  };
  // With the fallback size the scale is 800 / 1080, about 0.7407, and 71.1 view pixels are cropped
  // on the left, so view x = 0 is video x = 71.1 / 0.7407 = 96. In the 320x180 case the scale is
  // 0.5 and 100.2 becomes 200.4, expected as 201: a fraction goes up. A view without width gives
  // no pixel.
  const std::vector<Case> cases{
      {{640, 400}, {1280, 800}, kFallbackVideoSize, Pixel{960, 540}},
      {{0, 0}, {1280, 800}, kFallbackVideoSize, Pixel{96, 0}},
      {{1280, 800}, {1280, 800}, kFallbackVideoSize, Pixel{1824, 1080}},
      {{960, 540}, {1920, 1080}, kFallbackVideoSize, Pixel{960, 540}},
      {{100.2, 50}, {320, 180}, {640, 360}, Pixel{201, 100}},
      {{10, 10}, {0, 800}, kFallbackVideoSize, std::nullopt},
      // Beyond the request's 16-bit fields: nothing is sent rather than a wrapped pixel.
      {{40000, 10}, {1280, 800}, {1280, 800}, std::nullopt},
      {{-40000, 10}, {1280, 800}, {1280, 800}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(videoPixelAt(c.at, c.view, c.video), c.pixel) << c.at.x() << "," << c.at.y();
  }
  EXPECT_NEAR(coverScale({1280, 800}, kFallbackVideoSize), 0.7407407, 1e-7);
}

TEST_F(VideoViewGesturesTest, DragStartsPastFivePixelsAndAppliesOnlyTheCrossingDeltaOn) {
  gestures_->onScaleStart({100, 100});
  update({103, 104}, {3, 4});  // exactly 5 px: still a tap
  EXPECT_FALSE(gestures_->isDragging());
  update({103.1, 104}, {0.1, 0});  // 5.0008 px
  EXPECT_TRUE(gestures_->isDragging());
  update({113.1, 124}, {10, 20});
  const double hView = CameraControlActor::fovZoom(63.7, 1);
  const double vView = CameraControlActor::fovZoom(38.5, 1);
  // The distance is measured from the start, so a step of 0.1 can cross the limit. The 3,4 moved
  // before is not made up for: the first turn comes from 0.1 alone. Yaw goes against the drag,
  // while pitch has its sign.
  ASSERT_EQ(services.yaw.size(), 2u);
  EXPECT_DOUBLE_EQ(services.yaw[0], -(0.1 / 1280) * hView);
  EXPECT_DOUBLE_EQ(services.pitch[0], 0.0);
  EXPECT_DOUBLE_EQ(services.yaw[1], -(10.0 / 1280) * hView);
  EXPECT_DOUBLE_EQ(services.pitch[1], (20.0 / 800) * vView);
  gestures_->onScaleEnd();
  EXPECT_TRUE(services.sent.empty());
  EXPECT_FALSE(gestures_->isDragging());
}

TEST_F(VideoViewGesturesTest, DragTurnsByDegreesPerPixelOrByTheFieldOfViewAtTheZoom) {
  struct Case {
    double k;
    double zoom;
    std::optional<QSizeF> video;
    double yaw;
    double pitch;
  };
  const double s = 800.0 / 1080;
  // With degrees per pixel known, the drag is first converted to video pixels: 12 / 0.7407 = 16.2,
  // times 0.05 is a yaw of -0.81. The 1280x720 video is scaled by 800 / 720 instead, giving 10.8
  // pixels and -0.54. A value of 0 selects the field of view at the current zoom, shared out over
  // the view's size.
  const std::vector<Case> cases{
      {0.05, 1, std::nullopt, -(12 / s) * 0.05, (-6 / s) * 0.05},
      {0.05, 1, QSizeF(1280, 720), -(12 / (800.0 / 720)) * 0.05, (-6 / (800.0 / 720)) * 0.05},
      {0, 4, std::nullopt, -(12.0 / 1280) * CameraControlActor::fovZoom(63.7, 4),
       (-6.0 / 800) * CameraControlActor::fovZoom(38.5, 4)},
  };
  for (const Case& c : cases) {
    FakeServices fake;
    fake.k = c.k;
    fake.zoomValue = c.zoom;
    fake.size = c.video;
    VideoViewGestures gestures(fake);
    gestures.setViewSize(QSizeF(1280, 800));
    gestures.onScaleStart({0, 0});
    ScaleUpdate step;
    step.focalPoint = QPointF(12, -6);
    step.focalPointDelta = QPointF(12, -6);
    gestures.onScaleUpdate(step);
    ASSERT_EQ(fake.yaw.size(), 1u) << c.k;
    EXPECT_DOUBLE_EQ(fake.yaw[0], c.yaw);
    EXPECT_DOUBLE_EQ(fake.pitch[0], c.pitch);
    EXPECT_TRUE(fake.zoomBy_.empty());
  }
}

// Scales count from the start of the pinch, so each zoom step is the new scale over the last one:
// 1.21 after 1.1 is a step of 1.1. A scale of 0 is ignored, and the centre's move of one pixel
// turns nothing.
TEST_F(VideoViewGesturesTest, PinchZoomsByTheRatioOfItsScalesAndNeverTurns) {
  gestures_->onScaleStart({640, 400});
  update({640, 400}, {0, 0}, 1.1, 2);
  update({641, 400}, {1, 0}, 1.21, 2);
  update({641, 400}, {0, 0}, 0.0, 2);
  ASSERT_EQ(services.zoomBy_.size(), 2u);
  EXPECT_DOUBLE_EQ(services.zoomBy_[0], 1.1);
  EXPECT_DOUBLE_EQ(services.zoomBy_[1], 1.21 / 1.1);
  EXPECT_TRUE(services.yaw.empty());
  gestures_->onScaleEnd();
  EXPECT_TRUE(services.sent.empty());
}

// Both limits, 1.02 and 0.98, still belong to the tap. The pixel sent is that of the starting
// point, 640,400, not of the last centre.
TEST_F(VideoViewGesturesTest, PinchWithinTwoPercentIsATap) {
  gestures_->onScaleStart({640, 400});
  update({642, 401}, {2, 1}, 1.02, 2);
  update({641, 399}, {-1, -2}, 0.98, 2);
  EXPECT_FALSE(gestures_->isDragging());
  gestures_->onScaleEnd();
  scheduler_.runUntilIdle();
  EXPECT_EQ(services.sent, (std::vector<Pixel>{{960, 540}}));
  EXPECT_TRUE(services.zoomBy_.empty());
}

// While tracking is active a tap sends -1,-1 wherever it lands, which is the request to stop.
TEST_F(VideoViewGesturesTest, TouchTapTracksThePointOrStopsTracking) {
  touchTap({640, 400});
  services.tracking = true;
  touchTap({10, 10});
  EXPECT_EQ(services.sent, (std::vector<Pixel>{{960, 540}, {-1, -1}}));
}

TEST_F(VideoViewGesturesTest, TwoMousePressesPairOnlyWithinTheWindowAndDistance) {
  struct Case {
    common::Duration gap;
    double distance;
    bool paired;
  };
  // Both limits are exclusive: 300 ms or 20 pixels is already too much. A pair uses up the
  // remembered press, while an unpaired second press is remembered in its turn. Each case has its
  // own state, so no press is left over from the case before.
  const std::vector<Case> cases{
      {299ms, 19, true}, {300ms, 0, false}, {0ms, 20, false}, {299'999us, 19.99, true}};
  for (const Case& c : cases) {
    FakeServices fake;
    VideoViewGestures gestures(fake);
    gestures.setViewSize(QSizeF(1280, 800));
    gestures.onPointerDown(PointerKind::mouse, {600, 400});
    gestures.onPointerUp(PointerKind::mouse);
    scheduler_.advance(c.gap);
    gestures.onPointerDown(PointerKind::mouse, {600 + c.distance, 400});
    scheduler_.runUntilIdle();
    EXPECT_EQ(fake.sent.size(), c.paired ? 1u : 0u) << c.gap.count() << " " << c.distance;
    EXPECT_EQ(gestures.pressRemembered(), !c.paired);
  }
}

TEST_F(VideoViewGesturesTest, DoubleClickTracksTheSecondPressAndASingleClickStops) {
  click({640, 400});
  scheduler_.advance(100ms);
  click({650, 400});
  ASSERT_EQ(services.sent.size(), 1u);
  // The second press at x = 650 decides: (650 + 71.1) / 0.7407 is about 973.5, expected as 974.
  EXPECT_EQ(services.sent[0], (Pixel{974, 540}));
  services.tracking = true;
  // A second is well past the pairing window, so the next click stands alone and stops tracking.
  scheduler_.advance(1s);
  click({100, 100});
  EXPECT_EQ(services.sent.back(), (Pixel{-1, -1}));
  EXPECT_FALSE(gestures_->pressRemembered());
}

TEST_F(VideoViewGesturesTest, AClickThatStartsADragNeverStopsTracking) {
  services.tracking = true;
  gestures_->onPointerDown(PointerKind::mouse, {100, 100});
  gestures_->onScaleStart({100, 100});
  // Twenty pixels pass the tap limit, so the release ends a drag: one turn is made and no stop is
  // sent.
  update({120, 100}, {20, 0});
  gestures_->onPointerUp(PointerKind::mouse);
  gestures_->onScaleEnd();
  EXPECT_TRUE(services.sent.empty());
  EXPECT_EQ(services.yaw.size(), 1u);
}

TEST_F(VideoViewGesturesTest, AfterAMousePressTouchTapsNeitherStartNorStop) {
  click({5, 5});
  ASSERT_TRUE(gestures_->mouseSeen());
  // The wait rules out pairing by time, so only the mouse press seen earlier can keep the taps
  // from sending.
  scheduler_.advance(1s);
  touchTap({640, 400});
  services.tracking = true;
  touchTap({640, 400});
  EXPECT_TRUE(services.sent.empty());
}

TEST_F(VideoViewGesturesTest, WheelDownZoomsOutAndOnlyWhileTheCameraIsStarted) {
  gestures_->onScroll(50);
  gestures_->onScroll(-25);
  // Fifty pixels make one unit with the sign turned, so -25 gives 0.5. The item reports a wheel
  // notch as 50 pixels, thus one unit.
  EXPECT_EQ(services.axisZoom_, (std::vector<double>{-1.0, 0.5}));
  services.started = false;
  gestures_->onScroll(50);
  // A stopped camera blocks the drag and the pinch too, though both are well past their limits.
  gestures_->onScaleStart({0, 0});
  update({50, 0}, {50, 0});
  update({50, 0}, {0, 0}, 2.0, 2);
  EXPECT_EQ(services.axisZoom_.size(), 2u);
  EXPECT_TRUE(services.yaw.empty());
  EXPECT_TRUE(services.zoomBy_.empty());
}

TEST_F(VideoViewGesturesTest, WithoutADroneATapSendsNothingAndShowsNoNotice) {
  services.drone = false;
  touchTap({640, 400});
  scheduler_.runUntilIdle();
  EXPECT_TRUE(services.sent.empty());
  EXPECT_TRUE(notices.empty());
  // A call that returns no task leaves nothing pending.
  EXPECT_EQ(gestures_->pendingRequests(), 0u);
}

TEST_F(VideoViewGesturesTest, AFailedRequestIsANoticeWithItsCause) {
  touchTap({640, 400});
  ASSERT_EQ(services.answers.size(), 1u);
  services.answers[0].complete(
      common::UserError::create("Drone refused", common::InternalError::create("nack 4")));
  scheduler_.runUntilIdle();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Failed to track object"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("Reason: Drone refused"), std::string::npos) << notices[0];
  // Clearing the list makes the next tap's answer the first again. A null error means success, so
  // the count of notices stays at one.
  services.answers.clear();
  touchTap({640, 400});
  services.answers[0].complete(nullptr);
  scheduler_.runUntilIdle();
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(VideoViewGesturesTest, ALateStopAnswerAfterANewPinchChangesNoZoom) {
  services.tracking = true;
  touchTap({640, 400});
  ASSERT_EQ(services.sent, (std::vector<Pixel>{{-1, -1}}));
  gestures_->onScaleStart({640, 400});
  update({640, 400}, {0, 0}, 1.5, 2);
  scheduler_.advance(6s);
  services.answers[0].complete(common::InternalError::create("Command timed out"));
  scheduler_.runUntilIdle();
  // The step must still be measured from 1.5, giving 1.2. Had the late answer reset the pinch, it
  // would be 1.8 and dragging would be off.
  update({640, 400}, {0, 0}, 1.8, 2);
  ASSERT_EQ(services.zoomBy_.size(), 2u);
  EXPECT_DOUBLE_EQ(services.zoomBy_[1], 1.8 / 1.5);
  EXPECT_TRUE(gestures_->isDragging());
}

TEST_F(VideoViewGesturesTest, AStateDestroyedWithARequestOutLeavesIt) {
  touchTap({640, 400});
  ASSERT_EQ(gestures_->pendingRequests(), 1u);
  // The request outlives the state here. Its answer, though an error, must neither touch the
  // destroyed state nor become a notice.
  gestures_.reset();
  services.answers[0].complete(common::InternalError::create("Command timed out"));
  scheduler_.runUntilIdle();
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace lumvane
