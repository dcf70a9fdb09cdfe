#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "lumvane/manual_controls/camera_controls.h"
#include "lumvane/manual_controls/gamepad_event.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/storage/entities/controls_mapping.h"

namespace lumvane {

// Flies and steers the camera from game-pad events: mapped axes drive the sticks through a dead
// zone; while the camera-mode button is held the camera axes steer the gimbal instead; bound
// buttons zoom, take photos, switch the camera to automatic and choose flight modes. Keyboard keys
// arrive as buttons too, with their logical key ids. Loop thread only.
class GamepadControlService {
 public:
  static constexpr double kDeadZone = 0.12;
  static constexpr double kZoomRate = 0.5;

  // Both outlive the service.
  GamepadControlService(CameraControls& camera, ManualControlActor& actor)
      : camera_(camera), actor_(actor) {}
  GamepadControlService(const GamepadControlService&) = delete;
  GamepadControlService& operator=(const GamepadControlService&) = delete;

  void start(const common::Stream<GamepadEvent>& events);
  // Zeroes what it drove: the sticks and the camera rates.
  void stop();

  [[nodiscard]] const ControlsMapping& mapping() const noexcept { return mapping_; }
  // Takes effect with the next event.
  void setMapping(const ControlsMapping& mapping) { mapping_ = mapping; }

  [[nodiscard]] bool running() const noexcept { return running_; }

  // -1 ... 1 to -10000 ... 10000, nothing inside the dead zone.
  [[nodiscard]] static double flightValue(double value);

 private:
  enum Function : std::size_t { kYaw, kThrust, kRoll, kPitch };

  void handle(const GamepadEvent& event);
  void handleAxis(std::int64_t axis, double raw);
  void handleButton(std::int64_t key, bool pressed);
  [[nodiscard]] std::optional<Function> functionOf(std::int64_t axis) const;
  [[nodiscard]] double deadZoned(Function function, double raw) const;
  void cacheFlight(std::int64_t axis, double raw);
  void pressCameraMode();
  void releaseCameraMode();
  void setMode(korvesta::ControlMode mode);
  [[nodiscard]] double rawOf(std::int64_t axis) const;
  static void write(ManualControlActor::ControlUpdate& update, Function function, double value);

  CameraControls& camera_;
  ManualControlActor& actor_;
  common::Subscription subscription_;
  bool running_ = false;
  ControlsMapping mapping_ = ControlsMapping::defaults();
  std::array<double, 4> flightCache_{};  // yaw, thrust, roll, pitch
  bool cameraModifierHeld_ = false;
  std::map<std::int64_t, double> rawAxes_;  // before inversion
  common::TaskScope scope_;                 // last: mode changes use the members above
};

}  // namespace lumvane
