/*
 * Checks the path from the maps a host sends on the manual controls channel to the typed events
 * the application sees. A fake host writes the maps, the service under test decodes them, compares
 * them with the state it holds for each device and publishes changes, and the fixture collects
 * these for take(). The same tests read the log, since a refused map shows up there or nowhere.
 * Deliveries run on the scheduler, so events are asserted after it has gone idle.
 */
#include "lumvane/manual_controls/gamepad_events_service.h"

#include <gmock/gmock.h>

#include <QWindow>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "common/channel/manual_controls.h"
#include "lumvane/manual_controls/tests/fake_gamepad_host.h"
#include "lumvane/manual_controls/tests/manual_controls_test_support.h"

namespace lumvane {
namespace {

namespace mc = common::manual_controls;
using testing::ElementsAre;
using testing::IsEmpty;
using namespace std::chrono_literals;

using FakeHost = testing_support::FakeGamepadHost;

// Expected events: the last argument is the value before the change, which toString() subtracts
// from the new one to print the delta.
GamepadEvent axis(std::int64_t device, std::int64_t id, double value, double previous) {
  return {GamepadEventType::axis, device, std::nullopt, id, value, previous};
}
GamepadEvent button(std::int64_t device, std::int64_t key, double value, double previous) {
  return {GamepadEventType::button, device, key, std::nullopt, value, previous};
}

class GamepadEventsTest : public testing_support::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ASSERT_EQ(service_.initialize(), nullptr);
    subscription_ = service_.events().listen(
        [this](const GamepadEvent& event) { received_.push_back(event); },
        [](const common::QxErrorPtr&) { ADD_FAILURE() << "no error events"; },
        [this] { done_ = true; });
  }
  void TearDown() override {
    scheduler_.runUntilIdle();
    ControlsTest::TearDown();
  }

  std::vector<GamepadEvent> take() {
    // Runs what is still queued and then empties the list, so a call returns only the events since
    // the one before.
    scheduler_.runUntilIdle();
    return std::exchange(received_, {});
  }

  common::Messenger messenger_;
  // Registers on the channel before the service is built, so a handler is in place when
  // initialize() runs.
  FakeHost host_{messenger_};
  GamepadEventsService service_{messenger_};
  common::Subscription subscription_;
  std::vector<GamepadEvent> received_;
  bool done_ = false;
};

TEST(GamepadEventText, BothForms) {
  EXPECT_EQ(button(3, 104, 1.0, 0.0).toString(),
            "Button[device=3, key=unknown, value=1.0, delta=1.0]");
  EXPECT_EQ(button(3, 104, 0.0, 1.0).toString(),
            "Button[device=3, key=unknown, value=0.0, delta=-1.0]");
  EXPECT_EQ(axis(2, 7, 0.5, 0.75).toString(), "Axis[device=2, axis=7, value=0.500, delta=-0.250]");
  // Axis numbers are printed with three decimals, so 0.0125 appears as 0.013; the button values
  // above have one.
  EXPECT_EQ(axis(2, 7, 0.0125, 0.0).toString(), "Axis[device=2, axis=7, value=0.013, delta=0.013]");
  EXPECT_EQ(toString(GamepadEventType::axis), "GamepadEventType.axis");
  EXPECT_EQ(toString(GamepadEventType::button), "GamepadEventType.button");
  const GamepadState state{.deviceId = 4, .buttonStates = {{1, true}}, .axisStates = {{2, 0.5}}};
  // An absent argument keeps the field, while an empty map replaces it.
  const GamepadState copy = state.copyWith(std::nullopt, std::map<std::int64_t, double>{});
  EXPECT_EQ(copy.deviceId, 4);
  EXPECT_EQ(copy.buttonStates, state.buttonStates);
  EXPECT_THAT(copy.axisStates, IsEmpty());
}

TEST_F(GamepadEventsTest, AxisChangesAboveTheStepOrBackToZero) {
  // A value is compared with the last one published, not the last one received. 0.005 is too close
  // to 0, 0.012 is far enough, 0.020 is only 0.008 away from that, and the final 0.0 carries 0.012
  // as its previous value.
  for (const double value : {0.0, 0.005, 0.012, 0.020, 0.0}) {
    host_.send(mc::axisEvent(1, 3, value));
  }
  host_.send(mc::axisEvent(1, 4, 0.0));  // a first 0.0 publishes nothing
  EXPECT_THAT(take(), ElementsAre(axis(1, 3, 0.012, 0.0), axis(1, 3, 0.0, 0.012)));
}

TEST_F(GamepadEventsTest, ButtonsPublishChangesPerDevice) {
  host_.send(mc::buttonEvent(1, 97, true));
  // The repeated press is logged as it arrives but not published, because the key is already down
  // on device 1. Device 2 has its own state, so its press of the same key counts.
  host_.send(mc::buttonEvent(1, 97, true));
  host_.send(mc::buttonEvent(2, 97, true));
  host_.send(mc::buttonEvent(1, 97, false));
  host_.send(mc::buttonEvent(2, 97, false));
  EXPECT_THAT(take(), ElementsAre(button(1, 97, 1.0, 0.0), button(2, 97, 1.0, 0.0),
                                  button(1, 97, 0.0, 1.0), button(2, 97, 0.0, 1.0)));
  EXPECT_THAT(logged("Native button event"),
              ElementsAre("Native button event: device=1, key=97, action=down",
                          "Native button event: device=1, key=97, action=down",
                          "Native button event: device=2, key=97, action=down",
                          "Native button event: device=1, key=97, action=up",
                          "Native button event: device=2, key=97, action=up"));
  EXPECT_THAT(
      logged("Gamepad button event"),
      ElementsAre("Gamepad button event: Button[device=1, key=unknown, value=1.0, delta=1.0]",
                  "Gamepad button event: Button[device=2, key=unknown, value=1.0, delta=1.0]",
                  "Gamepad button event: Button[device=1, key=unknown, value=0.0, delta=-1.0]",
                  "Gamepad button event: Button[device=2, key=unknown, value=0.0, delta=-1.0]"));
}

TEST_F(GamepadEventsTest, MalformedMapsAreDroppedAndTheChannelStays) {
  struct Case {
    const char* what;
    QVariantMap event;
    const char* logPrefix;  // of the last line; nullptr: nothing logged
    std::size_t lines = 1;
  };
  // This map and those after it are well formed but for one entry, so the result of a case can be
  // put down to that entry.
  QVariantMap noValue = mc::axisEvent(1, 3, 0.5);
  noValue.remove(mc::kValue);
  QVariantMap textDevice = mc::axisEvent(1, 3, 0.5);
  textDevice[mc::kDeviceId] = QStringLiteral("1");
  QVariantMap textKey = mc::buttonEvent(1, 3, true);
  textKey[mc::kKeyCode] = QStringLiteral("3");
  QVariantMap realDevice = mc::buttonEvent(1, 3, true);
  realDevice[mc::kDeviceId] = 1.5;
  QVariantMap infinite = mc::axisEvent(1, 3, std::numeric_limits<double>::infinity());
  QVariantMap nan = mc::axisEvent(1, 3, std::numeric_limits<double>::quiet_NaN());
  QVariantMap integerAction = mc::buttonEvent(1, 3, true);
  integerAction[mc::kAction] = 1;
  const std::vector<Case> cases{
      {"missing value", noValue, nullptr},
      {"no method", QVariantMap{{mc::kDeviceId, 1}}, nullptr},
      {"unknown method", QVariantMap{{mc::kMethod, QStringLiteral("onHatEvent")}},
       "Unknown native manual_controls event method: onHatEvent"},
      {"text deviceId", textDevice, "Native event processing error"},
      {"text keyCode", textKey, "Native event processing error"},
      {"real deviceId", realDevice, "Native event processing error"},
      {"integer action", integerAction, "Native event processing error"},
      {"infinite value", infinite, "Axis event processing error"},
      {"NaN value", nan, "Axis event processing error"},
      {"negative keyCode", mc::buttonEvent(1, -1, true), "Native button event processing error",
       2},  // after its debug line
  };
  for (const Case& c : cases) {
    scheduler_.advance(1s);  // past the rate limit of the previous case's line
    // The log keeps growing over the cases, so only the lines added by this one are compared.
    const std::size_t before = loggedMessages().size();
    host_.send(c.event);
    const std::vector<std::string> all = loggedMessages();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());
    if (c.logPrefix == nullptr) {
      EXPECT_THAT(lines, IsEmpty()) << c.what;
    } else {
      ASSERT_EQ(lines.size(), c.lines) << c.what;
      EXPECT_EQ(lines.back().rfind(c.logPrefix, 0), 0U) << c.what << ": " << lines.back();
    }
  }
  EXPECT_THAT(take(), IsEmpty());
  // A whole number is accepted as an axis value, unlike a fraction as a device id. The previous
  // value of 0 also shows that the refused maps for the same axis left no trace.
  QVariantMap integerValue = mc::axisEvent(1, 3, 0.0);
  integerValue[mc::kValue] = 1;
  host_.send(integerValue);
  EXPECT_THAT(take(), ElementsAre(axis(1, 3, 1.0, 0.0)));
}

TEST_F(GamepadEventsTest, FailingChangesLogRateLimitedLinesAndLeaveTheStateAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string axisLine = "Axis event processing error";
  const std::string buttonLine = "Native button event processing error";
  // Cuts a line before its first full stop and space, which drops the error detail and keeps the
  // suppressed count. A line without one is kept whole, as find then returns npos.
  const auto heads = [this](const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : logged(prefix)) {
      found.push_back(line.substr(0, line.find(". ")));
    }
    return found;
  };
  // Three failures of each kind with no time advanced give one line each, and two are held back.
  // The two kinds are counted apart.
  for (int i = 0; i < 3; ++i) {
    host_.send(mc::axisEvent(1, 3, nan));
    host_.send(mc::buttonEvent(1, -1, true));
  }
  EXPECT_THAT(heads(axisLine), ElementsAre(axisLine));
  EXPECT_THAT(heads(buttonLine), ElementsAre(buttonLine));
  EXPECT_THAT(logged(axisLine + ". Internal error. axis 3 reports a non-finite value"),
              testing::SizeIs(1));
  host_.send(mc::axisEvent(1, 3, 0.5));
  host_.send(mc::buttonEvent(1, 96, true));
  EXPECT_THAT(take(), ElementsAre(axis(1, 3, 0.5, 0.0), button(1, 96, 1.0, 0.0)));

  // One second on, the next failure is logged again and reports the two held back before it.
  scheduler_.advance(1s);
  host_.send(mc::axisEvent(1, 3, nan));
  host_.send(mc::buttonEvent(1, -1, false));
  EXPECT_THAT(heads(axisLine), ElementsAre(axisLine, axisLine + " (2 similar lines suppressed)"));
  EXPECT_THAT(heads(buttonLine),
              ElementsAre(buttonLine, buttonLine + " (2 similar lines suppressed)"));
  // These failures are logged under the prefix of their own kind of event, so none may appear
  // under the general one.
  EXPECT_THAT(logged("Native event processing error"), IsEmpty());
}

TEST_F(GamepadEventsTest, LifecycleLogsAndDisposeClosesTheStream) {
  EXPECT_EQ(service_.initialize(), nullptr);  // a second call does nothing
  // The scheduler has to run before the end of this task and of the stream can be checked.
  common::Task<void> disposing = service_.dispose();
  scheduler_.runUntilIdle();
  EXPECT_TRUE(disposing.done());
  EXPECT_TRUE(done_);
  host_.send(mc::buttonEvent(1, 97, true));
  EXPECT_THAT(take(), IsEmpty());
  // Lines are matched from their start, and the single success line shows that the second
  // initialize() did not log again.
  EXPECT_THAT(logged("GamepadService"),
              ElementsAre("GamepadService successfully initialized with native manual_controls "
                          "event support",
                          "GamepadService stopped"));
  EXPECT_THAT(logged("Initializing GamepadService"), ElementsAre("Initializing GamepadService..."));
  EXPECT_THAT(logged("Stopping GamepadService"), ElementsAre("Stopping GamepadService..."));
}

}  // namespace
}  // namespace lumvane
