/*
 * Shows the map view in a UI harness and judges it by the pixels of grabbed frames. The fixture
 * replaces the providers behind the map, so the drone, home point, sectors and go-to target are
 * fixed by the test. A test changes provider state, steps the harness so the change is drawn, then
 * grabs a frame and looks up geographic points through the map item's own projection. Helpers
 * compute the expected blended colours and measure the dash pattern of drawn lines.
 */
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/observable.h"
#include "lumvane/app/providers/goto_providers.h"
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
using testing_support::sector;

// The expected blends are computed over this colour, and the first test checks that a bare map
// pixel has it.
constexpr QRgb kBackground = 0xFFE0E0E0;

// A colour of the given alpha drawn over the map's bare background.
QColor overBackground(QRgb colour) {
  // Alpha is scaled to 0..1 and each channel mixed on its own. For 0x3000AA44 the alpha is 48/255,
  // about 0.19, which over 224 grey gives red 182, green 214, blue 195.
  const double a = qAlpha(colour) / 255.0;
  const auto mix = [a](int over, int under) {
    return static_cast<int>(std::lround(over * a + under * (1 - a)));
  };
  return {mix(qRed(colour), qRed(kBackground)), mix(qGreen(colour), qGreen(kBackground)),
          mix(qBlue(colour), qBlue(kBackground))};
}

// Limits each channel separately, limit included: with tolerance 4, a pixel off by 4 in all three
// channels still passes.
bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Sums the channel differences. The result serves to rank two candidate colours for a pixel, not
// as a pass limit.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// The lengths of the runs of `line` colour and of background along a straight path of pixels,
// without the first and last runs, which the ends of the path may cut.
struct Runs {
  std::vector<int> dashes;
  std::vector<int> gaps;
};
Runs runsAlong(const QImage& image, QPoint from, QPoint to, QColor line) {
  // Each component is -1, 0 or 1, so the path must be horizontal, vertical or exactly diagonal;
  // otherwise the loop would never meet its end point. From (10,5) to (13,5) the step is (1,0) and
  // four pixels are visited, both ends included.
  const QPoint step((to.x() > from.x()) - (to.x() < from.x()),
                    (to.y() > from.y()) - (to.y() < from.y()));
  std::vector<std::pair<bool, int>> runs;
  for (QPoint at = from; at != to + step; at += step) {
    const QColor pixel = image.pixelColor(at);
    // Blended edge pixels go to the nearer colour, and a tie counts as background.
    const bool dash = distance(pixel, line) < distance(pixel, QColor(kBackground));
    if (runs.empty() || runs.back().first != dash) {
      runs.emplace_back(dash, 0);
    }
    ++runs.back().second;
  }
  Runs found;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list. With two runs or
  // fewer, both results stay empty.
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    (runs[i].first ? found.dashes : found.gaps).push_back(runs[i].second);
  }
  return found;
}

class MapViewUiTest : public ::testing::Test {
 protected:
  // Called from the initialiser of ui_, so it may rely only on members declared before that one.
  uitest::UiHarness::Options options() {
    registerMapViewQmlTypes();
    // Tile requests go to the local machine, so coloured tiles on screen come from the cache
    // folder. The variable is set before the harness is built and applies to the whole process.
    qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
    uitest::UiHarness::Options o;
    o.config.networkInterfaceIp = "";
    o.prepareContainer = [this](common::ProviderContainer& c) {
      c.overrideWith(terrainSectorsProvider, sectors_);
      VehiclePositionData data;
      data.latDeg = 25.2;
      data.lonDeg = 55.3;
      c.overrideWithValue(vehiclePositionDataProvider, std::optional<VehiclePositionData>(data));
      // Same longitude as the drone and a little south of it, so the home line runs straight down
      // one column of pixels.
      c.overrideWithValue(homePointProvider, std::optional<LatLng>(LatLng{25.19, 55.3}));
      c.overrideWith(droneOnlineProvider, online_);
      c.overrideWith(gotoTargetProvider, target_);
    };
    return o;
  }
  common::ProviderContainer& container() { return *ui_.runtime().container(); }
  tilemap::TileMapItem& map() { return *qobject_cast<tilemap::TileMapItem*>(ui_.find("tileMap")); }
  // Rounds to the nearest pixel and uses the item's coordinates directly as image coordinates, so
  // the map must already fill the window: call showMap() first.
  QPoint screen(LatLng point) { return map().toScreen(point.latitude, point.longitude).toPoint(); }
  void setSectors(std::vector<hovrin::TerrainSector> sectors) {
    // Reading the provider and stepping gives the notifier's first build its turn before setData
    // replaces the state. The second step passes the new list on to the map.
    container().read(terrainSectorsProvider);
    ui_.step();
    container().notifier(terrainSectorsProvider).setData(std::move(sectors));
    ui_.step();
  }
  // Cached tiles of one colour for the layer's folder around the drone.
  void cacheTiles(const char* layer, QColor colour) {
    // Dividing projected pixels by the tile size gives fractional tile indices, and the casts
    // below cut them to the tile under the drone. The loops then cover 9 columns by 7 rows, 63
    // tiles.
    const QPointF centre = tilemap::project({25.2, 55.3}, 17) / tilemap::kTileSize;
    for (int dx = -4; dx <= 4; ++dx) {
      for (int dy = -3; dy <= 3; ++dy) {
        const int x = static_cast<int>(centre.x()) + dx;
        const QString dir = QStringLiteral("%1/%2/17/%3").arg(tiles_.path(), layer).arg(x);
        // The column folder must exist before saving, since QImage::save does not create folders.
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
    // The click hits the centre of a box in the lower left corner, 8 pixels from the edges and 20%
    // by 25% of the window in size. In a 1280 by 720 window that is (136, 622).
    ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
    ui_.step(1s);
  }

  static inline const common::NotifierProvider<TerrainSectorsNotifier> sectors_{
      [] { return std::make_unique<testing_support::FixedSectorsNotifier>(); }};
  static inline const common::StreamProvider<bool> online_{
      [](common::Ref&, common::StreamEmitter<bool> emitter) { emitter.add(true); }};
  QTemporaryDir tiles_;
  common::Observable<std::optional<GotoTargetRecord>> targetValue_{std::nullopt};
  // Not static, unlike the providers above, because it watches this fixture's targetValue_;
  // setting that value is how a test moves the go-to target.
  const common::Provider<std::optional<GotoTargetRecord>> target_{
      [this](common::Ref& ref) { return ref.watch(targetValue_); }};
  // Declared last so that the providers and the tile folder it uses are built before it and
  // destroyed after it.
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
  // The bare background has blue 224 and would pass the check above; its green of 224 fails here,
  // as does the old layer's 128. The limits are loose because JPEG does not keep colours exactly.
  EXPECT_LT(street.green(), 60) << street.name().toStdString();
}

TEST_F(MapViewUiTest, LayersChangedAfterTheFirstFrameAreDrawnAndLeaveNoTraceWhenGone) {
  showMap();
  // Forces a frame without any layers, so that what follows tests layers added to a map already
  // drawn.
  static_cast<void>(ui_.grab());
  setSectors({sector("complete", 25.201, 55.296, 25.202, 55.298),
              sector("downloading", 25.201, 55.302, 25.202, 55.304, true),
              sector("selected", 25.198, 55.296, 25.199, 55.298)});
  container().notifier(terrainSelectedSectorIdProvider).select("selected");
  container().notifier(terrainSelectionProvider).setBounds(25.198, 55.302, 25.199, 55.304);
  // Due east of the drone, so the go-to line runs along one row of pixels.
  GotoTargetRecord target;
  target.latitude = 25.2;
  target.longitude = 55.303;
  targetValue_.set(target);
  ui_.step(1s);

  // The first four points are the centres of the rectangles set above. The last is a corner, where
  // an opaque marker is expected instead of a blend.
  const struct {
    const char* what;
    LatLng point;
    QColor colour;
  } fills[] = {
      {"complete sector", {25.2015, 55.297}, overBackground(0x3000AA44)},
      {"downloading sector", {25.2015, 55.303}, overBackground(0x3000AAFF)},
      {"selected sector", {25.1985, 55.297}, overBackground(0x40FFD700)},
      {"selection", {25.1985, 55.303}, overBackground(0x30FF8800)},
      {"north-west corner of the selection", {25.199, 55.302}, QColor(0xFF, 0x88, 0x00)},
  };
  QImage image = ui_.grab();
  for (const auto& fill : fills) {
    const QColor pixel = image.pixelColor(screen(fill.point));
    EXPECT_TRUE(near(pixel, fill.colour, 4)) << fill.what << ": " << pixel.name().toStdString()
                                             << " for " << fill.colour.name().toStdString();
  }

  const QPoint drone = screen({25.2, 55.3});
  const struct {
    const char* what;
    QPoint from;
    QPoint to;
    QColor colour;
    int dash;
    // Each path starts 25 pixels from the drone and stops short of its far end, keeping the
    // markers out of the measurement. Eight go-to dashes with the gaps between them need 8 * 14 +
    // 7 * 8 = 168 pixels.
    int gap;
  } lines[] = {
      {"go-to", drone + QPoint(25, 0), screen({25.2, 55.303}) - QPoint(15, 0),
       QColor(0x66, 0xFF, 0x00), 14, 8},
      {"home", drone + QPoint(0, 25), QPoint(drone.x(), ui_.window().height() - 20),
       QColor(0xFF, 0xAA, 0x00), 10, 6},
  };
  for (const auto& line : lines) {
    const Runs runs = runsAlong(image, line.from, line.to, line.colour);
    // Without this count, the loops below would pass on a line that was not drawn at all.
    EXPECT_GE(runs.dashes.size(), 8u) << line.what;
    for (const int dash : runs.dashes) {
      EXPECT_NEAR(dash, line.dash, 2) << line.what;
    }
    for (const int gap : runs.gaps) {
      EXPECT_NEAR(gap, line.gap, 2) << line.what;
    }
  }

  // Changes in place: the selection gone, another sector selected.
  container().notifier(terrainSelectionProvider).clear();
  container().notifier(terrainSelectedSectorIdProvider).select("complete");
  ui_.step(1s);
  image = ui_.grab();
  // Compared exactly, since even a faint leftover of the selection would shift the colour.
  EXPECT_EQ(image.pixelColor(screen({25.1985, 55.303})), QColor(kBackground));
  EXPECT_EQ(image.pixelColor(screen({25.199, 55.302})), QColor(kBackground));
  // The two sectors trade colours: the newly selected one turns gold and the former one falls back
  // to the fill of a complete sector.
  EXPECT_TRUE(near(image.pixelColor(screen({25.2015, 55.297})), overBackground(0x40FFD700), 4));
  EXPECT_TRUE(near(image.pixelColor(screen({25.1985, 55.297})), overBackground(0x3000AA44), 4));
}

}  // namespace
}  // namespace lumvane::mapview
