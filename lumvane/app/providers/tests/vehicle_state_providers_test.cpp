/*
 * Drives the live providers through simulated drone links under a virtual clock and checks what
 * they emit, and when. Recorders collect the emitted values in order, so a repeated or missing
 * update shows up as well as a wrong value. A recorder or a first read has to come before the
 * messages, because a provider starts on first use. Several tests connect a second drone to see
 * which state restarts with the connection and which carries over.
 */
#include "lumvane/app/providers/vehicle_state_providers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "common/time/monotonic_clock.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/tests/vehicle_state_rig.h"
#include "lumvane/app/providers/warning_levels.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"
#include "lumvane/storage/stores/drone_storage_service.h"

namespace lumvane::testing_support {
namespace {

using namespace std::chrono_literals;
using simdrone::layouts::statusText;
using simdrone::layouts::telemetryStats;
using simdrone::layouts::vehiclePosition;
using simdrone::layouts::vehicleStatus;

constexpr std::uint32_t kFirstDrone = 0x0A000002;
constexpr std::uint32_t kSecondDrone = 0x0A000003;

// When each value of a stream provider arrived, on the scheduler's clock.
template <typename T>
struct Timed {
  common::Duration at;
  // For a provider whose own type is optional this nests: the outer level says that data arrived,
  // the inner one whether it holds a value, so an emitted none stays visible.
  std::optional<T> value;
};

class ProvidersTest : public VehicleStateTest {
 protected:
  // Skips loading states, so the list sizes checked below count emissions of data. The list is
  // shared with the listener and stays valid for whichever of the two lasts longer.
  template <typename T>
  std::shared_ptr<std::vector<Timed<T>>> recordTimed(const common::StreamProvider<T>& provider) {
    auto values = std::make_shared<std::vector<Timed<T>>>();
    subscriptions_.push_back(
        container_.listen(provider, [this, values](const auto&, const common::AsyncValue<T>& next) {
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
  // With a drone connected, peer statistics arrive after one second, so three seconds without any
  // show that nothing is polling.
  scheduler_.advance(3s);
  EXPECT_TRUE(container_.read(droneOnlineProvider).isLoading());
  EXPECT_FALSE(container_.read(droneOnlineProvider).valueOrNull());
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
  EXPECT_EQ(startedAt->front().value,
            std::optional<std::optional<common::WallTime>>(std::optional<common::WallTime>()));
  ASSERT_EQ(elapsed->size(), 1U);
  EXPECT_FALSE(elapsed->front().value->has_value());
  // Equal addresses mean that both names denote one provider object, so listeners on either share
  // its state.
  EXPECT_EQ(&gimbalCameraStatusStreamProvider, &gimbalCameraStatusProvider);
}

TEST_F(ProvidersTest, OnlineTurnsFalseTwoToThreeSecondsAfterTheLastPositionOnce) {
  const auto online = recordTimed(droneOnlineProvider);
  FakeDroneLink& drone = connect(kFirstDrone);
  scheduler_.advance(300ms);
  // Three positions 200 ms apart produce a single true, since an unchanged online state is not
  // emitted again.
  for (int i = 0; i < 3; ++i) {
    drone.send(vehiclePosition, positionRecord());
    scheduler_.advance(200ms);
  }
  // The loop advances 200 ms after its last send, so that step is subtracted to get the send time.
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
  connect(kFirstDrone).send(vehiclePosition, positionRecord());
  scheduler_.advance(4s);
  ASSERT_EQ(online->size(), 2U);
  const common::Duration changedAt = scheduler_.now();
  // The second drone sends no position in this test. The switch alone emits true at the same
  // instant, because the old position is still held, and the four seconds after it let that run
  // out to false.
  connect(kSecondDrone);
  ASSERT_EQ(online->size(), 3U);
  EXPECT_EQ(online->at(2).value, true);
  EXPECT_EQ(online->at(2).at, changedAt);
  // The position data keeps the old message meanwhile, while armed reads its default.
  EXPECT_TRUE(container_.read(vehiclePositionDataProvider));
  scheduler_.advance(4s);
  ASSERT_EQ(online->size(), 4U);
  EXPECT_EQ(online->at(3).value, false);
}

TEST_F(ProvidersTest, MessageStreamsFollowTheActiveDrone) {
  FakeDroneLink& first = connect(kFirstDrone);
  // Providers start on first use; messages before that reach nobody.
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  first.send(vehicleStatus, statusRecord(true));
  EXPECT_TRUE(container_.read(vehicleArmedStatusProvider));
  EXPECT_FALSE(container_.read(vehicleOnGroundStatusProvider));
  FakeDroneLink& second = connect(kSecondDrone);
  // Restarting: the old status is only a previous value, so both read their defaults.
  EXPECT_TRUE(container_.read(vehicleStatusProvider).isLoading());
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  EXPECT_TRUE(container_.read(vehicleOnGroundStatusProvider));
  // The first link can still send, but its armed status must no longer reach the provider.
  first.send(vehicleStatus, statusRecord(true));
  EXPECT_FALSE(container_.read(vehicleArmedStatusProvider));
  second.send(vehicleStatus, statusRecord(true));
  EXPECT_TRUE(container_.read(vehicleArmedStatusProvider));
  disconnect();
  EXPECT_TRUE(container_.read(vehicleStatusProvider).isLoading());
}

TEST_F(ProvidersTest, VideoStatsEveryHalfSecondWithoutADrone) {
  services_.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  services_.videoGateService =
      std::make_unique<video_gate::VideoGateService>(*services_.cameraStateNotifier);
  const std::vector<std::uint8_t> key(16, 7);
  ASSERT_EQ(services_.videoGateService->addStream(common::NodeAddress(kFirstDrone), 0, key),
            nullptr);
  const auto stats = recordTimed(videoGateStatsProvider);
  // 1200 ms holds the ticks at 500 and 1000 but stops short of 1500, hence two entries.
  scheduler_.advance(1200ms);
  ASSERT_EQ(stats->size(), 2U);
  EXPECT_EQ(stats->at(0).at, 500ms);
  EXPECT_EQ(stats->at(1).at, 1000ms);
  ASSERT_EQ(stats->at(1).value->size(), 1U);
  EXPECT_EQ(stats->at(1).value->front().manetAddress, kFirstDrone);
}

TEST_F(ProvidersTest, DevicesDescriptionOnlyWithADrone) {
  korvesta::VehicleDevicesDescription description;
  description.sensors.resize(3);
  // The description is ready before a drone connects, yet the provider stays loading until then.
  // Later a loading state set in the service shows through although the drone is still connected.
  services_.devicesDescription.set(DevicesDescriptionValue::data(description));
  EXPECT_TRUE(container_.read(vehicleDevicesDescriptionProvider).isLoading());
  connect(kFirstDrone);
  ASSERT_TRUE(container_.read(vehicleDevicesDescriptionProvider).hasData());
  EXPECT_EQ(container_.read(vehicleDevicesDescriptionProvider).dataOnly()->sensors.size(), 3U);
  services_.devicesDescription.set(DevicesDescriptionValue::loading());
  EXPECT_TRUE(container_.read(vehicleDevicesDescriptionProvider).isLoading());
}

TEST_F(ProvidersTest, HomePointOnlyWhileArmed) {
  FakeDroneLink& drone = connect(kFirstDrone);
  EXPECT_FALSE(container_.read(homePointProvider));
  EXPECT_FALSE(container_.read(vehiclePositionDataProvider));
  drone.send(vehiclePosition, positionRecord());
  EXPECT_FALSE(container_.read(homePointProvider));
  // A known home is not enough while disarmed; the point appears with the armed status, without
  // another position message.
  drone.send(vehicleStatus, statusRecord(true));
  const auto home = container_.read(homePointProvider);
  ASSERT_TRUE(home);
  EXPECT_DOUBLE_EQ(home->latitude, 47.3977);
  EXPECT_DOUBLE_EQ(home->longitude, 8.5455);
  // One unavailable coordinate removes the whole point, though the latitude is still valid.
  drone.send(vehiclePosition, positionRecord().set("home_lla.lon", std::int64_t{2147483647}));
  EXPECT_FALSE(container_.read(homePointProvider));
}

TEST_F(ProvidersTest, FlightTimeTicksWhileArmedFromTheFlightsStart) {
  FakeDroneLink& drone = connect(kFirstDrone);
  const auto elapsed = recordTimed(activeFlightElapsedProvider);
  scheduler_.runUntilIdle();
  SqlRow row{{"manet_address", std::int64_t{kFirstDrone}},
             {"started_at", common::formatLocalIso8601(common::MonotonicClock::now() - 65s)},
             {"ended_at", std::string()}};
  // Insertion is asynchronous, so the scheduler runs until the row exists; its id then ties the
  // armed status to this flight.
  auto inserted = database_.database()->insert("flights", std::move(row));
  ASSERT_TRUE(scheduler_.runUntil([&] { return inserted.done(); }));
  const std::int64_t flightId = inserted.takeResult().value();
  drone.send(vehicleStatus, statusRecord(true, flightId));
  ASSERT_TRUE(scheduler_.runUntil([&] { return elapsed->back().value->has_value(); }));
  scheduler_.advance(2s);
  std::vector<std::optional<common::Duration>> values;
  for (const auto& value : *elapsed) {
    values.push_back(*value.value);
  }
  // Armed before the flight's row was read: none until its start time is known.
  const std::vector<std::optional<common::Duration>> expected = {std::nullopt, std::nullopt, 65s,
                                                                 66s, 67s};
  EXPECT_EQ(values, expected);
  drone.send(vehicleStatus, statusRecord(false, flightId));
  EXPECT_FALSE(elapsed->back().value->has_value());
  // Disarming added the sixth entry, a none. Two more seconds add nothing, so the ticking has
  // stopped.
  scheduler_.advance(2s);
  EXPECT_EQ(elapsed->size(), 6U);
}

TEST_F(ProvidersTest, AltitudeKeepsTheTerrainOffsetPerConnection) {
  TerrainFixture terrain(folder_.path().toStdString() + "/terrain_tiles");
  const auto tile = TerrainFixture::tileOf(47.3977, 8.5456);
  // The two tiles differ by one metre, so the result reveals which of them was used.
  terrain.writeTile(tile, 100.0F);
  terrain.writeTile({tile.x + 1, tile.y}, 101.0F);
  services_.terrainCacheService = terrain.load(47.39, 8.54, 47.40, 8.58);
  // Longitude is given in degrees and scaled to units of 1e-7 degree; the altitudes are in
  // millimetres, so 160000 is 160 m.
  auto at = [](double lon, std::int64_t altEl, std::int64_t altGnd) {
    return positionRecord()
        .set("lon", static_cast<std::int64_t>(lon * 1e7))
        .set("alt_el", altEl)
        .set("alt_gnd", altGnd);
  };
  constexpr std::int64_t kNa = 2147483647;
  constexpr double kOnHundred = 8.5456;
  constexpr double kOnHundredOne = 8.5456 + 0.022;
  FakeDroneLink& first = connect(kFirstDrone);
  const auto alts = record(vehicleAltProvider);
  first.send(vehiclePosition, at(kOnHundredOne, 160000, kNa));
  // Altitude minus terrain is 160 - 100 = 60 m here, but the rangefinder reads 12 m, so an offset
  // of 48 m is kept. The next message has no rangefinder value and gets 160 - 101 - 48 = 11 m.
  first.send(vehiclePosition, at(kOnHundred, 160000, 12000));
  first.send(vehiclePosition, at(kOnHundredOne, 160000, kNa));
  // This longitude lies outside the loaded terrain, so the plain 160 m is shown, without the
  // offset.
  first.send(vehiclePosition, at(9.5, 160000, kNa));
  // With the offset reset, the place and altitude of the first message again give 160 - 101 = 59
  // m, not 11.
  connect(kSecondDrone).send(vehiclePosition, at(kOnHundredOne, 160000, kNa));
  using Shown = std::pair<std::optional<double>, AltSource>;
  std::vector<Shown> shown;
  for (const Alt& alt : *alts) {
    shown.emplace_back(alt.value, alt.source);
  }
  // The drone change itself recomputes from the old message with the offset back at 0.
  const std::vector<Shown> expected = {{59.0, AltSource::terrainProvider},
                                       {12.0, AltSource::rangefinder},
                                       {11.0, AltSource::terrainProvider},
                                       {160.0, AltSource::ell},
                                       {160.0, AltSource::ell},
                                       {59.0, AltSource::terrainProvider}};
  EXPECT_EQ(shown, expected);
}

// The badges follow the status, the altitude and the armed state through the live link, and
// notify only when a level moves: positions that keep the altitude's level change nothing.
TEST_F(ProvidersTest, WarningLevelsNotifyOnlyWhenALevelMoves) {
  FakeDroneLink& drone = connect(kFirstDrone);
  const auto levels = record(warningLevelsProvider);
  const auto status = [](bool armed, std::int64_t mode, std::int64_t battery) {
    return statusRecord(armed).set("current_mode", mode).set("bat_level", battery);
  };
  const auto above = [](std::int64_t millimetres) {
    return positionRecord().set("alt_gnd", millimetres);
  };
  // Armed without a position means no altitude, which is why the first entry shows ALT at max.
  drone.send(vehicleStatus, status(true, 11, 90));
  // Heights in millimetres: 40 m clears ALT, 45 m and 50 m keep that level and add no entry, and
  // 20 m brings mid.
  for (const std::int64_t height : {40000, 45000, 50000, 20000}) {
    drone.send(vehiclePosition, above(height));
  }
  drone.send(vehicleStatus, status(true, 10, 40));
  // Disarming in mode 10 clears ALT and raises MAN to low in a single update. BAT stays at mid, as
  // 40 lies between the limits of 25 and 50.
  drone.send(vehicleStatus, status(false, 10, 40));
  using L = WarnLevel;
  std::vector<std::array<L, 3>> shown;
  for (const WarningLevels& next : *levels) {
    shown.push_back({next.bat, next.alt, next.man});
  }
  const std::vector<std::array<L, 3>> expected = {{L::none, L::max, L::none},
                                                  {L::none, L::none, L::none},
                                                  {L::none, L::mid, L::none},
                                                  {L::mid, L::mid, L::none},
                                                  {L::mid, L::none, L::low}};
  EXPECT_EQ(shown, expected);
}

TEST_F(ProvidersTest, StatusTextGrowsPerConnectionAndStartsEmpty) {
  FakeDroneLink& first = connect(kFirstDrone);
  // With a drone the text is an empty string, without one it is absent. This read also starts the
  // provider, so that the texts sent next are collected.
  EXPECT_EQ(container_.read(totalStatusTextProvider), std::optional<std::string>(""));
  first.send(statusText, simdrone::Record().set("text", std::string("GPS lost")));
  first.send(statusText, simdrone::Record().set("text", std::string("GPS back")));
  EXPECT_EQ(container_.read(totalStatusTextProvider),
            std::optional<std::string>("GPS lost\nGPS back\n"));
  connect(kSecondDrone);
  EXPECT_EQ(container_.read(totalStatusTextProvider), std::optional<std::string>(""));
  disconnect();
  EXPECT_FALSE(container_.read(totalStatusTextProvider));
}

TEST_F(ProvidersTest, AllDronesFollowTheStore) {
  auto cache = std::make_shared<DroneCache>();
  // The service and the test share one cache, so writing to the cache directly is enough to drive
  // the provider.
  services_.droneStorageService =
      std::make_unique<DroneStorageService>(cache, database_.database(), nullptr);
  auto nodes = [this] {
    std::vector<std::int64_t> listed;
    for (const RegisteredDrone& drone : container_.read(allDronesProvider)) {
      listed.push_back(drone.node.manetAddress);
    }
    return listed;
  };
  EXPECT_TRUE(nodes().empty());
  RegisteredDrone drone;
  drone.node = common::NodeAddress(kSecondDrone);
  // The higher address goes in first and the expected list keeps it first, so the order follows
  // insertion rather than address.
  cache->put(drone.node, drone);
  drone.node = common::NodeAddress(kFirstDrone);
  cache->put(drone.node, drone);
  EXPECT_EQ(nodes(), (std::vector<std::int64_t>{kSecondDrone, kFirstDrone}));
  cache->remove(common::NodeAddress(kSecondDrone));
  EXPECT_EQ(nodes(), (std::vector<std::int64_t>{kFirstDrone}));
  cache->clear();
  EXPECT_TRUE(nodes().empty());
}

TEST_F(ProvidersTest, QualityKeepsItsSnapshotsAcrossADroneChange) {
  FakeDroneLink& first = connect(kFirstDrone);
  const auto peers = recordTimed(peerStatsProvider);
  const auto qualities = record(telemetryQualityProvider);
  auto stats = [](std::int64_t received, std::int64_t skipped, std::int64_t lost) {
    return simdrone::Record()
        .set("packets_received", received)
        .set("packets_skipped", skipped)
        .set("packets_lost", lost);
  };
  scheduler_.advance(1s);
  ASSERT_EQ(peers->size(), 1U);
  EXPECT_EQ(peers->front().at, 1s);
  // Four counted packets would be too few for a quality, so six messages are sent before the next
  // tick.
  for (int i = 0; i < 6; ++i) {
    first.send(vehiclePosition, positionRecord());
  }
  first.send(telemetryStats, stats(100, 0, 0));
  // Against the record before it the deltas are 20 received, 2 skipped and 5 lost: 100 * 20 / (20
  // + 5 - 2) = 86.96.
  first.send(telemetryStats, stats(120, 2, 5));
  scheduler_.advance(1s);
  ASSERT_FALSE(qualities->empty());
  EXPECT_DOUBLE_EQ(*qualities->back().linkQuality, 100.0);
  EXPECT_NEAR(*qualities->back().telemetryQuality, 86.96, 0.01);
  FakeDroneLink& second = connect(kSecondDrone);
  scheduler_.advance(1s);
  // The new link's counters start at 0: compared with the old link's last snapshot.
  EXPECT_DOUBLE_EQ(*qualities->back().linkQuality, 0.0);
  EXPECT_NEAR(*qualities->back().telemetryQuality, 86.96, 0.01);
  // Compared with the old drone's last record, 10 were received and none skipped or lost, which
  // gives 100. Compared with zeros it would be 100 * 130 / 133, about 97.7, so the check proves
  // that the snapshot was kept.
  second.send(telemetryStats, stats(130, 2, 5));
  EXPECT_DOUBLE_EQ(*qualities->back().telemetryQuality, 100.0);
}

}  // namespace
}  // namespace lumvane::testing_support
