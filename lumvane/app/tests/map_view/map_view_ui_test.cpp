#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/services/map_tile_cache_service.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/app/tests/map_view/map_view_fixture.h"
#include "lumvane/app/widgets/map/map_view/drone_marker_item.h"
#include "lumvane/app/widgets/map/tile_map/tile_map_item.h"

namespace lumvane::mapview {
namespace {

using namespace std::chrono_literals;

class MapViewUiTest : public ::testing::Test {
 protected:
  static uitest::UiHarness::Options options() {
    registerMapViewQmlTypes();
    qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
    uitest::UiHarness::Options o;
    o.config.networkInterfaceIp = "";
    o.prepareContainer = [](common::ProviderContainer& c) {
      c.overrideWith(terrainSectorsProvider, sectors_);
      VehiclePositionData data;
      data.latDeg = 25.2;
      data.lonDeg = 55.3;
      c.overrideWithValue(vehiclePositionDataProvider, std::optional<VehiclePositionData>(data));
      c.overrideWithValue(homePointProvider, std::optional<LatLng>(LatLng{25.19, 55.3}));
      c.overrideWith(droneOnlineProvider, online_);
    };
    return o;
  }
  // Cached tiles of one colour for the layer's folder around the drone.
  void cacheTiles(const char* layer, QColor colour) {
    const QPointF centre = tilemap::project({25.2, 55.3}, 17) / tilemap::kTileSize;
    for (int dx = -4; dx <= 4; ++dx) {
      for (int dy = -3; dy <= 3; ++dy) {
        const int x = static_cast<int>(centre.x()) + dx;
        const QString dir = QStringLiteral("%1/%2/17/%3").arg(tiles_.path(), layer).arg(x);
        QDir().mkpath(dir);
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(colour);
        tile.save(QStringLiteral("%1/%2.jpg").arg(dir).arg(static_cast<int>(centre.y()) + dy));
      }
    }
  }
  void showMap() {
    ui_.services().mapTileCacheService =
        std::make_unique<MapTileCacheService>(tiles_.path().toStdString());
    ui_.step();
    const QSize size = ui_.window().size();
    ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
    ui_.step(1s);
  }

  static inline const common::NotifierProvider<TerrainSectorsNotifier> sectors_{
      [] { return std::make_unique<testing_support::FixedSectorsNotifier>(); }};
  static inline const common::StreamProvider<bool> online_{
      [](common::Ref&, common::StreamEmitter<bool> emitter) { emitter.add(true); }};
  QTemporaryDir tiles_;
  uitest::UiHarness ui_{options()};
};

TEST_F(MapViewUiTest, TheMainMapFillsTheScreen) {
  showMap();
  QQuickItem* const view = ui_.find("mapView");
  ASSERT_NE(view, nullptr);
  auto* const map = qobject_cast<tilemap::TileMapItem*>(ui_.find("tileMap"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width(), ui_.window().width());
  EXPECT_TRUE(map->interactive());
  EXPECT_EQ(ui_.grab().pixelColor(640, 300), QColor(0xE0, 0xE0, 0xE0));
}

TEST_F(MapViewUiTest, CachedTilesShowWithTheNetworkDownAndALayerSwitchReplacesThem) {
  cacheTiles("satellite", QColor(0, 128, 0));
  cacheTiles("osm", QColor(0, 0, 200));
  showMap();
  auto* const map = qobject_cast<tilemap::TileMapItem*>(ui_.find("tileMap"));
  ASSERT_NE(map, nullptr);
  ui_.step(1s);
  const QColor satellite = ui_.grab().pixelColor(700, 300);
  EXPECT_GT(satellite.green(), 100) << satellite.name().toStdString();
  ui_.runtime()
      .container()
      ->notifier(mapTileLayerProvider)
      .setLayer(MapTileLayerType::openStreetMap);
  ui_.step(1s);
  const QColor street = ui_.grab().pixelColor(700, 300);
  EXPECT_GT(street.blue(), 150) << "no tile of the old layer stays";
  EXPECT_LT(street.green(), 60) << street.name().toStdString();
}

}  // namespace
}  // namespace lumvane::mapview
