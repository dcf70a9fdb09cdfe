/*
 * Keeps the list of offline terrain sectors, downloads and deletes their tiles, and holds the
 * state of the terrain panel. A download waits for the stored list, checks the size, lists the
 * sector and then fetches elevation tiles before map tiles; it is stored only once both are
 * complete. The notifier's list is the shared truth: coroutines read it afresh after waiting,
 * since a deletion may have changed it meanwhile. Cancellation tokens, kept by sector id, let a
 * deletion or a cancel reach a running download. The small notifiers at the end hold the
 * selection, the panel and the focus.
 */
#include "lumvane/app/providers/terrain_sector_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "common/errors/error_types.h"
#include "common/lifetime/scope_exit.h"
#include "common/logger/logger.h"
#include "lumvane/app/providers/scoped_work.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_size_estimate.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane {

namespace {

constexpr std::int64_t kSectorZoom = 14;
// Map tiles reach three zooms beyond the elevation tiles of a sector.
constexpr std::int64_t kMapZoomsAboveSector = 3;
// 14 + 3 = 17. Counting and fetching must both use this zoom, or the map total would not match
// what is fetched.
constexpr std::int64_t kMapMaxZoom = kSectorZoom + kMapZoomsAboveSector;
constexpr const char* kDownloadFailed = "Failed to download terrain sector";

void reportFailure(std::string message, common::QxErrorPtr cause) {
  reportUserError(common::UserError::create(std::move(message), std::move(cause)));
}

std::int64_t epochMilliseconds(common::WallTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

// std::min and std::fmin lose a NaN (or keep it only in one argument order); an edge taken from
// a corner that is not a number must stay not a number.
double nanMin(double a, double b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}
double nanMax(double a, double b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}

TerrainBounds boundsOf(const hovrin::TerrainSector& sector) {
  return TerrainBounds{sector.southLat, sector.westLon, sector.northLat, sector.eastLon};
}

// The predicate refers to the caller's id without copying it, so it must not outlive that string.
auto hasId(const std::string& id) {
  return [&id](const hovrin::TerrainSector& sector) { return sector.id == id; };
}

// What the progress callbacks of one download share with it.
struct DownloadCounters {
  // Each callback reports one kind of tile, but a progress update writes both counts, so the other
  // kind's last count is kept here.
  std::int64_t terrainDone = 0;
  std::int64_t mapDone = 0;
};

using Sectors = std::vector<hovrin::TerrainSector>;

// The elevation and map tiles of an area, as a sector downloads them.
struct TileCounts {
  std::int64_t terrain = 0;
  std::int64_t map = 0;

  [[nodiscard]] std::int64_t estimateKb() const { return terrainSizeEstimateKb(terrain, map); }
};

TileCounts countTiles(const StationServices& services, const TerrainBounds& area) {
  TileCounts counts;
  counts.terrain = services.terrainCacheService->countTilesInBounds(area.south, area.west,
                                                                    area.north, area.east);
  counts.map = services.mapTileCacheService->countTilesInBounds(area.south, area.west, area.north,
                                                                area.east, kMapMaxZoom);
  return counts;
}

// The limit is written out in the text, not taken from kTerrainSectorLimitKb, so a change of that
// constant must be repeated here.
std::string areaTooLarge(std::int64_t estimateKb) {
  return "The area is too large (" + terrainSizeText(estimateKb) + ", at most 5 GB)";
}

// Loads each sector's elevation tiles from disk, one sector after another. An area beyond the
// size limit (a damaged row) is skipped: its tiles would fill the memory.
common::Task<common::QxErrorPtr> warmUpEach(StationServices* services, Sectors sectors) {
  // The list is a by-value parameter and so lives in the coroutine's frame; a reference to the
  // caller's list could dangle across the waits below.
  for (const hovrin::TerrainSector& sector : sectors) {
    const std::int64_t estimateKb = countTiles(*services, boundsOf(sector)).estimateKb();
    if (!isWithinTerrainSectorLimit(estimateKb)) {
      common::logError(common::lcMap(), "Terrain sector " + sector.id + " is not loaded. " +
                                            areaTooLarge(estimateKb));
      continue;
    }
    co_await services->terrainCacheService->warmupBounds(
        sector.zoom, sector.southLat, sector.westLon, sector.northLat, sector.eastLon);
  }
  co_return nullptr;
}

// Nobody waits for the warm-up, so it logs what went wrong itself.
common::Task<void> warmUp(StationServices* services, Sectors sectors) {
  const common::QxErrorPtr failure = co_await warmUpEach(services, std::move(sectors));
  if (failure) {
    common::logQxError(common::lcMap(), failure);
  }
}

}  // namespace

TerrainSectorsNotifier::TerrainSectorsNotifier(WallClock clock) : clock_(std::move(clock)) {}

common::Task<common::Result<TerrainSectorsNotifier::Sectors>> TerrainSectorsNotifier::build() {
  // Downloads asked for meanwhile wait for this, so the loaded list cannot replace their sector.
  const common::ScopeExit markLoaded([this] { loaded_.complete(); });
  // Read, not watched: a later change of the services does not rebuild the list. The pointer is
  // kept for the downloads and deletions that follow.
  services_ = ref().read(stationServicesProvider);
  // The store exists only once the services are up; until then there is nothing to list.
  TerrainSectorDbService* const store =
      stationService(services_, &StationServices::terrainSectorDbService);
  if (store == nullptr) {
    co_return Sectors();
  }
  auto [sectors, error] = co_await store->loadAll();
  // A failed load is reported and leaves an empty list, not an error state, so sectors can still
  // be added.
  if (error) {
    reportFailure("Failed to load terrain sectors", error);
    co_return Sectors();
  }
  Sectors loaded = std::move(sectors).value_or(Sectors());
  if (!loaded.empty()) {
    // Spawned with its own copy of the list, so the sectors are shown without waiting for their
    // tiles to be read.
    scope_.spawn(warmUp(services_, loaded));
  }
  co_return loaded;
}

common::Task<void> TerrainSectorsNotifier::downloadSector(double latitude1, double longitude1,
                                                          double latitude2, double longitude2) {
  return runInScope(scope_, download(latitude1, longitude1, latitude2, longitude2));
}

common::Task<void> TerrainSectorsNotifier::download(double latitude1, double longitude1,
                                                    double latitude2, double longitude2) {
  if (!loaded_.isCompleted()) {
    co_await loaded_;
  }
  StationServices& services = *services_;
  const TerrainBounds extent =
      services.terrainCacheService->tileAlignedExtent(latitude1, longitude1, latitude2, longitude2);
  const TileCounts totals = countTiles(services, extent);
  const std::int64_t estimateKb = totals.estimateKb();
  // Checked before anything is listed or fetched, so a refused area leaves nothing to clean up.
  if (!isWithinTerrainSectorLimit(estimateKb)) {
    reportFailure(
        kDownloadFailed,
        common::UserError::create(
            areaTooLarge(estimateKb),
            common::InternalError::create(std::to_string(totals.terrain) + " terrain tiles and " +
                                          std::to_string(totals.map) + " map tiles make " +
                                          std::to_string(estimateKb) + " KB, above the limit of " +
                                          std::to_string(kTerrainSectorLimitKb) + " KB")));
    co_return;
  }

  hovrin::TerrainSector sector;
  // Nothing waits between choosing the id and registering its token below, so another download
  // cannot pick the same id in between.
  sector.id = unusedId();
  sector.southLat = extent.south;
  sector.northLat = extent.north;
  sector.westLon = extent.west;
  sector.eastLon = extent.east;
  sector.zoom = kSectorZoom;
  sector.totalTiles = totals.terrain;
  sector.mapTotalTiles = totals.map;
  // This unfinished record goes into the in-memory list only. fetchAndSettle stores the sector
  // after its last tile, so a download cut short by closing the program leaves no half-filled row.
  sector.isDownloading = true;
  sector.createdAt = clock_();
  Sectors sectors = currentSectors();
  sectors.push_back(sector);
  setData(std::move(sectors));

  const auto token = std::make_shared<DownloadCancellationToken>();
  // Registered before the first fetch, so cancelDownload can find the download from its start.
  cancellationTokens_[sector.id] = token;
  const common::QxErrorPtr escaped = co_await fetchAndSettle(sector, token);
  // Success, cancellation and missing tiles come back as null, already settled by fetchAndSettle.
  // Another error still needs its token dropped, its sector unlisted and its tiles deleted.
  if (escaped) {
    forgetToken(sector.id, token);
    co_await removeSectorAndDeleteCachedTiles(sector);
    reportFailure(kDownloadFailed, escaped);
  }
}

common::Task<common::QxErrorPtr> TerrainSectorsNotifier::fetchAndSettle(
    hovrin::TerrainSector sector, CancellationTokenPtr token) {
  StationServices& services = *services_;
  const auto counters = std::make_shared<DownloadCounters>();
  const std::string id = sector.id;

  PrefetchProgress onTerrain = [this, id, token, counters](std::int64_t done, std::int64_t) {
    // Progress may still arrive after a cancel; it must not touch the list then.
    if (!token->isCancelled()) {
      counters->terrainDone = done;
      updateDownloadProgress(id, counters->mapDone, counters->terrainDone);
    }
  };
  const TerrainPrefetchResult terrain = co_await services.terrainCacheService->prefetchBounds(
      sector.southLat, sector.westLon, sector.northLat, sector.eastLon, token,
      std::move(onTerrain));

  std::optional<MapTilePrefetchResult> map;
  // Map tiles are fetched only when every elevation tile is there. An empty `map` afterwards means
  // that this stage was not reached.
  if (!token->isCancelled() && !terrain.cancelled && terrain.fetched >= terrain.total) {
    PrefetchProgress onMap = [this, id, token, counters](std::int64_t done, std::int64_t) {
      if (!token->isCancelled()) {
        counters->mapDone = done;
        updateDownloadProgress(id, counters->mapDone, counters->terrainDone);
      }
    };
    const MapTilePrefetchResult fetched = co_await services.mapTileCacheService->prefetchBounds(
        sector.southLat, sector.westLon, sector.northLat, sector.eastLon, token, kMapMaxZoom,
        std::move(onMap));
    map = fetched;
  }

  // From here cancelDownload no longer finds this download, but the local token still tells
  // whether it was cancelled before.
  forgetToken(id, token);

  // Tested before the shortfall below, because a cancelled fetch usually lacks tiles too and would
  // otherwise be reported as a failure.
  if (token->isCancelled() || terrain.cancelled || (map && map->cancelled)) {
    co_await removeSectorAndDeleteCachedTiles(sector);
    co_return nullptr;
  }
  // With 40 of 50 elevation tiles the map stage is skipped, so the message says 40/50 terrain
  // tiles and 0 map tiles. The partial sector is removed first, then the failure is reported.
  if (terrain.fetched < terrain.total || !map || map->fetched < map->total) {
    const std::int64_t mapFetched = map ? map->fetched : 0;
    co_await removeSectorAndDeleteCachedTiles(sector);
    reportFailure(kDownloadFailed, common::InternalError::create(
                                       "Downloaded " + std::to_string(terrain.fetched) + "/" +
                                       std::to_string(sector.totalTiles) + " terrain tiles and " +
                                       std::to_string(mapFetched) + "/" +
                                       std::to_string(sector.mapTotalTiles) + " map tiles."));
    co_return nullptr;
  }

  // The list is read again because other sectors may have come or gone during the fetches; writing
  // back an earlier copy would undo that.
  Sectors sectors = currentSectors();
  const auto listed = std::find_if(sectors.begin(), sectors.end(), hasId(id));
  // A sector no longer listed was removed meanwhile. Storing it now would bring it back at the
  // next load.
  if (listed == sectors.end()) {
    co_return nullptr;
  }
  const hovrin::TerrainSector complete =
      sector.copyWith(sector.totalTiles, sector.mapTotalTiles, false);
  *listed = complete;
  setData(std::move(sectors));
  // A failed save is reported, but the sector stays listed and its tiles stay cached for this run.
  const common::QxErrorPtr stored = co_await services.terrainSectorDbService->upsert(complete);
  if (stored) {
    reportFailure("Failed to save terrain sector", stored);
  }
  co_return nullptr;
}

// Only signals the token; the download itself unlists the sector and deletes its tiles when it
// next checks. An id without a running download is ignored.
void TerrainSectorsNotifier::cancelDownload(const std::string& id) {
  if (const auto running = cancellationTokens_.find(id); running != cancellationTokens_.end()) {
    running->second->cancel();
  }
}

common::Task<void> TerrainSectorsNotifier::deleteSector(std::string id) {
  return runInScope(scope_, remove(std::move(id)));
}

common::Task<void> TerrainSectorsNotifier::remove(std::string id) {
  Sectors sectors = currentSectors();
  const auto found = std::find_if(sectors.begin(), sectors.end(), hasId(id));
  if (found == sectors.end()) {
    co_return;
  }
  // Copied because the erase below invalidates `found`, while the bounds are still needed to
  // delete the tiles.
  const hovrin::TerrainSector sector = *found;
  cancelDownload(id);
  std::erase_if(sectors, hasId(id));
  // The sector leaves the list before the first wait, so the screen follows at once and the
  // running download finds it gone. `sectors` is passed as a copy because it also names the areas
  // to keep below.
  setData(sectors);
  const common::QxErrorPtr removed = co_await services_->terrainSectorDbService->remove(id);
  if (removed) {
    reportFailure("Failed to delete terrain sector", removed);
  }
  // The tiles are deleted even when removing the stored row failed.
  co_await deleteCachedTilesForSector(sector, sectors);
}

// Does not touch the store, since the downloads that end here were not saved. An id already gone
// from the list is no error: the erase then removes nothing.
common::Task<void> TerrainSectorsNotifier::removeSectorAndDeleteCachedTiles(
    hovrin::TerrainSector sector) {
  Sectors remaining = currentSectors();
  std::erase_if(remaining, hasId(sector.id));
  setData(remaining);
  co_await deleteCachedTilesForSector(sector, remaining);
}

common::Task<void> TerrainSectorsNotifier::deleteCachedTilesForSector(hovrin::TerrainSector sector,
                                                                      Sectors remaining) {
  std::vector<TerrainBounds> keep;
  for (const hovrin::TerrainSector& other : remaining) {
    // Neighbouring sectors can share tiles, so the remaining ones of the same zoom are passed as
    // areas to keep, including those still downloading.
    if (other.zoom == sector.zoom) {
      keep.push_back(boundsOf(other));
    }
  }
  StationServices& services = *services_;
  co_await services.terrainCacheService->deleteTilesForBounds(
      keep, sector.zoom, sector.southLat, sector.westLon, sector.northLat, sector.eastLon);
  // A stored zoom beyond the tile scheme must not overflow; the map cache refuses it anyway.
  const std::int64_t mapMaxZoom = std::min(sector.zoom, kMaxTileZoom) + kMapZoomsAboveSector;
  // A sector of zoom 14 gives 17 here, the top zoom its download used, so its deepest map tiles go
  // too.
  co_await services.mapTileCacheService->deleteTilesForBounds(
      mapMaxZoom, keep, sector.southLat, sector.westLon, sector.northLat, sector.eastLon);
}

// Returns a copy, empty while no list is available; changes to it show only after setData.
TerrainSectorsNotifier::Sectors TerrainSectorsNotifier::currentSectors() const {
  return state().valueOrNull().value_or(Sectors());
}

// Takes the map count first, whereas copyWith takes the terrain count first; both are plain
// integers, so a swap would compile unnoticed.
void TerrainSectorsNotifier::updateDownloadProgress(const std::string& id, std::int64_t mapDone,
                                                    std::int64_t terrainDone) {
  Sectors sectors = currentSectors();
  const auto listed = std::find_if(sectors.begin(), sectors.end(), hasId(id));
  if (listed == sectors.end()) {
    return;
  }
  *listed = listed->copyWith(terrainDone, mapDone);
  setData(std::move(sectors));
}

std::string TerrainSectorsNotifier::unusedId() const {
  const Sectors sectors = currentSectors();
  std::int64_t milliseconds = epochMilliseconds(clock_());
  std::string id = std::to_string(milliseconds);
  // If the clock gives 1000 and the ids 1000 and 1001 are taken, the result is 1002. Tokens are
  // searched as well as the list, because a deleted sector's download keeps its token until it has
  // wound down.
  while (cancellationTokens_.contains(id) ||
         std::any_of(sectors.begin(), sectors.end(), hasId(id))) {
    id = std::to_string(++milliseconds);
  }
  return id;
}

void TerrainSectorsNotifier::forgetToken(const std::string& id, const CancellationTokenPtr& token) {
  // By then the id may name a later download.
  if (const auto entry = cancellationTokens_.find(id);
      entry != cancellationTokens_.end() && entry->second == token) {
    cancellationTokens_.erase(entry);
  }
}

const common::NotifierProvider<TerrainSectorsNotifier> terrainSectorsProvider;

// The corners may come in either order: (50, 30) and (49, 31) give south 49, west 30, north 50 and
// east 31. One corner alone gives no bounds.
std::optional<TerrainBounds> TerrainSelection::bounds() const {
  if (!firstCorner || !secondCorner) {
    return std::nullopt;
  }
  return TerrainBounds{nanMin(firstCorner->latitude, secondCorner->latitude),
                       nanMin(firstCorner->longitude, secondCorner->longitude),
                       nanMax(firstCorner->latitude, secondCorner->latitude),
                       nanMax(firstCorner->longitude, secondCorner->longitude)};
}

// An empty selection is not the same as none: it says that selecting has begun, while clear() ends
// it.
void TerrainSelectionNotifier::startSelection() { setState(TerrainSelection()); }

// Starts from a fresh selection, so a second corner left from an earlier area is dropped.
void TerrainSelectionNotifier::setFirstCorner(LatLng point) {
  TerrainSelection selection;
  selection.firstCorner = point;
  setState(selection);
}

void TerrainSelectionNotifier::setSecondCorner(LatLng point) {
  TerrainSelection selection;
  // Without a selection the first corner stays empty, and bounds() gives nothing until both are
  // set.
  if (state()) {
    selection.firstCorner = state()->firstCorner;
  }
  selection.secondCorner = point;
  setState(selection);
}

void TerrainSelectionNotifier::setBounds(double latitude1, double longitude1, double latitude2,
                                         double longitude2) {
  TerrainSelection selection;
  selection.firstCorner = LatLng{latitude1, longitude1};
  selection.secondCorner = LatLng{latitude2, longitude2};
  // Both corners are published in one step, so listeners do not see a half-changed area.
  setState(selection);
}

void TerrainSelectionNotifier::clear() { setState(std::nullopt); }

void TerrainPanelNotifier::toggle() {
  if (state()) {
    // Closing goes through close() so that the selections are cleared along with the panel.
    close();
  } else {
    setState(true);
  }
}

void TerrainPanelNotifier::close() {
  setState(false);
  // A chosen sector or half-drawn area must not reappear when the panel opens again. The focus
  // request is left alone.
  ref().notifier(terrainSelectedSectorIdProvider).clear();
  ref().notifier(terrainSelectionProvider).clear();
}

void TerrainSelectedSectorNotifier::select(std::string id) { setState(std::move(id)); }

void TerrainSelectedSectorNotifier::clear() { setState(std::nullopt); }

// The sector stays in the state until consume() clears it, which marks the request as handled.
void TerrainFocusSectorNotifier::focus(hovrin::TerrainSector sector) {
  setState(std::move(sector));
}

void TerrainFocusSectorNotifier::consume() { setState(std::nullopt); }

const common::NotifierProvider<TerrainSelectionNotifier> terrainSelectionProvider;
const common::NotifierProvider<TerrainPanelNotifier> terrainPanelOpenProvider;
const common::NotifierProvider<TerrainSelectedSectorNotifier> terrainSelectedSectorIdProvider;
const common::NotifierProvider<TerrainFocusSectorNotifier> terrainFocusSectorProvider;

}  // namespace lumvane
