// The providers on the real service manager over a temporary app.db, fed by simulated drones on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/service_manager/tests/service_manager_fixture.h"

namespace lumvane::testing_support {
namespace {

constexpr std::uint8_t kVehiclePosition = 2;
constexpr std::uint8_t kVehicleStatus = 5;
constexpr std::uint8_t kStatusText = 33;

class VehicleStateLoopbackTest : public ServiceManagerFixture {
 protected:
  // Empty both before position data exists and when the data has no latitude, so the waits below
  // can test it directly.
  [[nodiscard]] std::optional<double> latitude() const {
    const auto data = container_->read(vehiclePositionDataProvider);
    return data ? data->latDeg : std::nullopt;
  }
};

TEST_F(VehicleStateLoopbackTest, MessagesReachTheProvidersAndADroneChangeRestartsTheStreams) {
  seed({});
  seedDrones({droneAt(kDroneA)});
  ASSERT_EQ(start(), nullptr);
  int statusTexts = 0;
  // Counts changes, so that the wait below can tell when text has arrived.
  const auto texts = container_->listen(
      totalStatusTextProvider, [&statusTexts](const auto&, const auto&) { ++statusTexts; });
  // Providers start on first use, so these reads also start the position and armed streams before
  // telemetry is sent; messages sent earlier would reach nobody.
  EXPECT_FALSE(latitude());
  EXPECT_FALSE(container_->read(vehicleArmedStatusProvider));
  EXPECT_TRUE(container_->read(droneOnlineProvider).isLoading());
  simdrone::SimVehicle& first = connectVehicle(kDroneA);
  first.model().lat = 47.5;
  first.model().armed = true;
  first.sendTelemetry(kVehiclePosition);
  first.sendTelemetry(kVehicleStatus);
  first.sendTelemetry(kStatusText);
  // The messages come over real sockets, so the test waits until the effect of all three is
  // visible before it checks values.
  ASSERT_TRUE(runUntil([&] {
    return latitude() && container_->read(vehicleArmedStatusProvider) && statusTexts > 0;
  }));
  EXPECT_NEAR(*latitude(), 47.5, 1e-6);
  EXPECT_EQ(container_->read(droneOnlineProvider).dataOnly(), true);
  EXPECT_EQ(container_->read(totalStatusTextProvider),
            std::optional<std::string>("simdrone ready\n"));

  auto handOff = manager_->drones().onDroneRegistered(droneAt(kDroneB));
  ASSERT_TRUE(finish(handOff));
  // The new connection's streams have not yielded yet: the position stays, armed reads its
  // default, the status text starts empty.
  EXPECT_TRUE(container_->read(vehicleStatusProvider).isLoading());
  EXPECT_FALSE(container_->read(vehicleArmedStatusProvider));
  EXPECT_NEAR(*latitude(), 47.5, 1e-6);
  EXPECT_EQ(container_->read(totalStatusTextProvider), std::optional<std::string>(""));

  simdrone::SimVehicle& second = connectVehicle(kDroneB);
  // A latitude unlike the retained 47.5 lets the wait tell the second drone's message from the old
  // position.
  second.model().lat = 46.25;
  second.sendTelemetry(kVehiclePosition);
  ASSERT_TRUE(runUntil([&] { return latitude() && std::abs(*latitude() - 46.25) < 1e-6; }));
  // The first model is still armed, so an armed reading after this would mean that the old
  // connection still feeds the provider. No change is expected that could be waited for, hence
  // settle.
  first.sendTelemetry(kVehicleStatus);
  settle();
  EXPECT_FALSE(container_->read(vehicleArmedStatusProvider));
}

}  // namespace
}  // namespace lumvane::testing_support
