/*
 * Drives the flight screen's on-screen sticks with synthetic mouse and touch events and reads back
 * the axes they write to a ManualControlActor's control state. A gesture is a press at a stick's
 * centre, a move by a pixel offset and a release, with the harness stepped in between so that the
 * items take it in. The left stick gives yaw and thrust, the right one roll and pitch, each from
 * -10000 to 10000. Full deflection lies 130/3, about 43.3 px, from the centre, and offsets beyond
 * it are pulled back to that circle.
 */
#include <QQuickItem>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/manual_controls/manual_control_actor.h"

namespace lumvane {
namespace {

using uitest::UiHarness;

// The window hands touch moves to the items at its next frame.
void touchStep(UiHarness& ui) {
  ui.step();
  // Sent by hand, so the window takes its frame now and not whenever the platform next asks for
  // one.
  QEvent frame(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&ui.window(), &frame);
  ui.step();
}

UiHarness::Options withSticks() {
  UiHarness::Options options;
  options.config.networkInterfaceIp = "127.0.0.1";
  options.controlsMapping.virtualGamepadEnabled = true;
  return options;
}

// Values copied at one moment, so a reading stays as it was when the sticks move on. Up is
// positive for pitch and thrust, although screen y grows downwards.
struct Axes {
  double roll;
  double pitch;
  double yaw;
  double thrust;
};

// The flight screen with both sticks over an actor that is never started: it only records the
// axes the sticks write.
class JoystickTest : public testing::Test {
 protected:
  JoystickTest() {
    device_.reset(QTest::createTouchDevice());
    reopen();
  }

  // A fresh root: the process has one set of error hooks at a time, so the old one goes first.
  void reopen() {
    ui_.reset();
    ui_.emplace(withSticks());
    // Every reopen puts in a new actor, so a controlState() reference from before it must be taken
    // again.
    ui_->services().manualControlActor = std::make_unique<ManualControlActor>(drone_);
  }

  QPoint centreOf(const char* stick) {
    // A missing stick is recorded as a failure and gives (0, 0), so the test goes on without
    // dereferencing null.
    QQuickItem* const item = ui_->find(QString::fromLatin1(stick));
    EXPECT_NE(item, nullptr) << stick;
    return item == nullptr
               ? QPoint()
               : item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  Axes axes() {
    const DroneControlState& state = ui_->services().manualControlActor->controlState();
    return {state.roll(), state.pitch(), state.yaw(), state.thrust()};
  }
  // Leaves the button down so the caller can read the deflected axes; a lift with the same delta
  // ends the gesture.
  void drag(const char* stick, QPoint delta) {
    const QPoint centre = centreOf(stick);
    QTest::mousePress(&ui_->window(), Qt::LeftButton, Qt::NoModifier, centre);
    ui_->step();
    QTest::mouseMove(&ui_->window(), centre + delta);
    ui_->step();
  }
  void lift(const char* stick, QPoint delta) {
    QTest::mouseRelease(&ui_->window(), Qt::LeftButton, Qt::NoModifier, centreOf(stick) + delta);
    ui_->step();
  }
  // Both sticks held by two fingers, moved to their deltas.
  void holdBoth(QPoint leftDelta, QPoint rightDelta) {
    const QPoint left = centreOf("leftJoystick");
    const QPoint right = centreOf("rightJoystick");
    // Finger 0 holds the left stick and finger 1 the right; later touch events in a test must keep
    // these ids.
    QTest::touchEvent(&ui_->window(), device_.get()).press(0, left).press(1, right);
    touchStep(*ui_);
    QTest::touchEvent(&ui_->window(), device_.get())
        .move(0, left + leftDelta)
        .move(1, right + rightDelta);
    touchStep(*ui_);
  }

  // Declared before ui_, so it is destroyed after the actor built on it.
  ManualControlActor::DroneHolder drone_;
  std::optional<UiHarness> ui_;
  std::unique_ptr<QPointingDevice> device_;
};

TEST_F(JoystickTest, KnobOffsetGivesTheStickAxes) {
  struct Case {
    const char* name;
    const char* stick;
    QPoint delta;
    Axes expected;
  };
  const double third = 20 / (130.0 / 3) * 10000;   // 4615.4
  // An offset of (100, -100) is 141 px long, so it is pulled back to the circle and each axis
  // keeps 1/sqrt(2) of full scale.
  const double diagonal = 10000 / std::sqrt(2.0);  // 7071.1
  // An offset of (20, -20) is 28.3 px long, inside the radius, so it is scaled but not pulled
  // back. 30 px to the right gives 30 / 43.33 * 10000 = 6923.1.
  const Case cases[] = {
      {"left straight up past the edge", "leftJoystick", {0, -100}, {0, 0, 0, 10000}},
      {"left straight down past the edge", "leftJoystick", {0, 60}, {0, 0, 0, -10000}},
      {"left right", "leftJoystick", {30, 0}, {0, 0, 30 / (130.0 / 3) * 10000, 0}},
      {"right 20 right and 20 up", "rightJoystick", {20, -20}, {third, third, 0, 0}},
      {"right far out at 45 degrees", "rightJoystick", {100, -100}, {diagonal, diagonal, 0, 0}},
      {"right far out down-left", "rightJoystick", {-60, 60}, {-diagonal, -diagonal, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drag(c.stick, c.delta);
    const Axes got = axes();
    EXPECT_NEAR(got.roll, c.expected.roll, 1);
    EXPECT_NEAR(got.pitch, c.expected.pitch, 1);
    EXPECT_NEAR(got.yaw, c.expected.yaw, 1);
    EXPECT_NEAR(got.thrust, c.expected.thrust, 1);
    lift(c.stick, c.delta);
    const Axes released = axes();
    // Compared exactly, unlike the deflected values: a released stick may not leave even a small
    // command behind.
    EXPECT_EQ(released.roll, 0);
    EXPECT_EQ(released.pitch, 0);
    EXPECT_EQ(released.yaw, 0);
    EXPECT_EQ(released.thrust, 0);
  }
}

TEST_F(JoystickTest, TwoFingersDriveBothSticksAndALiftZerosOnlyItsOwn) {
  holdBoth({0, -100}, {20, -20});
  Axes got = axes();
  EXPECT_NEAR(got.thrust, 10000, 1);
  EXPECT_NEAR(got.roll, 4615.4, 1);
  EXPECT_NEAR(got.pitch, 4615.4, 1);

  // Where finger 1 is now. The later move of 10 px from here puts it 30 px right of the centre,
  // hence the expected roll of 6923.1.
  const QPoint right = centreOf("rightJoystick") + QPoint(20, -20);
  // A touch event lists the points still down as well, so finger 1 goes in as stationary beside
  // the release of finger 0.
  QTest::touchEvent(&ui_->window(), device_.get())
      .release(0, centreOf("leftJoystick") + QPoint(0, -100))
      .stationary(1);
  touchStep(*ui_);
  got = axes();
  EXPECT_EQ(got.thrust, 0);
  EXPECT_EQ(got.yaw, 0);
  EXPECT_NEAR(got.roll, 4615.4, 1);
  QTest::touchEvent(&ui_->window(), device_.get()).move(1, right + QPoint(10, 0));
  touchStep(*ui_);
  EXPECT_NEAR(axes().roll, 30 / (130.0 / 3) * 10000, 1);
}

TEST_F(JoystickTest, DeflectedStickSendsZerosWhenItGoes) {
  struct Case {
    const char* name;
    // A plain function pointer, so a case cannot capture; what it acts on comes in as arguments.
    void (*act)(UiHarness& ui, QPointingDevice& device, QWindow& other);
  };
  const Case cases[] = {
      {"page pushed",
       [](UiHarness& ui, QPointingDevice&, QWindow&) {
         ui.runtime().navigator()->push(QStringLiteral("/settings"));
       }},
      {"touch cancelled",
       [](UiHarness& ui, QPointingDevice& device, QWindow&) {
         QTouchEvent cancel(QEvent::TouchCancel, &device);
         QCoreApplication::sendEvent(&ui.window(), &cancel);
       }},
      {"window deactivated",
       [](UiHarness&, QPointingDevice&, QWindow& other) {
         other.show();
         other.requestActivate();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so a pushed page or a lost activation does not carry over to the
    // next.
    reopen();
    // The window has to be active first, or activating the other one would deactivate nothing.
    ui_->window().requestActivate();
    ui_->step();
    // Each offset is 42.4 px long, just inside the radius, and deflects both axes of its stick.
    holdBoth({30, -30}, {-30, 30});
    const DroneControlState& state = ui_->services().manualControlActor->controlState();
    // Without these checks the zeros below would also pass for sticks that never moved.
    ASSERT_NE(state.thrust(), 0);
    ASSERT_NE(state.roll(), 0);

    QWindow other;
    c.act(*ui_, *device_, other);
    touchStep(*ui_);
    EXPECT_EQ(state.roll(), 0);
    EXPECT_EQ(state.pitch(), 0);
    EXPECT_EQ(state.yaw(), 0);
    EXPECT_EQ(state.thrust(), 0);
  }
}

}  // namespace
}  // namespace lumvane
