/*
 * Runs a simulated drone over loopback with a real manager and flight store. Calls go in the order
 * start, activate, dispose; the destructor disposes too.
 */
#include "lumvane/app/testing/loopback_drone.h"

#include <string>
#include <utility>

namespace lumvane::testing_support {

LoopbackDrone::~LoopbackDrone() { dispose(); }

bool LoopbackDrone::start(std::shared_ptr<AsyncDatabase> database) {
  // The weak pointer keeps the check from holding the database open; once it is gone, it counts as
  // quiet.
  databaseQuiet_.emplace([weak = std::weak_ptr<AsyncDatabase>(database)] {
    const std::shared_ptr<AsyncDatabase> db = weak.lock();
    return db == nullptr || db->worker().queuedJobs() == 0;
  });
  flights_ = std::make_unique<FlightDbService>(std::move(database));
  if (!link_.start()) {
    return false;
  }
  RegisteredDrone drone;
  drone.node = link_.node();
  manager_ = DroneManager::create(drone, link_.takeController(), *flights_);
  return true;
}

bool LoopbackDrone::start(common::FakeScheduler& scheduler) {
  if (!folder_.isValid()) {
    return false;
  }
  const std::string folder = folder_.path().toStdString();
  ownDatabase_.emplace([folder]() -> common::Result<std::string> { return folder; },
                       readBundledAsset);
  ownScheduler_ = &scheduler;
  auto opened = ownDatabase_->initialize();
  // The database answers from its worker thread.
  if (!scheduler.runUntil([&opened] { return opened.done(); }) || opened.takeResult()) {
    return false;
  }
  return start(ownDatabase_->database());
}

void LoopbackDrone::activate() { services_.activeDroneManager.set(manager_); }

void LoopbackDrone::dispose() {
  if (manager_) {
    // The services let go of the manager before it is disposed, so nobody picks up an ended one.
    services_.activeDroneManager.set(nullptr);
    manager_->dispose();
    manager_.reset();
  }
  // Only a database opened here is closed; one passed in stays with its owner.
  if (ownDatabase_ && ownScheduler_ != nullptr) {
    auto closed = ownDatabase_->close();
    static_cast<void>(ownScheduler_->runUntil([&closed] { return closed.done(); }));
    ownDatabase_.reset();
  }
}

}  // namespace lumvane::testing_support
