/*
 * Checks how station services get into a provider container and what its providers then return.
 * Each of two containers is handed a StationServices, one of them with a DroneConnection, and the
 * network provider is read once to start its fetch and again after the scheduler has run. A
 * container that was handed nothing must answer with null pointers.
 */
#include "lumvane/app/providers/station_services_provider.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/service_manager/drone_connection.h"

namespace lumvane {
namespace {

using ::testing::ElementsAre;

// Captures the address by value, because the fetch runs later, after this function's argument is
// gone.
NetworkAddressFetch fixedAddresses(std::string address) {
  return [address] { return std::vector<std::string>{address}; };
}

// Two containers side by side over services of their own, and one given none: a provider reads
// the services of its own container, never those of another one.
TEST(StationServicesProviderTest, EachContainerReachesOnlyTheServicesItWasGiven) {
  common::FakeScheduler scheduler;
  StationServices first;
  first.networkAddressFetch = fixedAddresses("10.0.0.1");
  DroneConnection firstConnection(first);
  StationServices second;
  second.networkAddressFetch = fixedAddresses("10.0.0.2");
  common::ProviderContainer overFirst;
  provideStationServices(overFirst, first, &firstConnection);
  common::ProviderContainer overSecond;
  provideStationServices(overSecond, second);
  common::ProviderContainer givenNone;

  (void)overFirst.read(networkInterfacesProvider);
  (void)overSecond.read(networkInterfacesProvider);
  // The first reads only set the fetches going; value() below needs the addresses that arrive
  // during this run.
  scheduler.runUntilIdle();
  EXPECT_THAT(overFirst.read(networkInterfacesProvider).dataOnly().value(),
              ElementsAre("10.0.0.1"));
  EXPECT_THAT(overSecond.read(networkInterfacesProvider).dataOnly().value(),
              ElementsAre("10.0.0.2"));
  EXPECT_EQ(overFirst.read(droneConnectionProvider), &firstConnection);
  // The connection argument was left out for this container, which reads as null.
  EXPECT_EQ(overSecond.read(droneConnectionProvider), nullptr);

  EXPECT_EQ(givenNone.read(stationServicesProvider), nullptr);
  EXPECT_EQ(givenNone.read(droneConnectionProvider), nullptr);
  EXPECT_EQ(givenNone.read(gotoServiceProvider), nullptr);
  EXPECT_EQ(givenNone.read(activeDroneManagerProvider), nullptr);
}

}  // namespace
}  // namespace lumvane
