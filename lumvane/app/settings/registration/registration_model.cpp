/*
 * Connects the registration page to the registrator and the drone connection. On attach it follows
 * two providers, which feed the active flag and the drone list; taps then start or stop the offer
 * or send an unregister request. These tasks run in a scope that outlives the page, so they work
 * on copied values or check a guarded pointer before touching it again. Results reach the operator
 * through the notice bus, or through the page's own bar when a start fails.
 */
#include "lumvane/app/settings/registration/registration_model.h"

#include <string>
#include <utility>

#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/service_manager/drone_connection.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/registrator/registrator.h"

namespace lumvane {
namespace {

// Not bound to the page: a request under way still ends with its notice after the page closed.
common::Task<void> unregisterNode(DroneConnection* connection, common::NodeAddress node,
                                  std::string done, std::string failed) {
  // The node and both texts are parameters by value, so they live in the coroutine and stay valid
  // after the page is gone. The connection is a bare pointer and must outlive the request.
  auto request = connection->unregister(node);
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
  services_ = container().read(stationServicesProvider);
  connection_ = container().read(droneConnectionProvider);
  active_.emplace(
      container(), registrationActiveNotifier, [](bool active) { return active; },
      [this] { emit activeChanged(); });
  drones_.emplace(
      container(), allDronesProvider,
      [this](const std::vector<RegisteredDrone>& drones) {
        // The nodes are rebuilt in the same pass as the texts, so one index means the same drone
        // in both; unregisterDrone relies on that.
        nodes_.clear();
        QStringList addresses;
        for (const RegisteredDrone& drone : drones) {
          nodes_.push_back(drone.node);
          addresses.append(droneAddressText(drone.node));
        }
        return addresses;
      },
      [this] { emit dronesChanged(); });
  // Until the properties above exist the getters return false and an empty list, so QML is told to
  // read both again.
  emit activeChanged();
  emit dronesChanged();
}

void RegistrationModel::toggleRegistration() {
  Registrator* const registrator = stationService(services_, &StationServices::registrator);
  if (registrator == nullptr || starting_) {
    return;
  }
  if (active()) {
    outlivingScope().spawn(registrator->stop());
    return;
  }
  const std::string& address = registrator->config().networkInterfaceIp;
  if (address.empty() || address == "0.0.0.0") {
    showBar(texts().registrationNeedsInterface(), true);
    return;
  }
  // Set before the spawn, so a second tap during the start is dropped above; startWindow clears
  // it.
  starting_ = true;
  outlivingScope().spawn(startWindow(*registrator, QPointer<RegistrationModel>(this)));
}

// The start goes on after the page closed; only a page still open hears how it went.
common::Task<void> RegistrationModel::startWindow(Registrator& registrator,
                                                  QPointer<RegistrationModel> page) {
  // Copied before the wait, so the failure text names the socket as configured when the start
  // began.
  const pylox::UDPConfig socket = registrator.config().udpConfig;
  co_await registrator.start();
  if (page == nullptr) {
    co_return;
  }
  page->starting_ = false;
  // The awaited start returns nothing here, so success is read from the active flag.
  if (!registrator.registrationActive().value()) {
    page->showBar(page->texts().registrationStartFailed(page->leftToRight(
                      QString::fromStdString(socket.host + ":" + std::to_string(socket.port)))),
                  true);
  }
}

void RegistrationModel::unregisterDrone(int row) {
  if (connection_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= nodes_.size()) {
    return;
  }
  // The node is passed by value, so a list that changes during the request does not redirect it.
  outlivingScope().spawn(unregisterNode(connection_, nodes_[static_cast<std::size_t>(row)],
                                        texts().droneUnregistered().toStdString(),
                                        texts().unregisterDroneFailed().toStdString()));
}

}  // namespace lumvane

#include "moc_registration_model.cpp"
