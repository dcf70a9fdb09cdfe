/*
 * Derives the vehicle state shown to the pilot from the message streams, the active drone's
 * manager and the station services. Most providers are pure functions of what they watch and fall
 * back to an empty, loading or default value when a source is absent. The stream providers add
 * timers or listeners and hand them to keepUntilRebuild. Altitude is the exception that remembers
 * something: its terrain offset lives in a separate cell, so it survives recomputation and is
 * reset when the connection changes.
 */
#include "lumvane/app/providers/vehicle_state_providers.h"

#include <chrono>
#include <memory>
#include <utility>

#include "common/time/monotonic_clock.h"
#include "lumvane/app/providers/provider_support.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane {

namespace {

using namespace std::chrono_literals;
using detail::keepUntilRebuild;
using detail::watchHolder;

// The check runs once a second, so offline shows between 2 s and about 3 s after the last message:
// one that came 0.7 s before a check passes at 0.7 and 1.7 s and fails at 2.7 s.
constexpr common::Duration kOfflineAfter = 2s;

// dataOnly drops the old status while the stream loads or has failed, so the fallback applies
// then, unlike the position, whose last message is kept.
bool statusFlag(common::Ref& ref, std::int64_t bit, bool fallback) {
  const auto status = ref.watch(vehicleStatusProvider).dataOnly();
  return status ? status->flags.has(bit) : fallback;
}

// The offset of the altitude rule, kept for one connection.
struct TerrainAltOffset {
  // Weak, so the remembered offset does not keep a finished connection's manager alive.
  std::weak_ptr<DroneManager> connection;
  double value = 0.0;
};

// One cell per container, read (never watched) by the altitude rule.
const common::Provider<std::shared_ptr<TerrainAltOffset>> terrainAltOffsetProvider(
    [](common::Ref&) { return std::make_shared<TerrainAltOffset>(); });

// Compares ownership, not addresses, so it still works after the kept manager has expired, and a
// new manager placed at the same address counts as different. Two empty pointers match, so having
// no drone from the start causes no reset.
bool sameConnection(const std::weak_ptr<DroneManager>& kept,
                    const std::shared_ptr<DroneManager>& current) {
  return !kept.owner_before(current) && !current.owner_before(kept);
}

}  // namespace

const common::Provider<bool> vehicleArmedStatusProvider([](common::Ref& ref) {
  return statusFlag(ref, korvesta::VehicleStatusFlags::kArmed, false);
});

const common::Provider<bool> vehicleOnGroundStatusProvider([](common::Ref& ref) {
  return statusFlag(ref, korvesta::VehicleStatusFlags::kOnGround, true);
});

const common::StreamProvider<bool> droneOnlineProvider([](common::Ref& ref,
                                                          common::StreamEmitter<bool> emitter) {
  // Shared by the listener and the timer below. Both fields start empty: the timer stays silent
  // until a message has been seen, and the first true differs from `last` and is published.
  struct Online {
    std::optional<common::WallTime> lastSeen;
    std::optional<bool> last;
  };
  auto online = std::make_shared<Online>();
  auto publish = [online, emitter](bool value) {
    if (online->last != value) {
      online->last = value;
      emitter.add(value);
    }
  };
  ref.listen(vehiclePositionProvider,
             [online, publish](const common::AsyncValue<korvesta::VehiclePosition>&,
                               const common::AsyncValue<korvesta::VehiclePosition>& next) {
               if (next.valueOrNull()) {
                 online->lastSeen = common::MonotonicClock::now();
                 publish(true);
               }
             });
  keepUntilRebuild(ref, common::Scheduler::current().every(1s, [online, publish] {
    if (online->lastSeen && common::MonotonicClock::now() - *online->lastSeen >= kOfflineAfter) {
      publish(false);
    }
  }));
});

const common::StreamProvider<pylox::PeerStats> peerStatsProvider(
    [](common::Ref& ref, common::StreamEmitter<pylox::PeerStats> emitter) {
      // Watching rebuilds the provider for a new drone. The timer holds only a weak pointer,
      // locked at each tick, so polling does not prolong the manager's life.
      const std::weak_ptr<DroneManager> manager = ref.watch(activeDroneManagerProvider);
      if (manager.expired()) {
        return;
      }
      keepUntilRebuild(ref, common::Scheduler::current().every(1s, [manager, emitter] {
        if (const auto connected = manager.lock()) {
          emitter.add(connected->controller().peerStats());
        }
      }));
    });

const common::StreamProvider<pylox::UdpTrafficStats> udpTrafficStatsProvider(
    [](common::Ref& ref) -> common::Stream<pylox::UdpTrafficStats> {
      const auto manager = ref.watch(activeDroneManagerProvider);
      if (!manager) {
        return {};
      }
      return manager->controller().udpTrafficStats();
    });

const common::StreamProvider<std::vector<video_gate::VideoStreamStats>> videoGateStatsProvider(
    [](common::Ref& ref, common::StreamEmitter<std::vector<video_gate::VideoStreamStats>> emitter) {
      // The gate is looked for at every tick: it is made after the services are given.
      StationServices* const services = ref.watch(stationServicesProvider);
      keepUntilRebuild(ref, common::Scheduler::current().every(500ms, [emitter, services] {
        if (auto* const gate = stationService(services, &StationServices::videoGateService)) {
          emitter.add(gate->getStreamsStats());
        }
      }));
    });

const common::Provider<DevicesDescriptionValue> _vehicleDevicesDescriptionNotifierProvider(
    [](common::Ref& ref) {
      StationServices* const services = ref.watch(stationServicesProvider);
      return services != nullptr ? ref.watch(services->devicesDescription)
                                 : DevicesDescriptionValue::loading();
    });

const common::Provider<DevicesDescriptionValue> vehicleDevicesDescriptionProvider(
    [](common::Ref& ref) {
      // Checked first, so the holder is watched only while a drone is connected and a description
      // left in it is not shown without one.
      if (!ref.watch(activeDroneManagerProvider)) {
        return DevicesDescriptionValue::loading();
      }
      return ref.watch(_vehicleDevicesDescriptionNotifierProvider);
    });

const common::Provider<std::optional<std::string>> totalStatusTextProvider(
    [](common::Ref& ref) -> std::optional<std::string> {
      const auto manager = ref.watch(activeDroneManagerProvider);
      if (!manager) {
        return std::nullopt;
      }
      return watchHolder(ref, manager->controller().totalStatusText());
    });

const common::Provider<std::vector<RegisteredDrone>> allDronesProvider([](common::Ref& ref) {
  DroneStorageService* const store = stationService(ref, &StationServices::droneStorageService);
  if (store == nullptr) {
    return std::vector<RegisteredDrone>();
  }
  // The listener captures this build's ref by reference, so it has to be removed on disposal. The
  // weak pointer lets that removal be skipped when the cache is already gone. Each invalidation
  // reruns the body, which registers a new listener and reads the list again.
  const std::weak_ptr<DroneCache> cache = store->cache();
  const auto id = store->cache()->addListener([&ref] { ref.invalidateSelf(); });
  ref.onDispose([cache, id] {
    if (const auto alive = cache.lock()) {
      alive->removeListener(id);
    }
  });
  return store->getAllDrones();
});

const common::Provider<bool> registrationActiveNotifier([](common::Ref& ref) {
  Registrator* const registrator = stationService(ref, &StationServices::registrator);
  // Without a registrator the result is false and nothing is watched but the service lookup.
  return registrator != nullptr && watchHolder(ref, registrator->registrationActive());
});

const common::Provider<std::optional<LatLng>> homePointProvider([](common::Ref& ref)
                                                                    -> std::optional<LatLng> {
  if (!ref.watch(vehicleArmedStatusProvider)) {
    return std::nullopt;
  }
  // Selecting only the home pair avoids a recomputation for each position message that leaves it
  // unchanged.
  const auto [lat, lon] =
      ref.select(vehiclePositionDataProvider, [](const std::optional<VehiclePositionData>& data) {
        return data ? std::pair(data->homeLatDeg, data->homeLonDeg)
                    : std::pair<std::optional<double>, std::optional<double>>();
      });
  if (!lat || !lon) {
    return std::nullopt;
  }
  return LatLng{*lat, *lon};
});

const common::StreamProvider<std::optional<common::WallTime>> activeFlightStartedAtProvider(
    [](common::Ref& ref, common::StreamEmitter<std::optional<common::WallTime>> emitter) {
      const auto manager = ref.watch(activeDroneManagerProvider);
      if (!manager) {
        emitter.add(std::nullopt);
        return;
      }
      auto startOf = [](const std::optional<Flight>& flight) {
        return flight ? flight->startedAt : std::nullopt;
      };
      const auto& flight = manager->flightController().activeFlight();
      // Sent before listening, so a flight already under way when this is built is reported
      // without waiting for its next change.
      emitter.add(startOf(flight.value()));
      keepUntilRebuild(ref, flight.listen([emitter, startOf](const std::optional<Flight>& next) {
        emitter.add(startOf(next));
      }));
    });

const common::StreamProvider<std::optional<common::Duration>> activeFlightElapsedProvider(
    [](common::Ref& ref, common::StreamEmitter<std::optional<common::Duration>> emitter) {
      const bool armed = ref.watch(vehicleArmedStatusProvider);
      // The stream's value is itself optional, so valueOrNull yields a nested optional; value_or
      // flattens "no value yet" and "no start time" into one empty result. Selecting it keeps the
      // timer running until the start time really changes.
      const auto startedAt =
          ref.select(activeFlightStartedAtProvider,
                     [](const common::AsyncValue<std::optional<common::WallTime>>& value) {
                       return value.valueOrNull().value_or(std::nullopt);
                     });
      if (!armed || !startedAt) {
        emitter.add(std::nullopt);
        return;
      }
      // A start 0.5 s ahead of the clock gives 0, not -0.5 s. The start is copied into the
      // closure, so a different one needs a rebuild.
      auto tick = [emitter, start = *startedAt] {
        emitter.add(std::max(common::Duration(0), common::MonotonicClock::now() - start));
      };
      tick();
      keepUntilRebuild(ref, common::Scheduler::current().every(1s, tick));
    });

const common::Provider<std::optional<double>> terrainElevationAtDroneProvider(
    [](common::Ref& ref) -> std::optional<double> {
      const auto data = ref.watch(vehiclePositionDataProvider);
      const TerrainCacheService* const terrain =
          stationService(ref, &StationServices::terrainCacheService);
      // A missing position, coordinate or terrain service gives no elevation, which makes
      // vehicleAltProvider fall back to its untouched ellipsoid altitude.
      if (!data || !data->latDeg || !data->lonDeg || terrain == nullptr) {
        return std::nullopt;
      }
      return terrain->getCachedElevation(*data->latDeg, *data->lonDeg, 14);
    });

const common::Provider<Alt> vehicleAltProvider([](common::Ref& ref) {
  const auto connection = ref.watch(activeDroneManagerProvider);
  const auto data = ref.watch(vehiclePositionDataProvider);
  const auto terrain = ref.watch(terrainElevationAtDroneProvider);
  TerrainAltOffset& offset = *ref.read(terrainAltOffsetProvider);
  // Runs before any return, so a new connection drops the old offset even if it has no position
  // data yet.
  if (!sameConnection(offset.connection, connection)) {
    offset = TerrainAltOffset{connection, 0.0};
  }
  if (!data) {
    return kNoAltitude;
  }
  // Tests presence, not value, so a height of 0 m still counts as a rangefinder reading. The
  // offset is refreshed only when all three figures are known; otherwise the earlier one stays.
  // With A = 160, T = 100 and h = 50 it becomes 10.
  if (data->altGndM) {
    if (data->altMslM && terrain) {
      offset.value = *data->altMslM - *terrain - *data->altGndM;
    }
    return Alt{data->altGndM, AltSource::rangefinder};
  }
  if (!data->altMslM) {
    return kNoAltitude;
  }
  // Without terrain the offset cannot be used, so the ellipsoid altitude is shown as it is and
  // marked `ell`.
  if (!terrain) {
    return Alt{data->altMslM, AltSource::ell};
  }
  // Continues from the last rangefinder height without a jump: with the offset of 10 above, A =
  // 170 over the same terrain gives 170 - 100 - 10 = 60 m, a climb of 10 m from 50.
  return Alt{*data->altMslM - *terrain - offset.value, AltSource::terrainProvider};
});

}  // namespace lumvane
