#pragma once

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/async/fake_scheduler.h"
#include "common/testing/spin.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/flight_db_service.h"

namespace lumvane::testing_support {

// Moves virtual time in 100 ms steps through `advance` until `done` holds or `limit` of virtual
// time has passed. Before each look at `done`, what is on its way over loopback and in the
// databases has landed, so how fast the machine runs decides nothing.
template <typename Advance, typename Done>
bool runOnLoopbackWith(Advance advance, Done done,
                       common::Duration limit = std::chrono::seconds(30)) {
  return common::runSettled(advance, done, std::chrono::milliseconds(100), limit);
}

template <typename Done>
bool runOnLoopback(common::FakeScheduler& scheduler, Done done,
                   common::Duration limit = std::chrono::seconds(30)) {
  return runOnLoopbackWith([&scheduler](common::Duration step) { scheduler.advance(step); }, done,
                           limit);
}

// A value as the drone stores it: its bytes in memory order.
template <typename T>
simdrone::Bytes bytesOf(T value) {
  simdrone::Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A float32 parameter of the drone's table, in the user space (3) unless told.
inline simdrone::SimParameter float32Parameter(std::string name, float value, float fallback,
                                               std::int64_t space = 3) {
  return {std::move(name), 1, bytesOf(value), bytesOf(fallback), space};
}

// A simulated drone on 127.0.0.1 behind a DroneManager of its own, for the station services given.
// Disposed before the flight store's database closes.
class LoopbackDrone {
 public:
  explicit LoopbackDrone(StationServices& services) : services_(services) {}
  LoopbackDrone(const LoopbackDrone&) = delete;
  LoopbackDrone& operator=(const LoopbackDrone&) = delete;
  ~LoopbackDrone();

  // Binds the link and makes the manager, whose flights go to `database`; false when the link
  // does not come up.
  [[nodiscard]] bool start(std::shared_ptr<AsyncDatabase> database);
  // The same over a migrated database of its own in a fresh folder, opened on `scheduler`.
  [[nodiscard]] bool start(common::FakeScheduler& scheduler);

  // Makes it the services' active drone.
  void activate();
  // Clears the active drone and ends the manager, then closes a database of its own; later calls
  // do nothing.
  void dispose();

  [[nodiscard]] DroneRig& link() { return link_; }
  [[nodiscard]] const std::shared_ptr<DroneManager>& manager() const { return manager_; }

 private:
  StationServices& services_;
  DroneRig link_;
  std::unique_ptr<FlightDbService> flights_;
  std::shared_ptr<DroneManager> manager_;
  QTemporaryDir folder_;
  std::optional<AppDatabase> ownDatabase_;
  common::FakeScheduler* ownScheduler_ = nullptr;
  // common::settle waits for the flight store's jobs and their results.
  std::optional<common::QuietCheck> databaseQuiet_;
};

}  // namespace lumvane::testing_support
