#pragma once

#include <memory>

#include "common/node/node_address.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "lumvane/drone_session/flight_controller.h"
#include "lumvane/storage/entities/registered_drone.h"
#include "lumvane/storage/stores/flight_db_service.h"

namespace lumvane {

// One drone connection: the registered drone, its controller and its flight bookkeeping. Held by
// std::shared_ptr so that work outliving the connection can keep a std::weak_ptr to it.
class DroneManager {
  struct Token {};

 public:
  // The flights store outlives the connection.
  [[nodiscard]] static std::shared_ptr<DroneManager> create(
      RegisteredDrone drone, std::unique_ptr<DroneController> controller,
      FlightDbService& flightDbService) {
    return std::make_shared<DroneManager>(Token{}, std::move(drone), std::move(controller),
                                          flightDbService);
  }

  DroneManager(Token, RegisteredDrone drone, std::unique_ptr<DroneController> controller,
               FlightDbService& flightDbService)
      : registeredDrone_(std::move(drone)),
        controller_(std::move(controller)),
        flightController_(*controller_, flightDbService) {}
  DroneManager(const DroneManager&) = delete;
  DroneManager& operator=(const DroneManager&) = delete;

  [[nodiscard]] const RegisteredDrone& registeredDrone() const noexcept { return registeredDrone_; }
  [[nodiscard]] DroneController& controller() const noexcept { return *controller_; }
  [[nodiscard]] FlightController& flightController() noexcept { return flightController_; }
  [[nodiscard]] common::NodeAddress nodeAddress() const noexcept { return registeredDrone_.node; }

  // The flight bookkeeping first, so it never acts on a closed link. A second call does nothing:
  // a hand-off, an unregistration and shutdown may each reach the same connection.
  void dispose() {
    if (disposed_) {
      return;
    }
    disposed_ = true;
    flightController_.dispose();
    controller_->dispose();
  }
  [[nodiscard]] bool disposed() const noexcept { return disposed_; }

 private:
  RegisteredDrone registeredDrone_;
  std::unique_ptr<DroneController> controller_;
  FlightController flightController_;
  bool disposed_ = false;
};

}  // namespace lumvane
