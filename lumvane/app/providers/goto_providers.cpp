/*
 * Provides the go-to service, its target and the mode switch, and turns a target point into a
 * request to the drone. executeGoto() checks for a drone, a running request, a current position
 * and an altitude, in that order, and the first failure ends in refused(). Otherwise
 * GotoModeNotifier runs fly() in its own scope. requestRunning_ is set from request() until fly()
 * ends, which keeps requests to one at a time.
 */
#include "lumvane/app/providers/goto_providers.h"

#include "common/errors/error_types.h"
#include "common/lifetime/scope_exit.h"
#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/provider_support.h"
#include "lumvane/app/providers/scoped_work.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {

namespace {

// Takes the text by value, so the coroutine holds its own copy however long its task is kept.
common::Task<void> refused(std::string message) {
  reportUserErrorStr(message);
  co_return;
}

}  // namespace

const common::Provider<GotoService*> gotoServiceProvider([](common::Ref& ref) {
  return stationService(ref, &StationServices::gotoService);
});

const common::Provider<std::optional<GotoTargetRecord>> gotoTargetProvider(
    [](common::Ref& ref) -> std::optional<GotoTargetRecord> {
      // Watched, not read, so the target is looked up again if the service value changes; no
      // service means no target.
      GotoService* service = ref.watch(gotoServiceProvider);
      if (service == nullptr) {
        return std::nullopt;
      }
      return detail::watchHolder(ref, service->targetHolder());
    },
    common::NotifyPolicy::always);

bool GotoModeNotifier::build() {
  // The online state is known only from the first position message after it is first used.
  ref().read(droneOnlineProvider);
  return false;
}

common::Task<void> GotoModeNotifier::request(GotoService& service, bool onGround, double altitude,
                                             double latitude, double longitude, LatLng target) {
  // Set before the task is made, so a second executeGoto() is refused from this point on, not only
  // once fly() has begun.
  requestRunning_ = true;
  return runInScope(scope_, fly(&service, onGround, altitude, latitude, longitude, target));
}

common::Task<void> GotoModeNotifier::fly(GotoService* service, bool onGround, double altitude,
                                         double latitude, double longitude, LatLng target) {
  // Clears the flag on every way out of the coroutine; a return that missed it would block all
  // later requests.
  const common::ScopeExit finished([this] { requestRunning_ = false; });
  const common::QxErrorPtr error = co_await service->gotoPoint(
      onGround, altitude, latitude, longitude, target.latitude, target.longitude);
  if (error) {
    reportUserError(common::UserError::create("GoTo failed", error));
    co_return;
  }
  // Reached only on success: after a failure the mode stays on.
  disable();
}

const common::NotifierProvider<GotoModeNotifier> gotoModeActiveProvider;

common::Task<void> executeGoto(common::ProviderContainer& container, LatLng target) {
  if (!container.read(activeDroneManagerProvider)) {
    return refused("No drone registered");
  }
  GotoModeNotifier& mode = container.notifier(gotoModeActiveProvider);
  if (mode.requestRunning()) {
    return refused("GoTo failed: another GoTo request is still running");
  }
  // A position kept from before the connection changed, or from a drone gone silent, is not
  // where the drone is now.
  const bool online = container.read(droneOnlineProvider).dataOnly().value_or(false);
  // After a drone change the message stream still carries the old position as its previous value
  // while loading; dataOnly() leaves that out. The coordinates themselves come from
  // vehiclePositionDataProvider below.
  const bool fresh = container.read(vehiclePositionProvider).dataOnly().has_value();
  const std::optional<VehiclePositionData> position = container.read(vehiclePositionDataProvider);
  // Tests whether the coordinates are present, not their values: a latitude of 0.0 passes. The
  // dereferences in the final call rely on this check and the altitude check.
  if (!online || !fresh || !position || !position->latDeg || !position->lonDeg) {
    return refused("GoTo failed: no drone position available");
  }
  if (!position->altMslM) {
    return refused("GoTo failed: no drone altitude available");
  }
  const bool onGround = container.read(vehicleOnGroundStatusProvider);
  GotoService* service = container.read(gotoServiceProvider);
  return mode.request(*service, onGround, *position->altMslM, *position->latDeg, *position->lonDeg,
                      target);
}

}  // namespace lumvane
