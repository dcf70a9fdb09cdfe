/*
 * Sends the flight commands and counts those still waiting for a reply. Each public method creates
 * its command, then spawns run in the scope, which raises the count, waits, lowers it and reports
 * an error if there is one.
 */
#include "lumvane/app/flight/flight_commands.h"

#include <utility>

#include "lumvane/l10n/localization.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {

void FlightCommandsNotifier::arm(std::shared_ptr<DroneManager> manager) {
  // Created in its own statement because the manager is moved in the next one, and the order in
  // which arguments are evaluated is not fixed.
  auto start = manager->flightController().startFlight();
  scope_.spawn(run(std::move(manager), std::move(start), l10n().armDroneFailed()));
}

void FlightCommandsNotifier::setMode(std::shared_ptr<DroneManager> manager,
                                     korvesta::ControlMode mode) {
  auto command = manager->controller().setMode(mode);
  scope_.spawn(run(std::move(manager), std::move(command), l10n().switchFlightModeFailed()));
}

void FlightCommandsNotifier::takePhoto(std::shared_ptr<DroneManager> manager) {
  auto command = manager->controller().takePhoto();
  scope_.spawn(run(std::move(manager), std::move(command), l10n().takePhotoFailed()));
}

common::Task<void> FlightCommandsNotifier::run(std::shared_ptr<DroneManager> /*connection*/,
                                               common::Task<common::QxErrorPtr> command,
                                               QString failure) {
  setState(state() + 1);
  const common::QxErrorPtr error = co_await command;
  // Read afresh, since other commands may have changed the count during the wait: two overlapping
  // ones go 1, 2, 1, 0.
  setState(state() - 1);
  if (error) {
    reportUserError(common::UserError::create(failure.toStdString(), error));
  }
}

const common::NotifierProvider<FlightCommandsNotifier> flightCommandsProvider;

}  // namespace lumvane
