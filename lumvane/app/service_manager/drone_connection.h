#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/async/scheduler.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"
#include "common/node/node_address.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/drone_session/drone_state.h"
#include "lumvane/drone_session/nonce_memory_file.h"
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

  // Where each connected drone's nonce memory is kept; none is kept without one.
  void setNonceMemoryFolder(std::string folder) { nonceMemoryFolder_ = std::move(folder); }
  // Writes the connected drone's nonce memory now and no more after; for the station's last
  // moment before the drone's link ends.
  void saveNonceMemoryLast();

  // Between two writes of the connected drone's nonce memory.
  static constexpr std::chrono::seconds kNonceMemoryInterval{5};

 private:
  class Turn;
  struct TurnRequest;

  common::Task<common::Result<std::optional<RegisteredDrone>>> loadStored();
  [[nodiscard]] common::Result<std::shared_ptr<DroneManager>> createDroneManager(
      const RegisteredDrone& drone, pylox::NonceFilter linkNonces);
  void configureFlightController(FlightController& flightController);
  common::Task<common::QxErrorPtr> onArmedEdge(std::optional<DroneState> previous,
                                               DroneState current);
  common::Task<common::QxErrorPtr> connect(RegisteredDrone drone);
  [[nodiscard]] common::QxErrorPtr attachVideoStream(const RegisteredDrone& drone,
                                                     pylox::NonceFilter videoNonces);
  void saveNonceMemory();
  // Stops keeping the nonce memory of the drone that was connected, and removes its file when
  // the drone is no longer stored.
  void forgetNonceMemory(bool removeFile);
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
  std::string nonceMemoryFolder_;
  // The connected drone's, while it is kept.
  std::optional<NonceMemoryFile> nonceMemory_;
  common::NodeAddress nonceMemoryNode_;
  // Nonces admitted by the link and the video stream when the memory was last written.
  std::pair<std::uint64_t, std::uint64_t> nonceMemorySaved_;
  bool nonceMemoryFailing_ = false;
  common::Timer nonceMemoryTimer_;
  common::OwnerToken owner_;
  common::TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace lumvane
