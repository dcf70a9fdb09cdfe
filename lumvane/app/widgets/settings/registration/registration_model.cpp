/*
 * Feeds a registration page with the active flag and the drone addresses, and carries out its
 * start, stop and unregister requests. attached() sets up both watched values and announces them;
 * the requests run as tasks in outlivingScope(), and unregistering reports its outcome on the user
 * message bus.
 */
#include "lumvane/app/widgets/settings/registration/registration_model.h"

#include "lumvane/app/errors/user_error_bus.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/service_manager.h"

namespace lumvane {
namespace {

// Not bound to the page: a request under way still ends with its notice after the page closed.
common::Task<void> unregisterNode(common::NodeAddress node, std::string done, std::string failed) {
  auto request = serviceManager().unregister(node);
  const common::QxErrorPtr error = co_await request;
  if (error) {
    reportUserError(common::UserError::create(failed, error));
    co_return;
  }
  reportUserStr(done);
}

}  // namespace

QString droneAddressText(common::NodeAddress node) {
  return QString::fromStdString(node.toString()).toUpper();
}

RegistrationModel::~RegistrationModel() = default;

void RegistrationModel::attached() {
  active_.emplace(
      container(), registrationActiveNotifier, [](bool active) { return active; },
      [this] { emit activeChanged(); });
  drones_.emplace(
      container(), allDronesProvider,
      [this](const std::vector<RegisteredDrone>& drones) {
        // nodes_ is rebuilt in the same order as the addresses, so a row of the shown list is also
        // an index into nodes_.
        nodes_.clear();
        QStringList addresses;
        for (const RegisteredDrone& drone : drones) {
          nodes_.push_back(drone.node);
          addresses.append(droneAddressText(drone.node));
        }
        return addresses;
      },
      [this] { emit dronesChanged(); });
  emit activeChanged();
  emit dronesChanged();
}

void RegistrationModel::toggleRegistration() {
  Registrator* const registrator = serviceManager().registrator.get();
  if (registrator == nullptr) {
    return;
  }
  outlivingScope().spawn(active() ? registrator->stop() : registrator->start());
}

void RegistrationModel::unregisterDrone(int row) {
  // A negative row, or one past the end of a list that has since shrunk, does nothing.
  if (row < 0 || static_cast<std::size_t>(row) >= nodes_.size()) {
    return;
  }
  // The node and both texts are passed by value, so the task needs nothing from this model once it
  // is spawned.
  outlivingScope().spawn(unregisterNode(nodes_[static_cast<std::size_t>(row)],
                                        texts().droneUnregistered().toStdString(),
                                        texts().unregisterDroneFailed().toStdString()));
}

}  // namespace lumvane
