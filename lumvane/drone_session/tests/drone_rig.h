#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/node/node_address.h"
#include "common/testing/spin.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane::testing_support {

// A SystemCommand as the simulated drone decoded it.
struct ReceivedCommand {
  std::int64_t cmd;
  std::int64_t param0;
  std::int64_t param1;
  friend bool operator==(const ReceivedCommand&, const ReceivedCommand&) = default;
};

// One drone connection over loopback: the station's router, Transport and DroneController, and
// the simulated drone at the other end. The drone acknowledges SystemCommand; by default an arm
// changes nothing it reports, so a test says what the drone reports. Socket events need
// common::spinUntil; common::settle waits until every datagram either end sent has been read by
// the other.
class DroneRig {
 public:
  static constexpr std::uint32_t kStation = 0x0A000001;
  static constexpr std::uint32_t kDrone = 0x0A000002;
  static constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";

  DroneRig();
  ~DroneRig();
  DroneRig(const DroneRig&) = delete;
  DroneRig& operator=(const DroneRig&) = delete;

  // Binds both ends and lets the station hear the drone once; false on failure.
  [[nodiscard]] bool start();

  [[nodiscard]] DroneController& controller() { return *controller_; }
  // Hands the controller to its new owner (a DroneManager); controller() stays usable.
  [[nodiscard]] std::unique_ptr<DroneController> takeController() { return std::move(owned_); }
  [[nodiscard]] simdrone::SimVehicle& vehicle() { return *vehicle_; }
  [[nodiscard]] common::NodeAddress node() const { return common::NodeAddress(kDrone); }

  void sendStatus(std::int64_t flightId, bool armed, std::int64_t errorFlags = 0);
  void sendPosition();

  // How SystemCommand is answered: an Ack with this error code (0: success), or never.
  void answerCommands(std::int64_t error, std::string text = {});
  void neverAnswerCommands();
  // From now on acts as a drone in flight would: an accepted arm reports its flight id, and the
  // status goes out every `period` (none: stops).
  void reportStatusEvery(std::optional<common::Duration> period);

  // Each SystemCommand request once, however many copies arrived.
  [[nodiscard]] std::vector<ReceivedCommand> commands() const;
  [[nodiscard]] std::vector<std::array<std::int64_t, 4>> manualControls() const;
  // When each manual control arrived, on the scheduler's clock.
  [[nodiscard]] std::vector<common::Duration> manualControlTimes() const;
  [[nodiscard]] std::size_t manualControlCount() const;

 private:
  pylox::UDPRouter router_;
  std::unique_ptr<simdrone::SimVehicle> vehicle_;
  std::unique_ptr<DroneController> owned_;
  DroneController* controller_ = nullptr;
  const common::QuietCheck linkQuiet_{
      [this] { return !vehicle_ || pylox::test_support::linkQuiet(router_, vehicle_->drone()); }};
};

}  // namespace lumvane::testing_support
