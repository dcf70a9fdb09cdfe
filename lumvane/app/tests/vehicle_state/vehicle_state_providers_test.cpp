/*
 * Checks the providers that turn a drone's messages into state for the app, under virtual time. A
 * test connects fake drone links, sends records and advances the scheduler, then reads the
 * container or the recorded arrivals. Two behaviours recur: a provider without a current message
 * answers with a default or stays loading, and changing the drone restarts the message streams
 * while some values derived from the old drone remain for a while.
 */
#include "lumvane/app/providers/vehicle_state_providers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "lumvane/app/tests/vehicle_state/vehicle_state_rig.h"

namespace lumvane::testing_support {
namespace {

using namespace std::chrono_literals;
using simdrone::layouts::vehiclePosition;
using simdrone::layouts::vehicleStatus;

constexpr std::uint32_t kDroneA = 0x0A000002;
constexpr std::uint32_t kDroneB = 0x0A000003;

// When each value of a stream provider arrived, on the scheduler's clock.
template <typename T>
struct Timed {
  common::Duration at;
  std::optional<T> value;
};

class ProvidersTest : public VehicleStateTest {
 protected:
  template <typename T>
  std::shared_ptr<std::vector<Timed<T>>> recordTimed(const common::StreamProvider<T>& provider) {
    auto values = std::make_shared<std::vector<Timed<T>>>();
    // The callback shares ownership of the vector, so it can write whether the test or the
    // subscription ends first.
    subscriptions_.push_back(
        container_.listen(provider, [this, values](const auto&, const common::AsyncValue<T>& next) {
          // States without data leave no entry, so the size counts data arrivals.
          if (next.hasData()) {
            values->push_back({scheduler_.now(), next.dataOnly()});
          }
        }));
    return values;
  }
};

TEST_F(ProvidersTest, WithoutADroneEverythingIsEmptyLoadingOrNone) {
  const auto startedAt = recordTimed(activeFlightStartedAtProvider);
  const auto elapsed = recordTimed(activeFlightElapsedProvider);
  scheduler_.runUntilIdle();
  const auto peers = record(peerStatsProvider);
  const auto traffic = record(udpTrafficStatsProvider);
  scheduler_.advance(3s);
  EXPECT_TRUE(container_.read(droneOnlineProvider).isLoading());
  EXPECT_FALSE(container_.read(droneOnlineProvider).valueOrNull());
  // With no status the defaults describe a parked drone: not armed, and on the ground.
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  EXPECT_TRUE(container_.read(vehicleOnGroundStatusProvider));
  EXPECT_TRUE(peers->empty());
  EXPECT_TRUE(traffic->empty());
  EXPECT_TRUE(container_.read(vehicleDevicesDescriptionProvider).isLoading());
  EXPECT_FALSE(container_.read(totalStatusTextProvider));
  EXPECT_TRUE(container_.read(vehiclePositionProvider).isLoading());
  EXPECT_TRUE(container_.read(networkStatusProvider).isLoading());
  EXPECT_FALSE(container_.read(vehiclePositionDataProvider));
  EXPECT_EQ(container_.read(vehicleAltProvider).source, AltSource::none);
  ASSERT_EQ(startedAt->size(), 1U);
  // The outer optional says that a value arrived, the inner one that it holds no start time.
  EXPECT_EQ(startedAt->front().value,
            std::optional<std::optional<common::WallTime>>(std::optional<common::WallTime>()));
  // Three seconds without a flight add nothing: the elapsed time does not tick.
  ASSERT_EQ(elapsed->size(), 1U);
  EXPECT_FALSE(elapsed->front().value->has_value());
  EXPECT_EQ(&gimbalCameraStatusStreamProvider, &gimbalCameraStatusProvider);
}

TEST_F(ProvidersTest, OnlineTurnsFalseTwoToThreeSecondsAfterTheLastPositionOnce) {
  const auto online = recordTimed(droneOnlineProvider);
  FakeDroneLink& drone = connect(kDroneA);
  scheduler_.advance(300ms);
  for (int i = 0; i < 3; ++i) {
    drone.send(vehiclePosition, positionRecord());
    scheduler_.advance(200ms);
  }
  // The sends fall at 300, 500 and 700 ms after the connection, and the last pause ends at 900, so
  // the last message is at 700 and offline is due between 2700 and 3700.
  const common::Duration lastMessage = scheduler_.now() - 200ms;
  scheduler_.advance(5s);
  ASSERT_EQ(online->size(), 2U);
  EXPECT_EQ(online->at(0).value, true);
  EXPECT_EQ(online->at(1).value, false);
  EXPECT_GE(online->at(1).at - lastMessage, 2s);
  EXPECT_LE(online->at(1).at - lastMessage, 3s);
  // Under virtual time the wall clock stands still, as a clock set back would: the drone still
  // goes offline, so only the monotonic clock counts.
  drone.send(vehiclePosition, positionRecord());
  EXPECT_EQ(online->back().value, true);
  EXPECT_EQ(online->size(), 3U);
}

TEST_F(ProvidersTest, ADroneChangeReadsOnlineAtOnceFromTheOldPosition) {
  const auto online = recordTimed(droneOnlineProvider);
  connect(kDroneA).send(vehiclePosition, positionRecord());
  scheduler_.advance(4s);
  ASSERT_EQ(online->size(), 2U);
  const common::Duration changedAt = scheduler_.now();
  connect(kDroneB);
  ASSERT_EQ(online->size(), 3U);
  // The second drone has sent nothing; the value rests on the first drone's position, by now four
  // seconds old.
  EXPECT_EQ(online->at(2).value, true);
  EXPECT_EQ(online->at(2).at, changedAt);
  // The position data keeps the old message meanwhile, while armed reads its default.
  EXPECT_TRUE(container_.read(vehiclePositionDataProvider));
  // Still no position from the second drone, so the state runs out again.
  scheduler_.advance(4s);
  ASSERT_EQ(online->size(), 4U);
  EXPECT_EQ(online->at(3).value, false);
}

TEST_F(ProvidersTest, MessageStreamsFollowTheActiveDrone) {
  FakeDroneLink& first = connect(kDroneA);
  // Providers start on first use; messages before that reach nobody.
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  // One record moves both values away from their defaults, so a fall back to them shows.
  first.send(vehicleStatus, statusRecord(true));
  EXPECT_TRUE(container_.read(vehicleArmedStatusProvider));
  EXPECT_FALSE(container_.read(vehicleOnGroundStatusProvider));
  FakeDroneLink& second = connect(kDroneB);
  // Restarting: the old status is only a previous value, so both read their defaults.
  EXPECT_TRUE(container_.read(vehicleStatusProvider).isLoading());
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  EXPECT_TRUE(container_.read(vehicleOnGroundStatusProvider));
  // The replaced drone may still send; its status must not reach the providers any more.
  first.send(vehicleStatus, statusRecord(true));
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  second.send(vehicleStatus, statusRecord(true));
  EXPECT_TRUE(container_.read(vehicleArmedStatusProvider));
  disconnect();
  EXPECT_TRUE(container_.read(vehicleStatusProvider).isLoading());
}

}  // namespace
}  // namespace lumvane::testing_support
