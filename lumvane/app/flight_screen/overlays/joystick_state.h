#pragma once

#include <QPointF>
#include <QSizeF>

#include "lumvane/manual_controls/manual_control_actor.h"

namespace lumvane {

struct StationServices;

// Which on-screen stick: the left one flies yaw and thrust, the right one roll and pitch.
enum class JoystickAxis { leftStick, rightStick };

// One on-screen stick: the knob follows the pointer from the control's centre, held on a circle
// of travel, and each move writes the stick's two axes into the manual control actor. The travel
// stays a circle, never clamped axis by axis, so a stick alone reaches about 7071 on both axes at
// 45 degrees and cannot make the actor's arm or disarm hold. A stick that goes while off centre
// sends zeros for its axes. Each write goes to the actor the services hold at that moment, if any.
class JoystickState {
 public:
  // The flight screen's size; the radii and the travel are fixed to it.
  static constexpr double kSize = 130.0;
  static constexpr double kOuterRadius = kSize / 2;
  static constexpr double kKnobRadius = kSize / 6;
  static constexpr double kMaxDelta = kSize / 3;
  static constexpr double kFullDeflection = 10000.0;

  // `services` (may be null) outlive the stick.
  JoystickState(JoystickAxis axis, const StationServices* services) noexcept
      : axis_(axis), services_(services) {}
  JoystickState(const JoystickState&) = delete;
  JoystickState& operator=(const JoystickState&) = delete;
  ~JoystickState();

  // The pointer at `position` in the control's coordinates, the control `size` large.
  void panUpdate(QPointF position, QSizeF size);
  // Knob back to the centre and zeros for this stick's axes.
  void release();

  [[nodiscard]] QPointF offset() const noexcept { return offset_; }
  [[nodiscard]] JoystickAxis axis() const noexcept { return axis_; }
  [[nodiscard]] bool centred() const noexcept { return offset_.isNull(); }

  // The axes a knob offset gives: x / travel and -y / travel, each within [-1, 1], times 10000.
  [[nodiscard]] static ManualControlActor::ControlUpdate axesFor(JoystickAxis axis, QPointF offset);

 private:
  void send(QPointF offset) const;

  JoystickAxis axis_;
  const StationServices* services_;
  QPointF offset_;
};

}  // namespace lumvane
