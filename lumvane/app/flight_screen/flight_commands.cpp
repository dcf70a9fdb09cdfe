/*
 * Sends the arm, mode and photo commands and follows each one to its reply. The public methods
 * create the command task and its failure text, then spawn run, which counts the command while it
 * waits and reports an error. Commands may overlap, as nothing here queues them.
 */
#include "lumvane/app/flight_screen/flight_commands.h"

#include <utility>

#include "lumvane/notices/user_error_bus.h"

namespace lumvane {

void FlightCommandsNotifier::arm(std::shared_ptr<DroneManager> manager,
                                 const AppLocalizations& texts) {
  // Made in its own statement because argument order is unspecified: inside the call below,
  // std::move(manager) could empty the pointer before it is used.
  auto start = manager->flightController().startFlight();
  scope_.spawn(run(std::move(manager), std::move(start),
                   operatorText(&AppLocalizations::armDroneFailed, texts)));
}

void FlightCommandsNotifier::setMode(std::shared_ptr<DroneManager> manager,
                                     korvesta::ControlMode mode, const AppLocalizations& texts) {
  auto command = manager->controller().setMode(mode);
  scope_.spawn(run(std::move(manager), std::move(command),
                   operatorText(&AppLocalizations::switchFlightModeFailed, texts)));
}

void FlightCommandsNotifier::takePhoto(std::shared_ptr<DroneManager> manager,
                                       const AppLocalizations& texts) {
  auto command = manager->controller().takePhoto();
  scope_.spawn(run(std::move(manager), std::move(command),
                   operatorText(&AppLocalizations::takePhotoFailed, texts)));
}

common::Task<void> FlightCommandsNotifier::run(std::shared_ptr<DroneManager> /*connection*/,
                                               common::Task<common::QxErrorPtr> command,
                                               OperatorText failure) {
  setState(state() + 1);
  // The count is read afresh after the wait, since other commands may have changed it: two
  // overlapping commands give 1, 2, 1, 0.
  const common::QxErrorPtr error = co_await command;
  setState(state() - 1);
  if (error) {
    reportUserError(failure.shown, failure.logged, error);
  }
}

const common::NotifierProvider<FlightCommandsNotifier> flightCommandsProvider;

}  // namespace lumvane
