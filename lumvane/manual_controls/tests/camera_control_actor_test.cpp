/*
 * Drives a camera control actor against a recording link and checks both its own state and what
 * the link receives. One table test runs its cases in order, giving each a fresh actor but sharing
 * the link and the camera state notifier. Ticks come from advancing the scheduler, while messages
 * and commands arrive asynchronously, so cases wait with spinUntil() for something expected and
 * with settle() before claiming that nothing more came.
 */
#include "lumvane/manual_controls/camera_control_actor.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lumvane/manual_controls/tests/camera_test_support.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "lumvane/video_gate/camera_state.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using Command = testing_support::ReceivedCommand;
using Link = testing_support::RecordingLink<korvesta::CameraManualControl>;
using testing::DoubleNear;
using testing::ElementsAre;

// The requests differ only in the middle value, 1 for manual and 0 for auto, so comparing whole
// commands also tells which mode was asked for.
const Command kManualRequest{13, 1, 0};
const Command kAutoRequest{13, 0, 0};

class CameraControlActorTest : public testing_support::TempFolderTest {
 public:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_TRUE(link_.ok);
    actor_ = std::make_unique<CameraControlActor>(
        CameraControlActor::CameraStateSource::fromNotifier(notifier_));
  }
  void TearDown() override {
    // The actor goes first, while the link and the notifier it was given still exist.
    actor_.reset();
    TempFolderTest::TearDown();
  }

  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      scheduler_.advance(CameraControlActor::kTickInterval);
    }
  }
  // The latest message the drone received, after waiting for `count` of them.
  korvesta::CameraManualControl lastSent(std::size_t count) {
    // The count runs from the last link_.clear(), not from the previous call: after a third tick a
    // case asks for lastSent(3), or it could read the message of an earlier tick.
    EXPECT_TRUE(common::spinUntil([&] { return link_.received().size() >= count; }));
    return link_.received().back();
  }
  [[nodiscard]] bool logged(const std::string& prefix) const {
    for (const std::string& line : loggedMessages()) {
      if (line.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  }

  // The commands of the running case.
  [[nodiscard]] std::vector<Command> commands() const {
    const auto& all = link_.link.commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(commandBase_), all.end()};
  }

  // The link keeps the commands of earlier cases, so each case counts from the number present when
  // it began.
  std::size_t commandBase_ = 0;
  video_gate::CameraStateNotifier notifier_;
  Link link_;
  std::unique_ptr<CameraControlActor> actor_;
};

TEST_F(CameraControlActorTest, FovZoom) {
  EXPECT_NEAR(CameraControlActor::fovZoom(63.7, 1), 63.7, 1e-12);
  // Zoom divides the tangent of the half angle, not the angle: 2 * atan(tan(45°) / 2) is 53.13°,
  // where halving would give 45°.
  EXPECT_DOUBLE_EQ(CameraControlActor::fovZoom(90, 2), 53.13010235415598);
}

TEST_F(CameraControlActorTest, BehavesAsTheTableSays) {
  struct Case {
    const char* name;
    std::function<void(CameraControlActorTest&, CameraControlActor&)> run;
  };
  // The order matters: the notifier is shared, and the case with a zero field of view needs one
  // that no earlier case has given video data.
  const std::vector<Case> cases = {
      {"the idle tick",
       [](CameraControlActorTest& t, CameraControlActor&) {
         t.tick();
         const auto sent = t.lastSent(1);
         EXPECT_EQ(sent.xSp, 0);
         EXPECT_EQ(sent.ySp, 0);
         EXPECT_EQ(sent.zoom, 100);
         EXPECT_EQ(sent.focus, 0);
         EXPECT_EQ(sent.flags.value(), 0);
       }},
      {"rates at zoom 1 and 2, sent in radians",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         a.setYawRate(0.5);
         a.setPitchRate(-0.25);
         t.tick(2);
         EXPECT_DOUBLE_EQ(a.yawSetPoint(), 1.0);
         EXPECT_DOUBLE_EQ(a.pitchSetPoint(), -0.5);
         EXPECT_NEAR(t.lastSent(2).xSp, 1.0 * M_PI / 180, 1e-7);
         a.setYawRate(0);
         a.setPitchRate(0);
         // The zoom grows by a factor of exp(0.086 * value), so this value, about 8.06, doubles
         // it.
         a.axisZoom(std::log(2.0) / 0.086);
         ASSERT_NEAR(a.zoom(), 2.0, 1e-12);
         a.setYawRate(0.5);
         t.tick();
         // The step shrinks with the field of view: 63.7° at zoom 2 becomes about 34.51°, and 0.5
         // * 34.51 / 63.7 is 0.2709.
         EXPECT_NEAR(a.yawSetPoint() - 1.0, 0.2709, 1e-4);
         EXPECT_EQ(t.lastSent(3).zoom, 200);
       }},
      {"axisZoom and its cap",
       [](CameraControlActorTest&, CameraControlActor& a) {
         a.axisZoom(0.5);
         EXPECT_NEAR(a.zoom(), 1.0439, 1e-4);
         EXPECT_EQ(a.targetZoom(), a.zoom());
         // Without the cap, 200 steps of exp(0.043) would multiply the zoom by more than 5000.
         for (int i = 0; i < 200; ++i) {
           a.axisZoom(0.5);
         }
         EXPECT_EQ(a.zoom(), 120);
         // A value that is not a number must leave the zoom as it was, since it would otherwise
         // spread to each later zoom and step.
         a.axisZoom(std::numeric_limits<double>::quiet_NaN());
         EXPECT_EQ(a.zoom(), 120);
       }},
      {"zoomBy eases in and snaps, zoom sent rounded half away from zero",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         a.zoomBy(3);
         EXPECT_EQ(a.targetZoom(), 3);
         t.tick();
         // Each tick covers 15 % of the remaining gap: 1 + 0.15 * 2 = 1.3, then 1.3 + 0.15 * 1.7 =
         // 1.555, which is sent as 155.5 rounded to 156.
         EXPECT_DOUBLE_EQ(a.zoom(), 1.3);
         EXPECT_EQ(t.lastSent(1).zoom, 130);
         t.tick();
         EXPECT_DOUBLE_EQ(a.zoom(), 1.555);
         EXPECT_EQ(t.lastSent(2).zoom, 156);
         int ticks = 2;
         // The gap after n ticks is 2 * 0.85^n, below 0.001 after about 47, so the limit of 100
         // only ends a loop that never snaps. The final jump must start from within 0.001 of the
         // target.
         while (a.zoom() != 3 && ticks < 100) {
           const double before = a.zoom();
           t.tick();
           ++ticks;
           if (a.zoom() == 3) {
             EXPECT_LT(3 - before, 0.001);
           }
         }
         EXPECT_EQ(a.zoom(), 3);
         a.zoomBy(1000);
         EXPECT_EQ(a.targetZoom(), 120);
       }},
      {"a zero field of view scales by 1 / zoom and stays finite",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         t.notifier_.setAspectRatio(1.5);  // no video yet: both fields of view are 0
         ASSERT_EQ(a.horizontalFov(), 0);
         ASSERT_EQ(a.verticalFov(), 0);
         a.axisZoom(std::log(2.0) / 0.086);
         // The ratio of zoomed to plain field of view would be 0 / 0 here, so the step is 0.5 / 2
         // = 0.25 instead.
         a.setYawRate(0.5);
         a.setPitchRate(0.5);
         t.tick();
         EXPECT_NEAR(a.yawSetPoint(), 0.25, 1e-9);
         EXPECT_NEAR(a.pitchSetPoint(), 0.25, 1e-9);
         EXPECT_TRUE(std::isfinite(t.lastSent(1).xSp));
       }},
      {"one manual request while it is pending",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         // With no answer the first request stays pending, so the two later changes meet it and
         // must not send another. The set points move without waiting for the answer.
         t.link_.link.neverAnswerCommands();
         a.changeYaw(2);
         a.changePitch(-1);
         a.zoomBy(2);
         EXPECT_TRUE(a.manualRequestPending());
         ASSERT_TRUE(common::spinUntil([&] { return !t.commands().empty(); }));
         Link::settle();
         EXPECT_THAT(t.commands(), ElementsAre(kManualRequest));
         EXPECT_EQ(a.yawSetPoint(), 2);
         EXPECT_EQ(a.pitchSetPoint(), -1);
       }},
      {"a failed manual request is logged and asked again",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         t.link_.link.answerCommands(1, "busy");
         a.changeYaw(1);
         ASSERT_TRUE(common::spinUntil([&] { return !a.manualRequestPending(); }));
         EXPECT_TRUE(t.logged("CameraControlActor: setManualCameraMode failed: "));
         a.changeYaw(1);
         // The second request shows that a failure clears the pending mark and leaves the actor
         // ready to ask again.
         ASSERT_TRUE(common::spinUntil([&] { return !a.manualRequestPending(); }));
         EXPECT_THAT(t.commands(), ElementsAre(kManualRequest, kManualRequest));
       }},
      {"an auto status with zoom 250",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         a.changeYaw(5);
         a.changePitch(3);
         ASSERT_TRUE(common::spinUntil([&] { return !a.manualRequestPending(); }));
         Link::settle();  // the drone's own report of its mode
         a.setYawRate(1);
         korvesta::GimbalCameraStatus status;
         status.cameraMode = korvesta::CameraMode::kModeAuto;
         status.zoom = 250;
         t.link_.fromDrone(status);
         ASSERT_TRUE(
             common::spinUntil([&] { return a.cameraMode() == korvesta::CameraMode::kModeAuto; }));
         // The status carries the zoom in hundredths, so 250 is 2.5. The target follows as well,
         // or the next tick would ease the zoom back towards its old target.
         EXPECT_EQ(a.zoom(), 2.5);
         EXPECT_EQ(a.targetZoom(), 2.5);
         EXPECT_EQ(a.yawSetPoint(), 0);
         EXPECT_EQ(a.pitchSetPoint(), 0);
         EXPECT_EQ(a.yawRate(), 0);
         t.tick();
         EXPECT_EQ(t.lastSent(1).zoom, 250);
         // The drone has already reported auto mode, so this sends nothing and the manual request
         // stays the only command.
         a.setAutoMode();
         Link::settle();
         EXPECT_THAT(t.commands(), ElementsAre(kManualRequest));
       }},
      {"setAutoMode asks once and takes the mode on success",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         a.setAutoMode();
         a.setAutoMode();
         EXPECT_TRUE(a.autoRequestPending());
         ASSERT_TRUE(common::spinUntil([&] { return !a.autoRequestPending(); }));
         EXPECT_EQ(a.cameraMode(), korvesta::CameraMode::kModeAuto);
         EXPECT_THAT(t.commands(), ElementsAre(kAutoRequest));
       }},
      {"setLightMode keeps the other bits",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         a.flags().set(korvesta::CameraControlFlags::kTracking);
         a.flags().set(korvesta::CameraControlFlags::kStabilization);
         a.setLightMode(1);
         a.setLightMode(2);
         // Compares the whole value, so a bit left over from mode 1 would fail as surely as a lost
         // tracking or stabilization bit.
         EXPECT_EQ(a.flags().value(), (1 << 2) | (1 << 8) | (1 << 9));
         t.tick();
         EXPECT_EQ(t.lastSent(1).flags.value(), (1 << 2) | (1 << 8) | (1 << 9));
       }},
      {"video state and camera state",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         korvesta::VideoState video;
         korvesta::CameraState camera;
         camera.degPerPx = 0.25;
         video.cameraStates.push_back(camera);
         t.link_.fromDrone(video);
         ASSERT_TRUE(common::spinUntil([&] { return a.degreesPerPixel() == 0.25; }));
         // A state without cameras must not clear the known value. No change can be waited for,
         // hence settle() before the check.
         t.link_.fromDrone(korvesta::VideoState());
         Link::settle();
         EXPECT_EQ(a.degreesPerPixel(), 0.25);
         EXPECT_EQ(a.horizontalFov(), 63.7);
         korvesta::VideoData data;
         data.fov = 80;
         t.notifier_.setFromVideoData(data);
         t.notifier_.setAspectRatio(2);
         EXPECT_DOUBLE_EQ(a.horizontalFov(), 80);
         EXPECT_DOUBLE_EQ(a.verticalFov(), video_gate::CameraStateNotifier::verticalFov(80, 2));
       }},
      {"stop resets, keeps the optics, and start begins afresh",
       [](CameraControlActorTest& t, CameraControlActor& a) {
         korvesta::VideoData data;
         data.fov = 70;
         t.notifier_.setFromVideoData(data);
         a.changeYaw(4);
         a.axisZoom(3);
         a.setLightMode(3);
         a.setYawRate(1);
         a.stop();
         EXPECT_FALSE(a.started());
         EXPECT_EQ(a.yawSetPoint(), 0);
         EXPECT_EQ(a.zoom(), 1);
         EXPECT_EQ(a.yawRate(), 0);
         EXPECT_EQ(a.flags().value(), 0);
         EXPECT_FALSE(a.manualRequestPending());
         EXPECT_FALSE(a.cameraMode().has_value());
         EXPECT_EQ(a.horizontalFov(), 70);
         a.setAutoMode();  // no controller: no request
         // After stop() the notifier is no longer followed, so the field of view stays at 70.
         t.notifier_.setFromVideoData(korvesta::VideoData());
         EXPECT_EQ(a.horizontalFov(), 70);
         Link other;
         ASSERT_TRUE(other.ok);
         a.start(other.link.controller());
         a.stop();
         a.start(other.link.controller());
         t.tick();
         ASSERT_TRUE(common::spinUntil([&] { return !other.received().empty(); }));
         EXPECT_EQ(other.received().back().xSp, 0);
         EXPECT_EQ(other.received().back().zoom, 100);
         EXPECT_EQ(other.received().back().flags.value(), 0);
         // Stopped before the lambda ends, because the controller in use belongs to the local
         // link.
         a.stop();
         Link::settle();
         EXPECT_THAT(t.commands(), ElementsAre(kManualRequest));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.clear();
    commandBase_ = link_.link.commands().size();
    // Undoes the answer setting of an earlier case, such as the one that never answers.
    link_.link.answerCommands(0);
    actor_ = std::make_unique<CameraControlActor>(
        CameraControlActor::CameraStateSource::fromNotifier(notifier_));
    actor_->start(link_.link.controller());
    // A failed ASSERT returns only from the case's lambda, so the stop below and the later cases
    // still run.
    c.run(*this, *actor_);
    actor_->stop();
    // Nothing of this case is on its way when the next one counts.
    EXPECT_TRUE(common::settle());
  }
}

}  // namespace
}  // namespace lumvane
