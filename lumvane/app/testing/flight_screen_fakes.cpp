/*
 * Replaces the providers behind the flight screen with fakes, so the screen can run without a
 * drone. Plain fields are copied into a status message and fixed values during install, while the
 * position, warning and notification holders are watched live. The container refers to provider
 * objects that the struct keeps, which ties the lifetimes of the two together.
 */
#include "lumvane/app/testing/flight_screen_fakes.h"

#include "common/async/scheduler.h"
#include "lumvane/app/providers/message_stream_providers.h"

namespace lumvane::uitest {
namespace {

// A stream provider whose stream yields `value` once, on a later turn as a drone's messages come.
template <typename T>
std::unique_ptr<const common::StreamProvider<T>> yielding(T value) {
  return std::make_unique<const common::StreamProvider<T>>(
      [value](common::Ref& /*ref*/, common::StreamEmitter<T> emitter) {
        // Posting leaves the provider without a value until the scheduler next runs, so a listener
        // passes through its loading state first.
        common::Scheduler::current().post([emitter, value] { emitter.add(value); });
      });
}

// A computed provider that follows `holder`.
template <typename T>
std::unique_ptr<const common::Provider<T>> following(common::Observable<T>& holder) {
  // The holder is captured by reference and must outlive the provider; a later set on it
  // recomputes the value.
  return std::make_unique<const common::Provider<T>>(
      [&holder](common::Ref& ref) { return ref.watch(holder); });
}

template <typename T>
std::unique_ptr<const common::Provider<T>> fixed(T value) {
  return std::make_unique<const common::Provider<T>>(
      [value](common::Ref& /*ref*/) { return value; });
}

}  // namespace

void FlightScreenFakes::install(common::ProviderContainer& container) {
  korvesta::VehicleStatus status;
  status.currentMode = mode;
  status.batLevel = batteryLevel;
  status.batC = batteryCentiAmps;
  status.batTemp = batteryCentiDegrees;
  // The constants are bit positions, hence the shifts. Armed and airborne gives only the kArmed
  // bit, as on-ground is the reverse of airborne.
  status.flags =
      korvesta::VehicleStatusFlags((armed ? 1 << korvesta::VehicleStatusFlags::kArmed : 0) |
                                   (airborne ? 0 : 1 << korvesta::VehicleStatusFlags::kOnGround));
  const auto add = [this, &container](const auto& provider, auto replacement) {
    container.overrideWith(provider, *replacement);
    // Moving the pointer leaves the provider at the same address, so the override made above stays
    // valid.
    replacements_.push_back(std::move(replacement));
  };
  add(droneOnlineProvider, yielding(true));
  add(vehicleStatusProvider, yielding(status));
  add(activeFlightElapsedProvider, yielding(flightTime));
  add(vehicleArmedStatusProvider, fixed(armed));
  add(vehicleOnGroundStatusProvider, fixed(!airborne));
  add(vehicleAltProvider, fixed(altitude));
  add(vehiclePositionDataProvider, following(position));
  add(warningLevelsProvider, following(warnings));
  add(pilotNotificationsProvider, following(notifications));
}

}  // namespace lumvane::uitest
