/*
 * Gives the map tests a provider container whose vehicle, go-to and sector state they set by hand.
 * A test changes an observable or calls a setter, the overriding providers pass the value on, and
 * settle() runs the queued work before the result is read. The setters settle by themselves; after
 * a direct set on an observable the test has to do it. Operator notices gather in one list, and
 * the label threshold cases are kept here as well.
 */
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/observable.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane::mapview::testing_support {

// The sector list without a store: empty at first, then whatever a test sets.
class FixedSectorsNotifier : public TerrainSectorsNotifier {
 public:
  common::Task<common::Result<Sectors>> build() override { co_return Sectors(); }
};

// The edges go in as south, west, north, east, the order setBounds is also called with in the
// tests.
[[nodiscard]] inline hovrin::TerrainSector sector(std::string id, double south, double west,
                                                  double north, double east,
                                                  bool downloading = false) {
  hovrin::TerrainSector made;
  made.id = std::move(id);
  made.southLat = south;
  made.westLon = west;
  made.northLat = north;
  made.eastLon = east;
  made.isDownloading = downloading;
  return made;
}

// Degrees of latitude per metre on the station's sphere.
inline constexpr double kDegreesPerMetre = 1.0 / 111319.49;

// The go-to and home distances at and just past their label thresholds (a target 35.4 m above
// sea level, without terrain in memory), with the labels the map then shows.
struct LabelCase {
  double gotoMetres;
  double homeMetres;
  std::vector<QString> labels;
};
// At exactly 5 m and 1000 m nothing is shown, not even the target's altitude. One metre further
// all three labels appear, in drawing order: altitude, go-to distance, home distance.
inline const std::vector<LabelCase> kLabelCases{
    {5, 1000, {}},
    {6, 1001, {"35 m AMSL", "6 m", "1.00 km"}},
};

// A state container whose vehicle, go-to and terrain providers come from values the test sets,
// on virtual time, with the operator notices collected.
class MapProviders {
 public:
  // The overrides are made in the body because the providers they name are declared after c and
  // exist only by then.
  MapProviders() {
    provideStationServices(c, services);
    c.overrideWith(vehiclePositionDataProvider, position_);
    c.overrideWith(droneOnlineProvider, online_);
    c.overrideWith(homePointProvider, home_);
    c.overrideWith(gotoTargetProvider, target_);
    c.overrideWith(vehicleArmedStatusProvider, armed_);
    c.overrideWith(vehicleOnGroundStatusProvider, onGround_);
    c.overrideWith(terrainSectorsProvider, sectors_);
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices.push_back(report.message); });
  }
  // The provider callbacks and the notice listener capture this, so a copied or moved object would
  // leave them pointing at the old one.
  MapProviders(const MapProviders&) = delete;
  MapProviders& operator=(const MapProviders&) = delete;
  // Members are destroyed in reverse order, so the providers go before c. Disposing here ends the
  // container's work while they still exist.
  ~MapProviders() { c.dispose(); }

  void settle() { scheduler.runUntilIdle(); }
  void setOnline(bool online) {
    // The online provider hands over its emitter when it runs, so it is read first. With no
    // emitter the value would be dropped.
    c.read(droneOnlineProvider);
    if (emitter_) {
      emitter_->add(online);
    }
    settle();
  }
  void setPosition(double latitude, double longitude, double heading = 0.0) {
    VehiclePositionData data;
    data.latDeg = latitude;
    data.lonDeg = longitude;
    data.headingDeg = heading;
    positionValue.set(data);
    settle();
  }
  void setSectors(std::vector<hovrin::TerrainSector> sectors) {
    // Reading starts build(), and settling lets its empty list land before the test's sectors
    // replace it.
    c.read(terrainSectorsProvider);
    settle();
    c.notifier(terrainSectorsProvider).setData(std::move(sectors));
    settle();
  }

  common::FakeScheduler scheduler;
  StationServices services;
  common::ProviderContainer c;
  // These start as a vehicle that has reported nothing: no position, home or target, not armed and
  // not on the ground.
  common::Observable<std::optional<VehiclePositionData>> positionValue{std::nullopt};
  common::Observable<std::optional<LatLng>> homeValue{std::nullopt};
  common::Observable<std::optional<GotoTargetRecord>> targetValue{std::nullopt};
  common::Observable<bool> armedValue{false};
  common::Observable<bool> onGroundValue{false};
  std::vector<std::string> notices;

 private:
  // Empty until the online provider runs. Before the first setOnline the stream has no value at
  // all, which is a different state from false.
  std::optional<common::StreamEmitter<bool>> emitter_;
  const common::Provider<std::optional<VehiclePositionData>> position_{
      [this](common::Ref& ref) { return ref.watch(positionValue); }};
  const common::StreamProvider<bool> online_{
      [this](common::Ref&, common::StreamEmitter<bool> emitter) { emitter_ = emitter; }};
  const common::Provider<std::optional<LatLng>> home_{
      [this](common::Ref& ref) { return ref.watch(homeValue); }};
  const common::Provider<std::optional<GotoTargetRecord>> target_{
      [this](common::Ref& ref) { return ref.watch(targetValue); }};
  const common::Provider<bool> armed_{[this](common::Ref& ref) { return ref.watch(armedValue); }};
  const common::Provider<bool> onGround_{
      [this](common::Ref& ref) { return ref.watch(onGroundValue); }};
  const common::NotifierProvider<TerrainSectorsNotifier> sectors_{
      [] { return std::make_unique<FixedSectorsNotifier>(); }};
  // Last member, so it is destroyed first, before the notices list its listener writes to.
  common::Subscription notices_;
};

}  // namespace lumvane::mapview::testing_support
