/*
 * Pictures the map with fixed data around one drone position: grid tiles drawn at run time, and
 * overridden vehicle, home, target and sector providers. The configure functions run before the
 * harness exists and store a callback that installs the overrides. Every act then begins with
 * showMap, which sets the tile caches and clicks the map into the main view; later clicks and
 * lookups count on that. Tiles, sectors and clicks are placed relative to the same drone
 * coordinates, so a change to one offset can put another out of view.
 */
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

#include "lumvane/app/map/map_view_model.h"
#include "lumvane/app/map/quick/drone_marker_item.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::uitest {
namespace {

// The tile grid, sectors, home points and go-to target are all offsets from this point, so they
// move with it.
constexpr double kDroneLatitude = 25.2048;
constexpr double kDroneLongitude = 55.2708;

// Grid tiles with their coordinates painted on, cached for both layers around the drone at the
// two zoom levels the states show.
QString generatedTileFolder() {
  // Both statics live for the whole process: the tiles are drawn on the first call, shared by the
  // later states, and removed with the folder at exit. The folder is declared first because the
  // drawing below writes into it.
  static QTemporaryDir folder;
  static const bool written = [] {
    for (const int z : {16, 17}) {
      // Dividing the projected pixel position by the tile size gives tile coordinates with a
      // fraction; the floor below picks the tile that holds the drone.
      const QPointF centre =
          tilemap::project({kDroneLatitude, kDroneLongitude}, z) / tilemap::kTileSize;
      for (const char* layer : {"satellite", "osm"}) {
        const bool satellite = QLatin1String(layer) == QLatin1String("satellite");
        // Eleven by nine tiles of 256 pixels leave at least 1280 pixels on each side of the drone
        // and 1024 above and below. A 1920x1080 view centred on it needs 960 and 540.
        for (int dx = -5; dx <= 5; ++dx) {
          for (int dy = -4; dy <= 4; ++dy) {
            const int x = static_cast<int>(std::floor(centre.x())) + dx;
            const int y = static_cast<int>(std::floor(centre.y())) + dy;
            QImage tile(256, 256, QImage::Format_RGB32);
            tile.fill(satellite ? QColor(0x3B, 0x55, 0x3A) : QColor(0xF2, 0xEF, 0xE9));
            QPainter painter(&tile);
            painter.setPen(satellite ? QColor(0x6A, 0x80, 0x5E) : QColor(0xC8, 0xC2, 0xB8));
            // The outline is drawn one pixel beyond the given width and height, so 255 keeps the
            // right and bottom lines inside the 256 pixel tile.
            painter.drawRect(0, 0, 255, 255);
            painter.drawText(QRect(0, 0, 256, 256), Qt::AlignCenter,
                             QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
            // Painting has to be finished before the image is saved, and the painter would
            // otherwise stay active until the end of the loop body.
            painter.end();
            // Layer, zoom and x are folders and y is the file name; the cache service is pointed
            // at this folder and has to find the tiles under these paths.
            const QString dir =
                QStringLiteral("%1/%2/%3/%4").arg(folder.path(), layer).arg(z).arg(x);
            QDir().mkpath(dir);
            tile.save(QStringLiteral("%1/%2.jpg").arg(dir).arg(y), "JPG");
          }
        }
      }
    }
    return true;
  }();
  // The variable exists only to make the lambda run once; the cast avoids an unused warning.
  static_cast<void>(written);
  return folder.path();
}

// Replaces the stored sectors with three fixed ones: one fully downloaded, one in progress, and
// one for sectorsShown to select.
class ShownSectorsNotifier : public TerrainSectorsNotifier {
 public:
  common::Task<common::Result<Sectors>> build() override {
    Sectors sectors;
    hovrin::TerrainSector complete;
    complete.id = "complete";
    complete.southLat = kDroneLatitude - 0.004;
    complete.northLat = kDroneLatitude - 0.0005;
    complete.westLon = kDroneLongitude - 0.006;
    complete.eastLon = kDroneLongitude - 0.001;
    complete.totalTiles = 12;
    complete.downloadedTiles = 12;
    complete.mapTotalTiles = 340;
    complete.downloadedMapTiles = 340;
    // Starts as a copy, so it keeps the latitude band and the totals, and is moved from the west
    // of the drone to the east. Its progress reads 2 of 12 terrain tiles and 40 of 340 map tiles.
    hovrin::TerrainSector downloading = complete;
    downloading.id = "downloading";
    downloading.westLon = kDroneLongitude + 0.001;
    downloading.eastLon = kDroneLongitude + 0.006;
    downloading.isDownloading = true;
    downloading.downloadedTiles = 2;
    downloading.downloadedMapTiles = 40;
    hovrin::TerrainSector selected = complete;
    // sectorsShown selects by this id, so the two strings have to stay equal. Only the latitudes
    // change, which puts the box north-west of the drone.
    selected.id = "selected";
    selected.southLat = kDroneLatitude + 0.0015;
    selected.northLat = kDroneLatitude + 0.004;
    sectors = {complete, downloading, selected};
    co_return sectors;
  }
};

// Yields a successful but empty list, so the panel shows its empty form and not an error.
class NoSectorsNotifier : public TerrainSectorsNotifier {
 public:
  common::Task<common::Result<Sectors>> build() override { co_return Sectors(); }
};

const common::StreamProvider<bool> onlineDrone([](common::Ref&,
                                                  common::StreamEmitter<bool> emitter) {
  emitter.add(true);
});
const common::NotifierProvider<TerrainSectorsNotifier> shownSectors([] {
  return std::make_unique<ShownSectorsNotifier>();
});
const common::NotifierProvider<TerrainSectorsNotifier> noSectors([] {
  return std::make_unique<NoSectorsNotifier>();
});

VehiclePositionData dronePosition() {
  VehiclePositionData data;
  data.latDeg = kDroneLatitude;
  data.lonDeg = kDroneLongitude;
  data.headingDeg = 35;
  return data;
}

// A degree of latitude is about 111 km, so 0.0108 degrees is 1.2 km.
constexpr LatLng kHomeSouth{kDroneLatitude - 0.0108, kDroneLongitude};
// Near enough to the west to show with its label at zoom 16.
constexpr LatLng kHomeWest{kDroneLatitude + 0.002, kDroneLongitude - 0.0105};

// A flying drone with its home point (1.2 km south unless given) and a go-to target north-east.
void flying(common::ProviderContainer& c, bool withSectors, LatLng home = kHomeSouth) {
  c.overrideWithValue(vehiclePositionDataProvider,
                      std::optional<VehiclePositionData>(dronePosition()));
  c.overrideWith(droneOnlineProvider, onlineDrone);
  c.overrideWithValue(homePointProvider, std::optional<LatLng>(home));
  GotoTargetRecord target;
  // About 130 m north and 160 m east of the drone at this latitude.
  target.latitude = kDroneLatitude + 0.0012;
  target.longitude = kDroneLongitude + 0.0016;
  target.altitude = 35.4;
  c.overrideWithValue(gotoTargetProvider, std::optional<GotoTargetRecord>(target));
  c.overrideWithValue(vehicleArmedStatusProvider, true);
  c.overrideWithValue(vehicleOnGroundStatusProvider, true);
  c.overrideWith(terrainSectorsProvider, withSectors ? shownSectors : noSectors);
}

void prepare(UiHarness::Options& options, bool withSectors) {
  // No tile request leaves the machine: uncached tiles fail at once.
  qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
  options.config.networkInterfaceIp = "";
  // The flag is captured by value because the callback runs after this function has returned.
  options.prepareContainer = [withSectors](common::ProviderContainer& c) {
    flying(c, withSectors);
  };
}

void mapOnly(UiHarness::Options& options) { prepare(options, false); }
void homeWest(UiHarness::Options& options) {
  prepare(options, false);
  // Assigning replaces the callback that prepare stored, so flying runs once, with the western
  // home; the other settings made by prepare stay.
  options.prepareContainer = [](common::ProviderContainer& c) { flying(c, false, kHomeWest); };
}
void homeWestArabic(UiHarness::Options& options) {
  homeWest(options);
  arabic(options);
}
void withSectors(UiHarness::Options& options) { prepare(options, true); }
void withSectorsArabic(UiHarness::Options& options) {
  prepare(options, true);
  arabic(options);
}
void mapOnlyArabic(UiHarness::Options& options) {
  prepare(options, false);
  arabic(options);
}

common::ProviderContainer& container(UiHarness& ui) { return *ui.runtime().container(); }

// Puts the tile caches in place and the map in the main view.
void showMap(UiHarness& ui) {
  // The caches are swapped in before the map is brought to the main view, so that it draws from
  // the generated tiles.
  ui.services().mapTileCacheService =
      std::make_unique<MapTileCacheService>(generatedTileFolder().toStdString());
  ui.services().terrainCacheService = std::make_unique<TerrainCacheService>("");
  ui.step();
  const QSize size = ui.window().size();
  // Aims at the middle of a box in the bottom left corner, 8 pixels from the edges, a fifth of the
  // window wide and a quarter high. At 1280x720 that is (136, 622).
  ui.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
  ui.step(std::chrono::seconds(1));
}

// The main map one zoom level out, so that the home point and its label are in view.
void linesZoomedOut(UiHarness& ui) {
  showMap(ui);
  auto* const state = qobject_cast<mapview::MapViewModel*>(
      ui.find(QStringLiteral("mapView"))->property("state").value<QObject*>());
  // At zoom 16, with 256 pixel tiles, the western home lies about 489 pixels left of the drone,
  // inside the 640 that half a 1280 window offers. At zoom 17 it would be about 979 pixels away
  // and out of view.
  state->controller()->moveTo({kDroneLatitude, kDroneLongitude}, 16);
  ui.step(std::chrono::seconds(1));
}

void openPanel(UiHarness& ui) {
  showMap(ui);
  // A toggle opens the panel only if it was closed, which holds because each picture gets a new
  // harness.
  container(ui).notifier(terrainPanelOpenProvider).toggle();
  ui.step();
}

void onGroundDialog(UiHarness& ui) {
  showMap(ui);
  container(ui).notifier(gotoModeActiveProvider).toggle();
  ui.step();
  // At zoom 17 with the drone in the centre, 200 pixels right is about 0.0021 degrees east and 80
  // down about 0.0008 south. Both fall within the downloading sector, which spans 0.001 to 0.006
  // east and 0.0005 to 0.004 south.
  const QSize size = ui.window().size();
  // Inside the sector east of the drone.
  ui.click(QPointF(size.width() / 2.0 + 200, size.height() / 2.0 + 80));
  ui.step(std::chrono::seconds(1));
}

void selecting(UiHarness& ui) {
  openPanel(ui);
  // Selection mode has to be on before a corner is set. The second corner is left out on purpose,
  // so the picture shows a selection half made.
  container(ui).notifier(terrainSelectionProvider).startSelection();
  container(ui)
      .notifier(terrainSelectionProvider)
      .setFirstCorner({kDroneLatitude - 0.002, kDroneLongitude - 0.003});
  ui.step();
}

void selected(UiHarness& ui) {
  openPanel(ui);
  // The bounds go in as south, west, north, east, here a box around the drone.
  container(ui)
      .notifier(terrainSelectionProvider)
      .setBounds(kDroneLatitude - 0.002, kDroneLongitude - 0.003, kDroneLatitude + 0.001,
                 kDroneLongitude + 0.002);
  ui.step();
}

void overLimit(UiHarness& ui) {
  openPanel(ui);
  // A box of 20 by 20 degrees, far larger than an area around one drone, to bring up the limit
  // message.
  container(ui).notifier(terrainSelectionProvider).setBounds(10, 40, 30, 60);
  ui.step();
}

void sectorsShown(UiHarness& ui) {
  openPanel(ui);
  container(ui).notifier(terrainSelectedSectorIdProvider).select("selected");
  ui.step();
}

void streetMap(UiHarness& ui) {
  showMap(ui);
  // The tiles of this layer were generated along with the satellite ones; the second that follows
  // lets them load.
  container(ui).notifier(mapTileLayerProvider).setLayer(MapTileLayerType::openStreetMap);
  ui.step(std::chrono::seconds(1));
}

// onGroundDialog and sectorsShown are paired with withSectors because they click into a sector or
// select one by id; with mapOnly the list would be empty.
const ScreenshotStateGroup mapStates({
    {"map-main", mapOnly, showMap},
    {"map-main-ar", mapOnlyArabic, showMap},
    {"map-lines", homeWest, linesZoomedOut},
    {"map-lines-ar", homeWestArabic, linesZoomedOut},
    {"map-osm", mapOnly, streetMap},
    {"map-goto-on-ground", withSectors, onGroundDialog},
    {"map-panel-empty", mapOnly, openPanel},
    {"map-panel-empty-ar", mapOnlyArabic, openPanel},
    {"map-panel-selecting", mapOnly, selecting},
    {"map-panel-selected", mapOnly, selected},
    {"map-panel-over-limit", mapOnly, overLimit},
    {"map-panel-sectors", withSectors, sectorsShown},
    {"map-panel-sectors-ar", withSectorsArabic, sectorsShown},
});

}  // namespace
}  // namespace lumvane::uitest
