/*
 * Carries a test through the life of one real-time station: seed the store, start, link drone A,
 * read the station's state, stop. Seeding comes before the start, and the drone links to a running
 * station. A flag records whether a stop is still owed, so teardown and a test that stops the
 * station itself do not both do it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumvane/app/tests/scenario_station.h"

namespace lumvane::scenarios {

// A scenario's station and its stored drone A; the station is disposed at the end if it still
// runs.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(station_.valid()); }
  void TearDown() override {
    if (started_) {
      stopStation();
    }
  }

  void seed(const std::vector<RegisteredDrone>& drones) {
    const Failure failure = station_.seed(drones);
    ASSERT_FALSE(failure) << *failure;
  }
  void startStation(std::uint16_t offerPort = 0) {
    // Set before the start, so that a start that fails partway is still stopped in TearDown.
    started_ = true;
    const Failure failure = station_.start(offerPort);
    ASSERT_FALSE(failure) << *failure;
  }
  void stopStation() {
    started_ = false;
    const Failure failure = station_.stop();
    EXPECT_FALSE(failure) << *failure;
  }
  // Drone A, the stored one, linked; the station knows where it is.
  simdrone::SimVehicle& connectDroneA(bool modelStation = false) {
    // A second call destroys the earlier drone, and a reference returned for it then dangles.
    droneA_ = station_.makeDrone(kDroneA, kKeyA, modelStation);
    EXPECT_TRUE(station_.waitForEndpoint()) << "the station did not learn the drone's endpoint";
    return *droneA_;
  }

  [[nodiscard]] ServiceManager& station() { return station_.manager(); }
  [[nodiscard]] std::shared_ptr<DroneManager> activeDrone() const { return station_.activeDrone(); }
  [[nodiscard]] bool connectedTo(std::uint32_t node) const { return station_.connectedTo(node); }
  [[nodiscard]] bool noticed(const std::string& message) const { return station_.noticed(message); }
  std::vector<SqlRow> rows(SqlText table) {
    auto read = station_.rows(table);
    EXPECT_TRUE(read) << "a table could not be read";
    return read ? std::move(*read) : std::vector<SqlRow>();
  }

  ScenarioStation station_;
  std::unique_ptr<simdrone::SimVehicle> droneA_;

 private:
  bool started_ = false;
};

}  // namespace lumvane::scenarios
