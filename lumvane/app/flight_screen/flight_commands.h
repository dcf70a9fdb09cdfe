#pragma once

#include <memory>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/state/provider_container.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/l10n/localization.h"

namespace lumvane {

// The commands of the flight buttons. They belong to this notifier, which lives as long as its
// container, and not to the flight screen, which goes while another page covers it: an arm
// whose reply comes after the screen has gone still ends its bookkeeping and reports its
// failure on the notice bus. The state is the number of commands waiting for their reply.
class FlightCommandsNotifier : public common::Notifier<int> {
 public:
  int build() override { return 0; }

  // A failure is shown in the language of `texts` and logged in English.
  void arm(std::shared_ptr<DroneManager> manager, const AppLocalizations& texts);
  void setMode(std::shared_ptr<DroneManager> manager, korvesta::ControlMode mode,
               const AppLocalizations& texts);
  void takePhoto(std::shared_ptr<DroneManager> manager, const AppLocalizations& texts);

 private:
  // Publishes `failure` with the command's error as its cause; keeps the drone connection the
  // command runs on until then.
  common::Task<void> run(std::shared_ptr<DroneManager> manager,
                         common::Task<common::QxErrorPtr> command, OperatorText failure);

  common::TaskScope scope_;  // last: its commands count in the state
};

extern const common::NotifierProvider<FlightCommandsNotifier> flightCommandsProvider;

}  // namespace lumvane
