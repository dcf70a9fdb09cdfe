// The arm/disarm stick hold through the whole service manager and the simulated drone, in
// virtual time: however an input source keeps writing a held gesture, one hold sends one command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/channel/manual_controls.h"
#include "common/testing/spin.h"
#include "lumvane/app/service_manager/tests/service_manager_fixture.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/tests/fake_gamepad_host.h"
#include "tools/simdrone/messages.h"

namespace lumvane::testing_support {
namespace {

namespace mc = common::manual_controls;

// The value of the `cmd` field that marks a system command as arm or disarm; armCommands() leaves
// out the others.
constexpr std::int64_t kArmDisarm = 3;
// A 5 s hold is 100 of these ticks.
constexpr auto kTick = 50ms;

// Reports shift as down throughout, so the keyboard paths need no key event for it.
class ShiftHeld final : public KeyboardState {
 public:
  [[nodiscard]] bool shiftPressed() const override { return true; }
};

// One way of holding the gesture: `press` when the hold starts, `tick` every 50 ms while it is
// held (auto-repeat, touch moves, axis noise), `release` when it ends.
struct InputPath {
  const char* name;
  // Writing `class` here also declares StickHoldTest in the namespace, before its definition
  // below.
  std::function<void(class StickHoldTest&)> press;
  // Also gets the number of the tick, counted from 0 in each hold.
  std::function<void(StickHoldTest&, int)> tick;
  std::function<void(StickHoldTest&)> release;
};

// The parameters are an index into inputPaths() and whether the drone starts out armed.
class StickHoldTest : public ServiceManagerFixture,
                      public ::testing::WithParamInterface<std::tuple<int, bool>> {
 public:
  void SetUp() override {
    ServiceManagerFixture::SetUp();
    seed({});
    seedDrones({droneAt(kDroneA)});
    ASSERT_EQ(start(), nullptr);
    // The status rate is set before the router first hears the drone. At 10 Hz a change of the
    // armed state is reported within about two ticks.
    vehicle_ = &connectVehicle(kDroneA, [](simdrone::SimVehicle& vehicle) {
      vehicle.setTelemetryRate(kVehicleStatus, 10.0);
    });
    keyboard_ = std::make_unique<KeyboardControlService>(*manager_->manualControlActor, shift_);
    keyboard_->start();
  }
  void TearDown() override {
    // The keyboard service was given a reference to the manager's actor, so it goes before the
    // fixture is torn down.
    keyboard_.reset();
    ServiceManagerFixture::TearDown();
  }

  ManualControlActor& actor() { return *manager_->manualControlActor; }

  // Arm and disarm commands the drone took, each once however many copies arrived.
  std::size_t armCommands() {
    // Copies of one command share their sequence number, so the set counts them once: three copies
    // of number 7 add one. Payloads that do not decode are skipped.
    std::set<std::uint32_t> seen;
    for (const auto& copy : vehicle_->requestCopies(simdrone::layouts::systemCommand.id)) {
      const auto decoded = simdrone::decode(simdrone::layouts::systemCommand, copy.frame.payload);
      if (decoded && decoded->record.integer("cmd") == kArmDisarm) {
        seen.insert(copy.seq);
      }
    }
    return seen.size();
  }

  // Moves virtual time in ticks, letting datagrams and database results land between them.
  void runTicks(common::Duration span, const InputPath* holding) {
    // The input is written before time moves, so the first write of a hold falls at its very
    // start. For 5 s, n runs from 0 to 99.
    for (int n = 0; common::Duration(n * kTick) < span; ++n) {
      if (holding != nullptr) {
        holding->tick(*this, n);
      }
      scheduler_.advance(kTick);
      settle();
    }
  }

  void hold(const InputPath& path) {
    path.press(*this);
    runTicks(5s, &path);
    path.release(*this);
    runTicks(2s, nullptr);
    // The next hold may begin only once the actor is done with this gesture, or the two could run
    // into one.
    ASSERT_TRUE(runUntil([&] { return !actor().gestureBusy(); }));
  }

  void axis(std::int32_t axisId, double value, bool inverted) {
    // An axis that the mapping inverts is sent with its sign turned, so the gesture points the
    // same way whatever the default mapping says.
    gamepad_.send(mc::axisEvent(1, axisId, inverted ? -value : value));
  }
  // The gamepad's flight axes deflected by `amount` (0 ... 1) towards the gesture.
  void gamepadSticks(double amount) {
    const ControlsMapping m = ControlsMapping::defaults();
    axis(static_cast<std::int32_t>(m.gamepadAxisYaw), amount, m.gamepadInvertYaw);
    axis(static_cast<std::int32_t>(m.gamepadAxisRoll), -amount, m.gamepadInvertRoll);
    axis(static_cast<std::int32_t>(m.gamepadAxisThrust), -amount, m.gamepadInvertThrust);
    axis(static_cast<std::int32_t>(m.gamepadAxisPitch), -amount, m.gamepadInvertPitch);
  }
  void keys(bool down) {
    // The order matters to the path that fakes repeats: 's' goes down last, so it is the key that
    // repeats.
    for (const char letter : std::string("eafs")) {
      if (down) {
        keyboard_->handleKeyDown(letter);
      } else {
        keyboard_->handleKeyUp(letter);
      }
    }
  }

  ShiftHeld shift_;
  std::unique_ptr<KeyboardControlService> keyboard_;
  FakeGamepadHost gamepad_{common::messenger()};
  // Not owned; the fixture's `vehicles_` keeps the drone alive.
  simdrone::SimVehicle* vehicle_ = nullptr;
};

// Built on first use, because the names of the tests need it as well as their bodies.
const std::vector<InputPath>& inputPaths() {
  static const std::vector<InputPath> paths{
      {"keyboard with repeat", [](StickHoldTest& t) { t.keys(true); },
       [](StickHoldTest& t, int) { t.keyboard_->handleKeyRepeat(); },
       [](StickHoldTest& t) { t.keys(false); }},
      // Past the keyboard's repeat delay, now and then a repeat of the last key comes as its
      // release and a new press at the same instant.
      {"keyboard with repeats as releases and presses", [](StickHoldTest& t) { t.keys(true); },
       [](StickHoldTest& t, int n) {
         // True at ticks 12, 24 and so on up to 96, so first after 600 ms and eight times in a
         // hold. The lower bound leaves out tick 0.
         if (n >= 12 && n % 12 == 0) {
           t.keyboard_->handleKeyUp('s');
           t.keyboard_->handleKeyDown('s');
         } else {
           t.keyboard_->handleKeyRepeat();
         }
       },
       [](StickHoldTest& t) { t.keys(false); }},
      {"on-screen sticks moving", [](StickHoldTest&) {},
       [](StickHoldTest& t, int n) {
         // Runs through 9000, 9200, 9400, 9600 and 9800, so the values keep changing while the
         // gesture stays held. The two sticks are written on alternate ticks, as separate updates.
         const double wobble = 9000.0 + 200.0 * (n % 5);
         if (n % 2 == 0) {
           t.actor().updateControl({.yaw = wobble, .thrust = -wobble});
         } else {
           t.actor().updateControl({.roll = -wobble, .pitch = -wobble});
         }
       },
       [](StickHoldTest& t) {
         t.actor().updateControl({.yaw = 0.0, .thrust = 0.0});
         t.actor().updateControl({.roll = 0.0, .pitch = 0.0});
       }},
      {"game pad with jitter", [](StickHoldTest& t) { t.gamepadSticks(0.95); },
       [](StickHoldTest& t, int n) { t.gamepadSticks(n % 2 == 0 ? 0.96 : 0.95); },
       [](StickHoldTest& t) { t.gamepadSticks(0.0); }},
      {"game pad steady", [](StickHoldTest& t) { t.gamepadSticks(0.95); },
       [](StickHoldTest&, int) {}, [](StickHoldTest& t) { t.gamepadSticks(0.0); }},
  };
  return paths;
}

TEST_P(StickHoldTest, OneHoldSendsOneCommandAndOnlyAReleaseAllowsTheNext) {
  const auto [pathIndex, armed] = GetParam();
  const InputPath& path = inputPaths()[static_cast<std::size_t>(pathIndex)];
  if (armed) {
    // Set on the model directly, so no command is counted yet. The wait below lets the station
    // learn of it from telemetry; otherwise the hold would start from a stale state.
    vehicle_->model().armed = true;
    vehicle_->model().flightId = 41;
    ASSERT_TRUE(runUntil([&] { return actor().started() && actor().droneArmed(); }));
  }

  hold(path);
  EXPECT_EQ(armCommands(), 1U) << "first hold";
  EXPECT_EQ(vehicle_->model().armed, !armed);

  hold(path);
  // The count runs on from the first hold, so 2 means one more command. The armed state is back
  // where it began.
  EXPECT_EQ(armCommands(), 2U) << "second hold";
  EXPECT_EQ(vehicle_->model().armed, armed);
}

INSTANTIATE_TEST_SUITE_P(
    InputPathsAndStartingStates, StickHoldTest,
    ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& param) {
      std::string name = inputPaths()[static_cast<std::size_t>(std::get<0>(param.param))].name;
      // GoogleTest takes only letters, digits and underscores in these names: "game pad steady"
      // becomes "game_pad_steady_whileArmed" or "game_pad_steady_whileDisarmed".
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name + (std::get<1>(param.param) ? "_whileArmed" : "_whileDisarmed");
    });

}  // namespace
}  // namespace lumvane::testing_support
