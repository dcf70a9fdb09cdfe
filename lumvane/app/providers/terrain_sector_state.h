#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "common/time/iso_time.h"
#include "hovrin/terrain_sector.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/storage/entities/goto_target_record.h"
#include "lumvane/terrain/terrain_types.h"

namespace lumvane {

// The prepared areas and their downloads. The list is loaded from the store at first use; a
// sector being downloaded is only in memory until it completes, and only complete sectors are
// stored. Downloads and deletions belong to the notifier, not to their callers, so closing the
// panel does not stop them half-way.
class TerrainSectorsNotifier : public common::AsyncNotifier<std::vector<hovrin::TerrainSector>> {
 public:
  using Sectors = std::vector<hovrin::TerrainSector>;
  using WallClock = std::function<common::WallTime()>;

  // `clock` names new sectors and dates them.
  explicit TerrainSectorsNotifier(WallClock clock = common::wallNow);

  // The stored sectors, oldest first; then loads their elevation tiles from disk in the
  // background. A failed load is reported and gives the empty list, as does a missing store.
  common::Task<common::Result<Sectors>> build() override;

  // Downloads the elevation and map tiles of the area between two corners, grown to whole
  // elevation tiles, as a new sector; finishes when the download has ended.
  common::Task<void> downloadSector(double latitude1, double longitude1, double latitude2,
                                    double longitude2);
  // Stops the running download of a sector; nothing when none runs.
  void cancelDownload(const std::string& id);
  // Removes a sector, its row and the tiles no other sector of its zoom covers. A sector still
  // downloading is cancelled first.
  common::Task<void> deleteSector(std::string id);

 private:
  common::Task<void> download(double latitude1, double longitude1, double latitude2,
                              double longitude2);
  // The fetches and the outcome of one download. An exception escaping them becomes the error.
  common::Task<common::QxErrorPtr> fetchAndSettle(hovrin::TerrainSector sector,
                                                  CancellationTokenPtr token);
  common::Task<void> remove(std::string id);
  common::Task<void> removeSectorAndDeleteCachedTiles(hovrin::TerrainSector sector);
  common::Task<void> deleteCachedTilesForSector(hovrin::TerrainSector sector, Sectors remaining);

  [[nodiscard]] Sectors currentSectors() const;
  void updateDownloadProgress(const std::string& id, std::int64_t mapDone,
                              std::int64_t terrainDone);
  // The clock's milliseconds as text, raised by one until no sector or download uses it.
  [[nodiscard]] std::string unusedId() const;
  void forgetToken(const std::string& id, const CancellationTokenPtr& token);

  WallClock clock_;
  // The station's services, taken by the build.
  StationServices* services_ = nullptr;
  std::unordered_map<std::string, CancellationTokenPtr> cancellationTokens_;
  common::Completer<void> loaded_;
  common::TaskScope scope_;  // last: its downloads, deletions and warm-up use the members above
};

extern const common::NotifierProvider<TerrainSectorsNotifier> terrainSectorsProvider;

// The rectangle being selected on the map: none, one or both corners.
struct TerrainSelection {
  std::optional<LatLng> firstCorner;
  std::optional<LatLng> secondCorner;

  // South, west, north and east of the two corners; none until both are set. A corner value
  // that is not a number makes the edges taken from it not a number.
  [[nodiscard]] std::optional<TerrainBounds> bounds() const;

  friend bool operator==(const TerrainSelection&, const TerrainSelection&) = default;
};

// None while no area is being selected.
class TerrainSelectionNotifier : public common::Notifier<std::optional<TerrainSelection>> {
 public:
  std::optional<TerrainSelection> build() override { return std::nullopt; }

  // Selecting, no corner yet.
  void startSelection();
  void setFirstCorner(LatLng point);
  void setSecondCorner(LatLng point);
  // Both corners at once, as a dragged corner moves.
  void setBounds(double latitude1, double longitude1, double latitude2, double longitude2);
  void clear();
};

class TerrainPanelNotifier : public common::Notifier<bool> {
 public:
  bool build() override { return false; }

  void toggle();
  // Also forgets the selected sector and the selection.
  void close();
};

class TerrainSelectedSectorNotifier : public common::Notifier<std::optional<std::string>> {
 public:
  std::optional<std::string> build() override { return std::nullopt; }

  void select(std::string id);
  void clear();
};

// The sector the map should fly to; the map consumes it once it has moved.
class TerrainFocusSectorNotifier : public common::Notifier<std::optional<hovrin::TerrainSector>> {
 public:
  std::optional<hovrin::TerrainSector> build() override { return std::nullopt; }

  void focus(hovrin::TerrainSector sector);
  void consume();
};

extern const common::NotifierProvider<TerrainSelectionNotifier> terrainSelectionProvider;
extern const common::NotifierProvider<TerrainPanelNotifier> terrainPanelOpenProvider;
extern const common::NotifierProvider<TerrainSelectedSectorNotifier>
    terrainSelectedSectorIdProvider;
extern const common::NotifierProvider<TerrainFocusSectorNotifier> terrainFocusSectorProvider;

}  // namespace lumvane
