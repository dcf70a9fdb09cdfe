#pragma once

#include <QString>

#include <memory>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/state/provider_container.h"
#include "lumvane/flight/drone_manager.h"

namespace lumvane {

// The commands of the flight buttons. They belong to this notifier, which lives as long as its
// container, and not to the flight screen, which goes while another page covers it: an arm
// whose reply comes after the screen has gone still ends its bookkeeping and reports its
// failure on the notice bus. The state is the number of commands waiting for their reply.
class FlightCommandsNotifier : public common::Notifier<int> {
 public:
  int build() override { return 0; }

  void arm(std::shared_ptr<DroneManager> manager);
  void setMode(std::shared_ptr<DroneManager> manager, korvesta::ControlMode mode);
  void takePhoto(std::shared_ptr<DroneManager> manager);

 private:
  // Publishes `failure` with the command's error as its cause; keeps the drone connection the
  // command runs on until then.
  common::Task<void> run(std::shared_ptr<DroneManager> manager,
                         common::Task<common::QxErrorPtr> command, QString failure);

  common::TaskScope scope_;  // last: its commands count in the state
};

extern const common::NotifierProvider<FlightCommandsNotifier> flightCommandsProvider;

}  // namespace lumvane
