/*
 * Supplies tests of the manual control actor with a fixture, fixed stick positions and a keyboard
 * whose shift key the test sets. The fixture builds the actor on a holder that is given no drone.
 * A test drives the actor, then compares its state through controls() or its log output through
 * logged().
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "lumvane/manual_controls/logical_key.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane::testing_support {

using Controls = std::array<std::int64_t, 4>;  // roll, pitch, yaw, thrust

// The sticks pushed to a corner and let go.
inline constexpr ManualControlActor::ControlUpdate kGesture{
    .roll = -9000.0, .pitch = -9000.0, .yaw = 9000.0, .thrust = -9000.0};
inline constexpr ManualControlActor::ControlUpdate kCentred{
    .roll = 0.0, .pitch = 0.0, .yaw = 0.0, .thrust = 0.0};

class FakeKeyboard final : public KeyboardState {
 public:
  [[nodiscard]] bool shiftPressed() const override { return shift; }
  bool shift = false;
};

// A manual control actor with no drone, virtual time and the log lines of the test.
class ControlsTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    common::setLoggerLevel(common::LogLevel::fine);
  }
  void TearDown() override {
    // The actor is disposed while the base fixture is still set up, the reverse of the order in
    // SetUp.
    actor_.dispose();
    TempFolderTest::TearDown();
  }

  [[nodiscard]] Controls controls() const {
    const auto values = actor_.controlState().getControlValues();
    return {values[0], values[1], values[2], values[3]};
  }

  [[nodiscard]] std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : loggedMessages()) {
      // Searching from the end with position 0 can match only at the start of the line; an empty
      // prefix therefore returns every line.
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // Must stay declared before actor_, which is constructed from it and destroyed first.
  ManualControlActor::DroneHolder noDrone_;
  ManualControlActor actor_{noDrone_};
};

}  // namespace lumvane::testing_support
