/*
 * Keeps the terrain panel's state: the step of the area selection, its tile counts and size, and a
 * row for each loaded sector. Changes in the watched providers lead to build(), which recomputes
 * everything from their current values and then emits one change signal. User actions go the other
 * way, through the providers' notifiers, and leave the rows and summary to the next build.
 * download() relies on the bounds and the size check stored by the last build.
 */
#include "lumvane/app/map/terrain_panel_model.h"

#include <cmath>

#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/providers/terrain_size_estimate.h"
#include "lumvane/l10n/app_localizations.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::mapview {
namespace {

// Equal to MapViewModel::kMaxZoom, though nothing ties the two constants together.
constexpr std::int64_t kMapMaxZoom = 17;

QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

bool SelectionEstimate::downloadable() const noexcept {
  return isWithinTerrainSectorLimit(estimateKb);
}

QString SelectionEstimate::summary(const AppLocalizations& texts) const {
  QString text = texts.sectorTileSummary(number(terrainTiles), number(mapTiles),
                                         QString::fromStdString(terrainSizeText(estimateKb)));
  // A selection over the limit still shows its counts and size; the suffix tells the user why
  // download() does nothing.
  if (!downloadable()) {
    text += QStringLiteral(" · Max 5 GB");
  }
  return text;
}

SelectionEstimate estimateSelection(const StationServices* services, const TerrainBounds& bounds) {
  SelectionEstimate estimate;
  const TerrainCacheService* const terrain =
      stationService(services, &StationServices::terrainCacheService);
  const MapTileCacheService* const map =
      stationService(services, &StationServices::mapTileCacheService);
  // The size needs both counts, so with either service missing the estimate keeps its default
  // values.
  if (terrain == nullptr || map == nullptr) {
    return estimate;
  }
  // Both counts use the tile-aligned extent instead of the drawn rectangle, so terrain and map
  // tiles are counted over the same area.
  const TerrainBounds extent =
      terrain->tileAlignedExtent(bounds.south, bounds.west, bounds.north, bounds.east);
  estimate.terrainTiles =
      terrain->countTilesInBounds(extent.south, extent.west, extent.north, extent.east);
  estimate.mapTiles =
      map->countTilesInBounds(extent.south, extent.west, extent.north, extent.east, kMapMaxZoom);
  estimate.estimateKb = terrainSizeEstimateKb(estimate.terrainTiles, estimate.mapTiles);
  return estimate;
}

void TerrainPanelModel::attached() {
  common::ProviderContainer& c = container();
  // The changed value is ignored because build() reads all its providers again, so it doesn't
  // matter which one changed.
  const auto onChange = [this](const auto&, const auto&) { build(); };
  watches_.push_back(c.listen(terrainSectorsProvider, onChange));
  watches_.push_back(c.listen(terrainSelectionProvider, onChange));
  watches_.push_back(c.listen(terrainSelectedSectorIdProvider, onChange));
  build();
}

void TerrainPanelModel::build() {
  common::ProviderContainer& c = container();
  const auto sectors = c.read(terrainSectorsProvider);
  const auto selection = c.read(terrainSelectionProvider);
  const auto selectedId = c.read(terrainSelectedSectorIdProvider);
  const AppLocalizations& t = texts();

  selectionBounds_ = selection ? selection->bounds() : std::nullopt;
  // Reset first, so that the summary and permission of an earlier complete selection don't survive
  // into an unfinished one.
  summary_.clear();
  downloadable_ = false;
  // The order of the tests matters: each branch relies on the ones before it having failed. The
  // state names the corner still awaited, so "second" means the first corner is set but there are
  // no bounds yet.
  if (!selection) {
    selectionState_ = QStringLiteral("none");
  } else if (!selection->firstCorner) {
    selectionState_ = QStringLiteral("first");
  } else if (!selectionBounds_) {
    selectionState_ = QStringLiteral("second");
  } else {
    selectionState_ = QStringLiteral("complete");
    const SelectionEstimate estimate =
        estimateSelection(c.read(stationServicesProvider), *selectionBounds_);
    summary_ = estimate.summary(t);
    downloadable_ = estimate.downloadable();
  }

  rows_.clear();
  errorText_.clear();
  // Loading is tested before error and data, so the panel has no rows during a load, whatever else
  // the value carries.
  if (sectors.isLoading()) {
    sectorsState_ = QStringLiteral("loading");
  } else if (sectors.hasError()) {
    sectorsState_ = QStringLiteral("error");
    errorText_ = t.loadSectorsFailed(QString::fromStdString(sectors.error()->format()));
  } else {
    sectorsState_ = QStringLiteral("loaded");
    for (const hovrin::TerrainSector& sector :
         sectors.dataOnly().value_or(std::vector<hovrin::TerrainSector>{})) {
      // The text shows a whole percentage while the row's progress entry keeps the fraction: 0.456
      // becomes 45.6 and is rounded to 46.
      const QString text =
          sector.isDownloading
              ? t.sectorDownloadProgress(number(std::lround(sector.progress() * 100)),
                                         number(sector.downloadedTiles), number(sector.totalTiles),
                                         number(sector.downloadedMapTiles),
                                         number(sector.mapTotalTiles))
              : t.sectorTileSummary(number(sector.totalTiles), number(sector.mapTotalTiles),
                                    QString::fromStdString(sector.sizeEstimateLabel()));
      rows_.append(
          QVariantMap{{QStringLiteral("id"), QString::fromStdString(sector.id)},
                      {QStringLiteral("boundsLabel"), QString::fromStdString(sector.boundsLabel())},
                      {QStringLiteral("downloading"), sector.isDownloading},
                      {QStringLiteral("progress"), sector.progress()},
                      {QStringLiteral("text"), text},
                      {QStringLiteral("selected"), selectedId && *selectedId == sector.id}});
    }
  }
  // Needs the loaded state, so that a pending or failed load isn't taken for having no sectors. A
  // selection in progress also rules it out.
  emptyState_ = sectorsState_ == QLatin1String("loaded") && rows_.isEmpty() && !selection;
  emit changed();
}

void TerrainPanelModel::startSelection() {
  container().notifier(terrainSelectionProvider).startSelection();
}

void TerrainPanelModel::clearSelection() { container().notifier(terrainSelectionProvider).clear(); }

void TerrainPanelModel::close() { container().notifier(terrainPanelOpenProvider).close(); }

void TerrainPanelModel::download() {
  // downloadable_ is true only after a build with a complete selection within the limit, so an
  // oversized area stops here too.
  if (!selectionBounds_ || !downloadable_) {
    return;
  }
  // Copied because clearing the selection leads back to build(), which resets selectionBounds_.
  const TerrainBounds bounds = *selectionBounds_;
  auto& sectors = container().notifier(terrainSectorsProvider);
  scope().spawn(sectors.downloadSector(bounds.south, bounds.west, bounds.north, bounds.east));
  // Runs without waiting for the spawned download to finish.
  clearSelection();
}

// Works as a toggle: tapping the selected row clears the selection, and tapping another row
// replaces it.
void TerrainPanelModel::tapRow(const QString& id) {
  auto& selected = container().notifier(terrainSelectedSectorIdProvider);
  const auto current = container().read(terrainSelectedSectorIdProvider);
  if (current && *current == id.toStdString()) {
    selected.clear();
  } else {
    selected.select(id.toStdString());
  }
}

// Does nothing while the sectors have no data or when the id is no longer among them. The row
// holds only the id, so the full sector is looked up again here.
void TerrainPanelModel::flyTo(const QString& id) {
  const auto sectors = container().read(terrainSectorsProvider).dataOnly();
  if (!sectors) {
    return;
  }
  for (const hovrin::TerrainSector& sector : *sectors) {
    if (sector.id == id.toStdString()) {
      container().notifier(terrainFocusSectorProvider).focus(sector);
      return;
    }
  }
}

// The caller's flag decides, not the sector's present state, so a download that ends after the row
// was built still takes the cancel path.
void TerrainPanelModel::removeOrCancel(const QString& id, bool downloadingWhenBuilt) {
  auto& sectors = container().notifier(terrainSectorsProvider);
  if (downloadingWhenBuilt) {
    sectors.cancelDownload(id.toStdString());
  } else {
    scope().spawn(sectors.deleteSector(id.toStdString()));
  }
}

}  // namespace lumvane::mapview

#include "moc_terrain_panel_model.cpp"
