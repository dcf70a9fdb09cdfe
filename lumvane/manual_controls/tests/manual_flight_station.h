#pragma once

#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/testing/spin.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/storage/app_database.h"

namespace lumvane::testing_support {

inline bool armedIn(const std::optional<DroneState>& state) {
  return state && state->status && state->status->flags.has(korvesta::VehicleStatusFlags::kArmed);
}

// The service manager's handler on the drone's armed edge (its notice on a disarm with the RPM
// error is left out).
inline common::Task<common::QxErrorPtr> onArmedEdge(ManualControlActor* actor,
                                                    std::optional<DroneState> previous,
                                                    DroneState current) {
  if (!armedIn(previous) && armedIn(current)) {
    actor->start();
  } else if (armedIn(previous) && !armedIn(current)) {
    actor->stop();
  }
  co_return nullptr;
}

// What manual flight needs without the service manager, in real time: a database in a temporary
// folder, one drone connection to the simulated drone, the actor and the armed-edge handler, and a
// count of the updater's passes.
class ManualFlightStation {
 public:
  ManualFlightStation() = default;
  ManualFlightStation(const ManualFlightStation&) = delete;
  ManualFlightStation& operator=(const ManualFlightStation&) = delete;
  ~ManualFlightStation() {
    if (actor_) {
      actor_->dispose();
    }
    if (holder_.value()) {
      holder_.value()->dispose();
      holder_.set(nullptr);
    }
    if (flights_) {
      auto closed = database_.close();
      common::spinUntil([&] { return closed.done(); });
    }
  }

  // What failed, or nothing.
  std::optional<std::string> start() {
    if (!dir_.isValid()) {
      return "no temporary folder";
    }
    auto initialized = database_.initialize();
    if (!common::spinUntil([&] { return initialized.done(); }) ||
        initialized.takeResult() != nullptr) {
      return "database did not open";
    }
    flights_ = std::make_unique<FlightDbService>(database_.database());
    if (!rig_.start()) {
      return "loopback link did not come up";
    }
    RegisteredDrone drone;
    drone.node = rig_.node();
    holder_.set(DroneManager::create(drone, rig_.takeController(), *flights_));
    actor_ = std::make_unique<ManualControlActor>(holder_);
    flight().addHandler(
        [actor = actor_.get()](std::optional<DroneState> previous, DroneState current) {
          return onArmedEdge(actor, std::move(previous), std::move(current));
        });
    flight().addHandler([this](std::optional<DroneState>, DroneState) { return countPass(); });
    return std::nullopt;
  }

  [[nodiscard]] FlightController& flight() { return holder_.value()->flightController(); }
  [[nodiscard]] DroneRig& rig() { return rig_; }
  [[nodiscard]] ManualControlActor& actor() { return *actor_; }
  [[nodiscard]] AsyncDatabase& database() const { return *database_.database(); }
  [[nodiscard]] std::int64_t passes() const { return passes_; }

  // A new open flight row of the drone.
  std::optional<std::int64_t> createFlight() {
    auto created = flights_->createFlight(rig_.node());
    if (!common::spinUntil([&] { return created.done(); })) {
      return std::nullopt;
    }
    auto flight = created.takeResult();
    return flight.value ? std::optional(flight.value->id.value) : std::nullopt;
  }

 private:
  common::Task<common::QxErrorPtr> countPass() {
    ++passes_;
    co_return nullptr;
  }

  QTemporaryDir dir_;
  AppDatabase database_{
      [this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
      readBundledAsset};
  std::unique_ptr<FlightDbService> flights_;
  DroneRig rig_;
  ManualControlActor::DroneHolder holder_;
  std::unique_ptr<ManualControlActor> actor_;
  std::int64_t passes_ = 0;
};

}  // namespace lumvane::testing_support
