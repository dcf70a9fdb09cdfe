#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"
#include "common/node/node_address.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/flight/drone_state.h"
#include "lumvane/storage/entities/registered_drone.h"

namespace lumvane {

class FlightController;

// The connection to the one registered drone, over the station's services: connecting the
// stored drone, the registrator's hand-off of a newly registered one, unregistering it, the
// manual control that follows its armed state, and its video stream. Hand-offs and
// unregistrations run one at a time, in call order. Loop thread only.
class DroneConnection {
 public:
  // The services outlive the connection.
  explicit DroneConnection(StationServices& services);
  DroneConnection(const DroneConnection&) = delete;
  DroneConnection& operator=(const DroneConnection&) = delete;
  ~DroneConnection();

  // Connects to the drone the database holds, if it holds one; more than one is an error (and
  // the store is emptied).
  common::Task<common::QxErrorPtr> connectStored();
  // The registrator's hand-off of a newly registered drone: stores it in place of the stored
  // one and connects to it. Completes with whether the drone was stored; failures are published.
  common::Task<bool> onDroneRegistered(RegisteredDrone drone);
  // Erases the drone's registration on the drone, then forgets it here.
  common::Task<common::QxErrorPtr> unregister(common::NodeAddress address);
  // The station is stopping: the armed edge no longer starts anything, and hand-offs and
  // unregistrations that resume afterwards stop.
  void close() noexcept { closed_ = true; }

 private:
  class Turn;
  struct TurnRequest;

  common::Task<common::Result<std::optional<RegisteredDrone>>> loadStored();
  [[nodiscard]] common::Result<std::shared_ptr<DroneManager>> createDroneManager(
      const RegisteredDrone& drone);
  void configureFlightController(FlightController& flightController);
  common::Task<common::QxErrorPtr> onArmedEdge(std::optional<DroneState> previous,
                                               DroneState current);
  common::Task<common::QxErrorPtr> connect(RegisteredDrone drone);
  [[nodiscard]] common::QxErrorPtr attachVideoStream(const RegisteredDrone& drone);
  void stopDroneServices();
  void renewRequester();
  common::Task<bool> handOffInTurn(RegisteredDrone drone);
  common::Task<common::QxErrorPtr> unregisterInTurn(common::NodeAddress address);

  [[nodiscard]] std::shared_ptr<TurnRequest> requestTurn();
  common::Task<void> waitTurn(std::shared_ptr<TurnRequest> request);
  void releaseTurn(const std::shared_ptr<TurnRequest>& request);

  StationServices& services_;
  std::deque<std::shared_ptr<TurnRequest>> turnQueue_;
  bool turnTaken_ = false;
  bool closed_ = false;
  common::OwnerToken owner_;
  common::TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace lumvane
