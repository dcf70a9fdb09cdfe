/*
 * Checks how keys become stick values: a ControlsMapping is turned into bindings, Qt key codes
 * into logical ids, and KeyboardControlService writes the bound values to the actor's axes. Most
 * cases drive the service directly, with no window, and read the result back through controls(),
 * in the order roll, pitch, yaw, thrust. The service must be started before it takes keys.
 * FakeKeyboard supplies the Shift state, which the service picks up at a key press or repeat and
 * not when it changes.
 */
#include "lumvane/manual_controls/keyboard_control_service.h"

#include <gmock/gmock.h>

#include <array>
#include <string>
#include <vector>

#include "lumvane/manual_controls/tests/manual_controls_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing_support::Controls;
using testing_support::ControlsTest;
using testing_support::FakeKeyboard;

constexpr LogicalKey kW = 'w';
constexpr LogicalKey kS = 's';
constexpr LogicalKey kX = 'x';
constexpr LogicalKey kR = 'r';

TEST(KeyBindings, FollowTheMappingLaterRowsWin) {
  const KeyBindings defaults = keyBindingsFrom(ControlsMapping::defaults());
  ASSERT_EQ(defaults.size(), 8U);
  // A KeyConfig holds the axis, its plain value, the modifier and the value used with that
  // modifier.
  EXPECT_EQ(defaults.at("r"), (KeyConfig{"thrust", 2900, "shift", 10000}));
  EXPECT_EQ(defaults.at("f"), (KeyConfig{"thrust", -2900, "shift", -10000}));
  EXPECT_EQ(defaults.at("q"), (KeyConfig{"yaw", -2600, "shift", -10000}));
  EXPECT_EQ(defaults.at("e"), (KeyConfig{"yaw", 2600, "shift", 10000}));
  EXPECT_EQ(defaults.at("a"), (KeyConfig{"roll", -1300, "shift", -10000}));
  EXPECT_EQ(defaults.at("d"), (KeyConfig{"roll", 1300, "shift", 10000}));
  EXPECT_EQ(defaults.at("w"), (KeyConfig{"pitch", 1300, "shift", 10000}));
  EXPECT_EQ(defaults.at("s"), (KeyConfig{"pitch", -1300, "shift", -10000}));

  ControlsMapping mapping = ControlsMapping::defaults();
  // Two rows now name r. The pitch row comes later and replaces the thrust one, and s is no longer
  // bound, so 8 bindings become 7.
  mapping.keyPitchBackward = "r";
  const KeyBindings shared = keyBindingsFrom(mapping);
  EXPECT_EQ(shared.size(), 7U);
  EXPECT_EQ(shared.at("r"), (KeyConfig{"pitch", -1300, "shift", -10000}));
}

TEST(LogicalKeyId, LettersAndPrintablesAreLowerCaseCodePoints) {
  struct Case {
    int qtKey;
    LogicalKey id;
  };
  // Qt gives letters their upper-case code: Key_A is 65 and becomes 97, and 0xC4 becomes 0xE4.
  // Keys that print nothing, such as Shift and Escape, keep their Qt value.
  const std::array cases{Case{Qt::Key_A, 97},
                         Case{Qt::Key_Z, 122},
                         Case{Qt::Key_W, 'w'},
                         Case{Qt::Key_1, '1'},
                         Case{Qt::Key_Space, ' '},
                         Case{Qt::Key_Adiaeresis, 0xE4},
                         Case{Qt::Key_Shift, Qt::Key_Shift},
                         Case{Qt::Key_Escape, Qt::Key_Escape}};
  for (const Case& c : cases) {
    EXPECT_EQ(logicalKeyId(c.qtKey), c.id) << std::hex << c.qtKey;
  }
  EXPECT_TRUE(isShiftKey(logicalKeyId(Qt::Key_Shift)));
}

class KeyboardControlTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    service_.start();
  }

  // Declared before the service that is built on it, so it also outlives it.
  FakeKeyboard keyboard_;
  KeyboardControlService service_{actor_, keyboard_};
};

TEST_F(KeyboardControlTest, HeldLettersWriteTheirAxis) {
  EXPECT_TRUE(service_.handleKeyDown(kW));
  EXPECT_EQ(controls(), (Controls{0, 1300, 0, 0}));
  EXPECT_TRUE(service_.handleKeyUp(kW));
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));

  keyboard_.shift = true;
  EXPECT_TRUE(service_.handleKeyDown(kW));
  EXPECT_EQ(controls(), (Controls{0, 10000, 0, 0}));
  EXPECT_THAT(logged("Key pressed"),
              ElementsAre("Key pressed: w (shift: false)", "Key pressed: w (shift: true)"));
}

TEST_F(KeyboardControlTest, RepeatsReapplyHeldKeysInPressOrder) {
  service_.handleKeyDown(kW);
  keyboard_.shift = true;  // pressed after w: nothing until the next repeat
  EXPECT_EQ(controls()[1], 1300);
  service_.handleKeyRepeat();
  EXPECT_EQ(controls()[1], 10000);
  keyboard_.shift = false;

  // The later key overwrites the axis and is not added to it: pitch goes to -1300, not to 0. Its
  // release then zeroes the axis, and w gets it back only at the next repeat.
  service_.handleKeyDown(kS);
  EXPECT_EQ(controls()[1], -1300);
  service_.handleKeyUp(kS);
  EXPECT_EQ(controls()[1], 0);  // w still held
  service_.handleKeyRepeat();
  EXPECT_EQ(controls()[1], 1300);

  service_.handleKeyDown(kS);
  service_.handleKeyRepeat();  // s was pressed later and wins
  EXPECT_EQ(controls()[1], -1300);
  EXPECT_THAT(service_.heldKeys(), ElementsAre(kW, kS));
}

TEST_F(KeyboardControlTest, UnboundKeysAndStoppedServiceChangeNothing) {
  // The yaw of 500 is a marker: a write or a reset caused by an unbound key would show in it.
  actor_.updateControl({.yaw = 500.0});
  EXPECT_FALSE(service_.handleKeyDown(kX));
  EXPECT_FALSE(service_.handleKeyDown(Qt::Key_Shift));
  EXPECT_FALSE(service_.handleKeyUp(kX));
  EXPECT_EQ(controls(), (Controls{0, 0, 500, 0}));

  // This second service is never started, yet shares the actor. It must refuse keys, hold none and
  // log nothing, which the final log check confirms.
  KeyboardControlService stopped(actor_, keyboard_);
  EXPECT_FALSE(stopped.handleKeyDown(kW));
  stopped.handleKeyRepeat();
  EXPECT_TRUE(stopped.heldKeys().empty());
  service_.stop();
  EXPECT_FALSE(service_.handleKeyDown(kW));
  EXPECT_FALSE(service_.handleKeyUp(kW));
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));  // stop zeroed the sticks
  EXPECT_THAT(logged("KeyboardControl"),
              ElementsAre("KeyboardControl: Enabled", "KeyboardControl: Disabled"));
}

TEST_F(KeyboardControlTest, MappingChangesKeepHeldKeys) {
  service_.handleKeyDown(kR);
  EXPECT_EQ(controls()[3], 2900);
  ControlsMapping mapping = ControlsMapping::defaults();
  mapping.keyPitchBackward = "r";
  // The new mapping moves r from thrust to pitch but writes nothing by itself. The next repeat
  // sets pitch to -1300, and the release zeroes only the axis r is bound to at that moment, so
  // thrust stays at 2900.
  service_.updateMapping(mapping);
  EXPECT_EQ(controls()[3], 2900);
  service_.handleKeyRepeat();
  EXPECT_EQ(controls()[1], -1300);
  EXPECT_TRUE(service_.handleKeyUp(kR));
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 2900}));  // only the pitch axis is now r's
}

TEST_F(KeyboardControlTest, FocusLossZeroesEveryAxisOnce) {
  service_.resetPressedKeys(KeyRelease::focusLost);  // nothing held: nothing logged
  service_.handleKeyDown(kW);
  // These axes are written past the keyboard, so the reset is shown to clear all four and not just
  // the pitch that w had set.
  actor_.updateControl({.roll = 700.0, .yaw = -300.0, .thrust = 100.0});
  service_.resetPressedKeys(KeyRelease::focusLost);
  service_.resetPressedKeys(KeyRelease::focusLost);
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));
  EXPECT_TRUE(service_.heldKeys().empty());
  EXPECT_THAT(logged("KeyboardControl: pressed"),
              ElementsAre("KeyboardControl: pressed-key state reset (focus lost)"));
}

TEST_F(ControlsTest, ApplyKeyConfig) {
  // The first flag is Shift, the second is whether the key is down. The modifier name is matched
  // without regard to case; with a modifier other than shift, a pressed Shift is ignored and the
  // plain 2600 applies. A release gives 0 whatever Shift says.
  actor_.applyKeyConfig({"yaw", 2600, "SHIFT", 10000}, true, true);
  EXPECT_EQ(controls()[2], 10000);
  actor_.applyKeyConfig({"yaw", 2600, "ctrl", 10000}, true, true);
  EXPECT_EQ(controls()[2], 2600);
  actor_.applyKeyConfig({"yaw", 2600, "shift", 10000}, true, false);
  EXPECT_EQ(controls()[2], 0);
  // An unknown axis changes no stick, and the press and release leave one log line between them.
  actor_.applyKeyConfig({"spin", 1, "shift", 2}, false, true);
  actor_.applyKeyConfig({"spin", 1, "shift", 2}, false, false);
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));
  EXPECT_THAT(logged("Unknown action"), ElementsAre("Unknown action: spin"));
}

}  // namespace
}  // namespace lumvane
