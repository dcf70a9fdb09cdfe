/*
 * Turns axis and button events into stick values for the actor and rates for the camera. start
 * subscribes handle to the stream, and handle passes each event to handleAxis or handleButton,
 * which read the mapping as it is at that moment. Raw axis positions and the flight values made
 * from them are remembered. Pressing the camera modifier can thus start the gimbal from where the
 * axes stand, and releasing it can give the sticks back without a new axis event.
 */
#include "lumvane/manual_controls/gamepad_control_service.h"

#include <cmath>
#include <string>

#include "common/logger/logger.h"

namespace lumvane {

namespace {

constexpr double kFullDeflection = 10000.0;

double sign(double value) { return value < 0 ? -1.0 : 1.0; }

// On the modifier press: rescaled from the dead zone's edge, like flying.
double pressRate(double raw, bool inverted, double sensitivity) {
  // With no inversion and a sensitivity of 1, a raw 0.56 gives (0.56 - 0.12) / 0.88 = 0.5. The
  // rate grows from 0 at the dead zone's edge.
  const double v = inverted ? -raw : raw;
  if (std::abs(v) <= GamepadControlService::kDeadZone) {
    return 0.0;
  }
  return sign(v) * (std::abs(v) - GamepadControlService::kDeadZone) /
         (1.0 - GamepadControlService::kDeadZone) * sensitivity;
}

// While the modifier is held: proportional, without the rescaling.
double heldRate(double raw, bool inverted, double sensitivity) {
  const double v = inverted ? -raw : raw;
  // The same 0.56 stays 0.56 here, and just outside the dead zone the rate starts at about 0.12
  // times the sensitivity instead of 0.
  return std::abs(v) <= GamepadControlService::kDeadZone ? 0.0 : v * sensitivity;
}

// A negative code means that the function is unbound, so it must not match even an equal key.
bool bound(std::int64_t code, std::int64_t key) { return code >= 0 && code == key; }

// Both parameters are taken by value: the coroutine frame then owns them while it is suspended,
// after the caller has returned.
common::Task<void> reportModeFailure(common::Task<common::QxErrorPtr> change,
                                     korvesta::ControlMode mode) {
  const common::QxErrorPtr error = co_await change;
  if (error) {
    common::logError(common::lcControl(), "GamepadControl: failed to set mode " +
                                              korvesta::toString(mode) + ": " +
                                              error->internalMessage());
  }
}

}  // namespace

double GamepadControlService::flightValue(double value) {
  if (std::abs(value) < kDeadZone) {
    return 0.0;
  }
  // Dividing by what the dead zone leaves keeps the full range: 0.56 gives 5000, -0.56 gives -5000
  // and 1.0 still reaches 10000.
  return sign(value) * (std::abs(value) - kDeadZone) / (1.0 - kDeadZone) * kFullDeflection;
}

void GamepadControlService::start(const common::Stream<GamepadEvent>& events) {
  // A second start keeps the first subscription and ignores the new stream.
  if (running_) {
    return;
  }
  running_ = true;
  subscription_ = events.listen([this](const GamepadEvent& event) { handle(event); },
                                [](const common::QxErrorPtr& error) {
                                  common::logError(common::lcControl(),
                                                   "GamepadControl: Error processing event", error);
                                });
  common::logInfo(common::lcControl(), "GamepadControl: Enabled");
}

void GamepadControlService::stop() {
  if (!running_) {
    return;
  }
  // From here on handle drops events, so none can refill the caches while they are being emptied.
  running_ = false;
  subscription_.cancel();
  // The cache has to go to zero together with the sticks. handleAxis skips a value equal to the
  // cached one, so a leftover 5000 would hide the same deflection after the next start.
  flightCache_ = {};
  cameraModifierHeld_ = false;
  rawAxes_.clear();
  camera_.setYawRate(0.0);
  camera_.setPitchRate(0.0);
  camera_.setZoomRate(0.0);
  actor_.resetControls();
  common::logInfo(common::lcControl(), "GamepadControl: Disabled");
}

void GamepadControlService::handle(const GamepadEvent& event) {
  if (!running_) {
    return;
  }
  if (event.type == GamepadEventType::axis) {
    if (event.axisId) {
      handleAxis(*event.axisId, event.value);
    }
  } else if (event.key) {
    // Exactly 1.0 is a press; other values count as a release.
    handleButton(*event.key, event.value == 1.0);
  }
}

std::optional<GamepadControlService::Function> GamepadControlService::functionOf(
    std::int64_t axis) const {
  // When functions share an axis, the first match in the order yaw, thrust, roll, pitch gets it.
  if (mapping_.gamepadAxisYaw == axis) {
    return kYaw;
  }
  if (mapping_.gamepadAxisThrust == axis) {
    return kThrust;
  }
  if (mapping_.gamepadAxisRoll == axis) {
    return kRoll;
  }
  if (mapping_.gamepadAxisPitch == axis) {
    return kPitch;
  }
  return std::nullopt;
}

double GamepadControlService::deadZoned(Function function, double raw) const {
  // The function indexes this array, so the order must follow the Function enumerators.
  const bool inverted =
      std::array{mapping_.gamepadInvertYaw, mapping_.gamepadInvertThrust,
                 mapping_.gamepadInvertRoll, mapping_.gamepadInvertPitch}[function];
  return flightValue(inverted ? -raw : raw);
}

void GamepadControlService::write(ManualControlActor::ControlUpdate& update, Function function,
                                  double value) {
  switch (function) {
    case kYaw:
      update.yaw = value;
      break;
    case kThrust:
      update.thrust = value;
      break;
    case kRoll:
      update.roll = value;
      break;
    case kPitch:
      update.pitch = value;
      break;
  }
}

// Keeps the flight value of an axis current while it steers the gimbal, without sending it;
// releaseCameraMode sends it later.
void GamepadControlService::cacheFlight(std::int64_t axis, double raw) {
  if (const auto function = functionOf(axis)) {
    flightCache_[*function] = deadZoned(*function, raw);
  }
}

void GamepadControlService::handleAxis(std::int64_t axis, double raw) {
  // Stored for every axis and before any return, because pressCameraMode may need the position of
  // one that has no flight function.
  rawAxes_[axis] = raw;
  const double sensitivity = mapping_.cameraSensitivity;
  // Axes that do not steer the camera fall through and keep flying the drone while the modifier is
  // held.
  if (cameraModifierHeld_) {
    if (bound(mapping_.gamepadAxisCameraPan, axis)) {
      camera_.setYawRate(heldRate(raw, mapping_.gamepadInvertCameraPan, sensitivity));
      cacheFlight(axis, raw);
      return;
    }
    if (bound(mapping_.gamepadAxisCameraTilt, axis)) {
      camera_.setPitchRate(heldRate(raw, mapping_.gamepadInvertCameraTilt, sensitivity));
      cacheFlight(axis, raw);
      return;
    }
  }
  const auto function = functionOf(axis);
  if (!function) {
    return;
  }
  const double value = deadZoned(*function, raw);
  // Movement inside the dead zone gives 0 each time, so it causes no further updates.
  if (value == flightCache_[*function]) {
    return;
  }
  flightCache_[*function] = value;
  ManualControlActor::ControlUpdate update;
  write(update, *function, value);
  actor_.updateControl(update);
}

double GamepadControlService::rawOf(std::int64_t axis) const {
  const auto found = rawAxes_.find(axis);
  // An axis that has not reported yet counts as centred.
  return found == rawAxes_.end() ? 0.0 : found->second;
}

void GamepadControlService::pressCameraMode() {
  const bool wasHeld = cameraModifierHeld_;
  cameraModifierHeld_ = true;
  // A repeated press must not go through the switch again, as it would replace the held rates with
  // the rescaled ones.
  if (wasHeld) {
    return;
  }
  const std::int64_t pan = mapping_.gamepadAxisCameraPan;
  const std::int64_t tilt = mapping_.gamepadAxisCameraTilt;
  // The index is cast to Function below, so this order must follow the enumerators too.
  const std::array axes{mapping_.gamepadAxisYaw, mapping_.gamepadAxisThrust,
                        mapping_.gamepadAxisRoll, mapping_.gamepadAxisPitch};
  ManualControlActor::ControlUpdate update;
  bool overridden = false;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    // An axis that both flies and steers has its stick centred, or the drone would keep the last
    // deflection while the axis moves the gimbal. flightCache_ is left alone: with yaw at 5000,
    // the actor gets 0 and the cache keeps 5000 for the release.
    if (axes[i] >= 0 && (bound(pan, axes[i]) || bound(tilt, axes[i]))) {
      write(update, static_cast<Function>(i), 0.0);
      overridden = true;
    }
  }
  if (overridden) {
    actor_.updateControl(update);
  }
  // A stick that is already deflected and held still may send no further event, so the rates start
  // from the stored positions.
  camera_.setYawRate(
      pressRate(rawOf(pan), mapping_.gamepadInvertCameraPan, mapping_.cameraSensitivity));
  camera_.setPitchRate(
      pressRate(rawOf(tilt), mapping_.gamepadInvertCameraTilt, mapping_.cameraSensitivity));
}

void GamepadControlService::releaseCameraMode() {
  cameraModifierHeld_ = false;
  camera_.setYawRate(0.0);
  camera_.setPitchRate(0.0);
  // handleAxis kept the cache current during the hold, so the sticks resume at the axes' present
  // positions, not at those from before the press.
  actor_.updateControl({.roll = flightCache_[kRoll],
                        .pitch = flightCache_[kPitch],
                        .yaw = flightCache_[kYaw],
                        .thrust = flightCache_[kThrust]});
}

void GamepadControlService::setMode(korvesta::ControlMode mode) {
  // The outcome is not awaited here; the scope holds the task, and a failure ends up in the log.
  scope_.spawn(reportModeFailure(actor_.setMode(mode), mode));
}

void GamepadControlService::handleButton(std::int64_t key, bool pressed) {
  const ControlsMapping& m = mapping_;
  // The first matching branch wins when one code is bound to several functions, so camera mode
  // comes before all others.
  if (bound(m.gamepadButtonCameraMode, key)) {
    if (pressed) {
      pressCameraMode();
    } else {
      releaseCameraMode();
    }
  } else if (bound(m.gamepadButtonCameraAuto, key)) {
    if (pressed) {
      camera_.setAutoMode();
    }
  } else if (bound(m.gamepadButtonZoomIn, key)) {
    camera_.setZoomRate(pressed ? kZoomRate : 0.0);
  } else if (bound(m.gamepadButtonZoomOut, key)) {
    camera_.setZoomRate(pressed ? -kZoomRate : 0.0);
  } else if (bound(m.gamepadButtonTakePhoto, key)) {
    // Acts on the press alone, or the release would take a second photo.
    if (pressed) {
      camera_.takePhoto();
    }
  } else if (bound(m.gamepadButtonManualPosition, key)) {
    if (pressed) {
      setMode(korvesta::ControlMode::kManualPosition);
    }
  } else if (bound(m.gamepadButtonManualAltitude, key)) {
    if (pressed) {
      setMode(korvesta::ControlMode::kManualAltitude);
    }
  } else if (bound(m.gamepadButtonManualAttitude, key)) {
    if (pressed) {
      setMode(korvesta::ControlMode::kManualAttitude);
    }
  }
}

}  // namespace lumvane
