/*
 * Turns pointer positions into a knob offset, and that offset into two axis values for the manual
 * control actor. panUpdate and release store offset_ before sending it, so centred() tells the
 * destructor whether zeros are still owed.
 */
#include "lumvane/app/flight_screen/overlays/joystick_state.h"

#include <QLineF>

#include <algorithm>

#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane {

JoystickState::~JoystickState() {
  if (!centred()) {
    send(QPointF());
  }
}

void JoystickState::panUpdate(QPointF position, QSizeF size) {
  QPointF delta = position - QPointF(size.width() / 2, size.height() / 2);
  const double length = QLineF(QPointF(), delta).length();
  // Scaling both parts keeps the direction: (60, 80) has length 100 and becomes about (26, 34.7),
  // which gives the left stick yaw 6000 and thrust -8000.
  if (length > kMaxDelta) {
    delta *= kMaxDelta / length;
  }
  offset_ = delta;
  send(offset_);
}

void JoystickState::release() {
  offset_ = QPointF();
  send(offset_);
}

ManualControlActor::ControlUpdate JoystickState::axesFor(JoystickAxis axis, QPointF offset) {
  // The clamp holds the range for any offset passed to this static method, not just those
  // panUpdate has shortened.
  const double x = std::clamp(offset.x() / kMaxDelta, -1.0, 1.0);
  const double y = std::clamp(offset.y() / kMaxDelta, -1.0, 1.0);
  ManualControlActor::ControlUpdate update;
  // Screen y grows downwards: pushing up climbs or pitches forward.
  if (axis == JoystickAxis::leftStick) {
    update.yaw = kFullDeflection * x;
    update.thrust = -kFullDeflection * y;
  } else {
    update.roll = kFullDeflection * x;
    update.pitch = -kFullDeflection * y;
  }
  return update;
}

void JoystickState::send(QPointF offset) const {
  ManualControlActor* const actor = stationService(services_, &StationServices::manualControlActor);
  if (actor != nullptr) {
    actor->updateControl(axesFor(axis_, offset));
  }
}

}  // namespace lumvane
