#pragma once

// The service manager on real SQLite in a temporary folder, timers in virtual time, sockets on
// 127.0.0.1 spun in real time with bounded waits; a simulated drone plays the stored drone.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/state/provider_container.h"
#include "common/testing/spin.h"
#include "lumvane/app/service_manager/service_manager.h"
#include "lumvane/notices/user_error_bus.h"
#include "tools/simdrone/sim_vehicle.h"

namespace lumvane::testing_support {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kDroneA = 0x0A000002;
inline constexpr std::uint32_t kDroneB = 0x0A000003;
inline constexpr std::uint32_t kDroneC = 0x0A000004;
inline constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
// The message id of the drone's vehicle status.
inline constexpr std::uint8_t kVehicleStatus = 5;

// The message of an error as made: the user text of a UserError, else the internal text.
[[nodiscard]] std::string messageOf(const common::QxErrorPtr& error);
[[nodiscard]] std::string causeOf(const common::QxErrorPtr& error);

[[nodiscard]] RegisteredDrone droneAt(std::uint32_t node, std::string key = kKey);

class ServiceManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loopback addresses and system-chosen ports: nothing reaches a real interface.
  [[nodiscard]] static AppConfig testConfig();

  [[nodiscard]] std::string dataFolder() const;
  [[nodiscard]] std::string keyFolder() const;
  // Empties the data and key folders, for a fresh start in the same test.
  void resetFolders();
  [[nodiscard]] ServiceManagerOptions options();

  // Runs `statements` on the database before the manager opens it (its scripts run first); the
  // configuration row is seeded with `config` unless it is null.
  void seed(const std::vector<std::string>& statements,
            const std::optional<AppConfig>& config = testConfig());
  void seedDrones(const std::vector<RegisteredDrone>& drones);

  // Makes the manager with `options()` and runs its start-up.
  common::QxErrorPtr start();
  void disposeManager();

  // Advances virtual time in small steps, letting datagrams and database results land before
  // each, until `done`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds virtualLimit = 12s);
  template <typename T>
  T finish(common::Task<T>& task, std::chrono::milliseconds virtualLimit = 12s) {
    EXPECT_TRUE(runUntil([&] { return task.done(); }, virtualLimit));
    return task.takeResult();
  }
  void finish(common::Task<void>& task, std::chrono::milliseconds virtualLimit = 12s) {
    EXPECT_TRUE(runUntil([&] { return task.done(); }, virtualLimit));
  }
  // Moves virtual time by `span` in small steps, letting datagrams and database results land
  // before each and after the last.
  void runFor(std::chrono::milliseconds span);
  // Lets in-flight datagrams, database results and posted work land without moving virtual time.
  void settle();

  // A simulated drone at `node` under `kKey`, set up by `prepare`, then heard once by the
  // station's router.
  simdrone::SimVehicle& connectVehicle(
      std::uint32_t node = kDroneA, const std::function<void(simdrone::SimVehicle&)>& prepare = {});

  [[nodiscard]] std::vector<std::string> notices() const;
  [[nodiscard]] std::string newLog();

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::vector<std::string> addresses_{"127.0.0.1"};
  video_gate::DroneVideoController::PlayerFactory playerFactory_;
  std::function<common::Task<void>()> applyHold_;
  std::unique_ptr<ServiceManager> manager_;
  std::unique_ptr<common::ProviderContainer> container_;
  std::vector<std::unique_ptr<simdrone::SimVehicle>> vehicles_;
  std::vector<UserErrorReport> reports_;
  common::Subscription reportSubscription_;
  std::size_t logOffset_ = 0;

 private:
  // Whether every datagram between the station's router and the drones that talk to it has been
  // read at the other end, and the station's database has finished its jobs.
  [[nodiscard]] bool quiet() const;

  std::weak_ptr<AsyncDatabase> database_;
  const common::QuietCheck quiet_{[this] { return quiet(); }};
};

}  // namespace lumvane::testing_support
