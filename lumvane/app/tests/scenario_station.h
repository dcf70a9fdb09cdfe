#pragma once

// The whole station through ServiceManager, on real SQLite in a temporary folder, against
// simulated drones on 127.0.0.1. Real time: every wait is a bounded spin of the event loop. Used
// by the scenario tests and the service manager's benchmark.

#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "common/testing/spin.h"
#include "lumvane/app/service_manager/service_manager.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/registered_drone.h"
#include "lumvane/storage/sql_value.h"
#include "tools/simdrone/messages.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane::scenarios {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kStation = 0x11000022;
inline constexpr std::uint32_t kDroneA = 0x0A000002;
inline constexpr std::uint32_t kDroneB = 0x0A000007;
inline constexpr const char* kKeyA = "000102030405060708090A0B0C0D0E0F";

// Message ids read from the simulated drone's record, as its layouts give them (references, so
// that they are bound before the layouts are built).
inline const std::uint8_t& kHeartbeatId = simdrone::layouts::heartbeat.id;
inline const std::uint8_t& kPositionId = simdrone::layouts::vehiclePosition.id;
inline const std::uint8_t& kStatusId = simdrone::layouts::vehicleStatus.id;
inline const std::uint8_t& kGimbalStatusId = simdrone::layouts::gimbalCameraStatus.id;
inline const std::uint8_t& kManualControlId = simdrone::layouts::vehicleManualControl.id;
inline const std::uint8_t& kSetTargetLlaId = simdrone::layouts::setTargetLla.id;
inline const std::uint8_t& kCameraManualControlId = simdrone::layouts::cameraManualControl.id;
inline const std::uint8_t& kSystemCommandId = simdrone::layouts::systemCommand.id;
inline const std::uint8_t& kEraseRequestId = simdrone::layouts::nodeConfigEraseRequest.id;
inline const std::uint8_t& kDescriptionRequestId =
    simdrone::layouts::vehicleDevicesDescriptionRequest.id;

// What failed, or nothing.
using Failure = std::optional<std::string>;

// Roll, pitch, yaw and thrust of one manual control, and when the drone received it.
struct ReceivedControls {
  common::Duration at;
  std::array<std::int64_t, 4> axes{};
};
// Each manual control `drone` received from index `from` on; a frame that does not decode is
// skipped.
[[nodiscard]] std::vector<ReceivedControls> manualControlsSince(const simdrone::SimVehicle& drone,
                                                                std::size_t from);

// The task's result once it is done, or nothing when `limit` passed first.
template <typename T>
std::optional<T> finish(common::Task<T>& task, std::chrono::milliseconds limit = 10s) {
  if (!common::spinUntil([&task] { return task.done(); }, limit)) {
    return std::nullopt;
  }
  return task.takeResult();
}
template <typename T>
std::optional<T> finish(common::Task<T>&& task, std::chrono::milliseconds limit = 10s) {
  return finish(task, limit);
}
// Whether the task without result ended within `limit`.
inline bool finish(common::Task<void>& task, std::chrono::milliseconds limit = 10s) {
  return common::spinUntil([&task] { return task.done(); }, limit);
}
inline bool finish(common::Task<void>&& task, std::chrono::milliseconds limit = 10s) {
  return finish(task, limit);
}
// Lets the loop run for `span` of real time.
void runFor(std::chrono::milliseconds span);

// The station's ports: free loopback ports found at start, so tests can run side by side; the
// registration answer names the telemetry port, so it cannot be 0.
struct StationPorts {
  std::uint16_t telemetry = 0;
  std::uint16_t registration = 0;
  std::uint16_t video = 0;
};

// Each request once, however many copies arrived.
std::vector<simdrone::RecordedFrame> distinctRequests(
    const std::vector<simdrone::RecordedFrame>& copies);

// The stored drone of most scenarios.
[[nodiscard]] RegisteredDrone droneA();

// One station process's state: the folder, the configuration it is seeded with, the service
// manager and the provider container it starts with, the operator notices.
class ScenarioStation {
 public:
  // Logs to a file in the folder.
  ScenarioStation();
  ~ScenarioStation();
  ScenarioStation(const ScenarioStation&) = delete;
  ScenarioStation& operator=(const ScenarioStation&) = delete;

  // Writes config() and the given drones through the real stores, before start().
  [[nodiscard]] Failure seed(const std::vector<RegisteredDrone>& drones);
  // ServiceManager::init with the folder, a protector keeping its key there, offers to
  // 127.0.0.1:`offerPort` and local addresses of 127.0.0.1 alone; the station's own live player.
  [[nodiscard]] Failure start(std::uint16_t offerPort = 0);
  // ServiceManager::dispose; the manager stays for inspection.
  [[nodiscard]] Failure stop();

  // A simulated drone linked to the station's telemetry port, sending its position, status and
  // gimbal status at 10 Hz. `modelStation`: it keeps what a correct station counts, and its data
  // starts high, as from a drone that was sending before the station listened, so that a restart
  // of its numbering falls below the station's windows.
  [[nodiscard]] std::unique_ptr<simdrone::SimVehicle> makeDrone(std::uint32_t node,
                                                                const std::string& keyHex,
                                                                bool modelStation = false);
  // The same telemetry on a link that is already up.
  static void startTelemetry(simdrone::SimVehicle& vehicle);
  // Configuration applies wait before they restart the sockets until releaseApplies().
  void holdApplies() { applyGate_ = common::Completer<void>(); }
  void releaseApplies() { applyGate_.complete(); }
  // Until the active drone's link knows where the drone is.
  [[nodiscard]] bool waitForEndpoint(std::chrono::milliseconds limit = 2s);

  [[nodiscard]] ServiceManager& manager() { return *manager_; }
  [[nodiscard]] common::ProviderContainer& container() { return *container_; }
  [[nodiscard]] std::shared_ptr<DroneManager> activeDrone() const {
    return manager_->activeDroneManager.value();
  }
  [[nodiscard]] bool connectedTo(std::uint32_t node) const;
  [[nodiscard]] const StationPorts& ports() const { return ports_; }
  [[nodiscard]] AppConfig& config() { return config_; }
  [[nodiscard]] bool valid() const { return dir_.isValid() && ports_.telemetry != 0; }

  // Rows of a table of the station's open database; nothing when it cannot be read.
  [[nodiscard]] std::optional<std::vector<SqlRow>> rows(SqlText table);
  [[nodiscard]] const std::vector<UserErrorReport>& notices() const { return notices_; }
  // Whether a notice published since start begins with `message`.
  [[nodiscard]] bool noticed(const std::string& message) const;
  // The log lines written since the last call.
  [[nodiscard]] std::string newLog();
  [[nodiscard]] std::string folder() const { return dir_.path().toStdString(); }

 private:
  QTemporaryDir dir_;
  StationPorts ports_;
  AppConfig config_;
  std::unique_ptr<common::ProviderContainer> container_;
  std::unique_ptr<ServiceManager> manager_;
  bool running_ = false;
  // Open unless held.
  common::Completer<void> applyGate_ = opened();
  common::Subscription noticeSub_;
  std::vector<UserErrorReport> notices_;
  std::size_t logOffset_ = 0;

  static common::Completer<void> opened() {
    common::Completer<void> gate;
    gate.complete();
    return gate;
  }
};

}  // namespace lumvane::scenarios
