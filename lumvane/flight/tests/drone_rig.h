#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/node/node_address.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "tools/simdrone/sim_drone.h"

namespace lumvane::testing_support {

// A SystemCommand as the simulated drone decoded it.
struct ReceivedCommand {
  std::int64_t cmd;
  std::int64_t param0;
  std::int64_t param1;
  friend bool operator==(const ReceivedCommand&, const ReceivedCommand&) = default;
};

// One drone connection over loopback: the station's router, Transport and DroneController, and
// the simulated drone at the other end, which answers SystemCommand and records what it gets.
// Socket events need common::spinUntil.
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
  [[nodiscard]] simdrone::SimDrone& drone() { return *drone_; }
  [[nodiscard]] common::NodeAddress node() const { return common::NodeAddress(kDrone); }

  void sendStatus(std::int64_t flightId, bool armed, std::int64_t errorFlags = 0);
  void sendPosition();

  // How SystemCommand is answered: an Ack with this error code (0: success), or never.
  void answerCommands(std::uint8_t error, std::string text = {});
  void neverAnswerCommands();
  // From now on acts as a drone in flight would: an accepted arm reports its flight id, a disarm
  // reports none, and the status goes out every `period`.
  void reportStatusEvery(common::Duration period);

  [[nodiscard]] const std::vector<ReceivedCommand>& commands() const { return commands_; }
  [[nodiscard]] const std::vector<std::array<std::int64_t, 4>>& manualControls() const {
    return manualControls_;
  }
  // When each manual control arrived, on the scheduler's clock.
  [[nodiscard]] const std::vector<common::Duration>& manualControlTimes() const {
    return manualControlTimes_;
  }
  [[nodiscard]] bool reportsArmed() const { return armed_; }

 private:
  void answerWith(std::optional<simdrone::Frame> reply);

  pylox::UDPRouter router_;
  std::unique_ptr<simdrone::SimDrone> drone_;
  std::unique_ptr<DroneController> owned_;
  DroneController* controller_ = nullptr;
  std::vector<ReceivedCommand> commands_;
  std::vector<std::array<std::int64_t, 4>> manualControls_;
  std::vector<common::Duration> manualControlTimes_;
  bool armed_ = false;
  std::int64_t flightId_ = 0;
  common::Timer statusTimer_;
};

}  // namespace lumvane::testing_support
