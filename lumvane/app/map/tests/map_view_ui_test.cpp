/*
 * Drives the map view through a UI harness and checks what a user would see: pixels of grabbed
 * frames, label texts, camera moves and the dialog before a go-to. The fixture overrides the
 * drone, home, target and sector providers, so a test sets its scene by writing to an observable
 * or a notifier and then stepping the harness. showMap() comes before any check, and cached tiles
 * are written before it. Input and time take effect through ui_.step(), while pointer moves need
 * frame(). Geographic points are turned into pixels by the map item itself, so expectations follow
 * the camera.
 */
#include <QDir>
#include <QImage>
#include <QLineF>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/observable.h"
#include "lumvane/app/map/map_geometry.h"
#include "lumvane/app/map/map_view_model.h"
#include "lumvane/app/map/quick/drone_marker_item.h"
#include "lumvane/app/map/tests/map_view_fixture.h"
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane::mapview {
namespace {

using namespace std::chrono_literals;
using testing_support::sector;

// Opaque light grey. The blended colours and the dash detection below both take it as the colour
// under everything, so it has to match what the map paints where no tile is.
constexpr QRgb kBackground = 0xFFE0E0E0;

// A colour of the given alpha drawn over the map's bare background.
QColor overBackground(QRgb colour) {
  // Source-over blending by hand. For 0x3000AA44 the alpha is 0x30 = 48, so a = 0.188: red 0 + 224
  // * 0.812 = 182, green 32 + 182 = 214, blue 13 + 182 = 195.
  const double a = qAlpha(colour) / 255.0;
  const auto mix = [a](int over, int under) {
    return static_cast<int>(std::lround(over * a + under * (1 - a)));
  };
  return {mix(qRed(colour), qRed(kBackground)), mix(qGreen(colour), qGreen(kBackground)),
          mix(qBlue(colour), qBlue(kBackground))};
}

// The tolerance holds for each channel on its own and is inclusive, so three channels may all be
// off by that much at once.
bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Sum of the channel differences, from 0 for equal colours to 765 for black against white. It
// ranks which of two colours a pixel is closer to.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// The lengths of the runs of `line` colour and of background along a straight path of pixels,
// without the first and last runs, which the ends of the path may cut.
struct Runs {
  // Lengths in pixels, in the order met from the start of the path.
  std::vector<int> dashes;
  std::vector<int> gaps;
};
// The path must be a row, a column or an exact diagonal: the loop ends on meeting the pixel after
// `to`, which a path of any other slope steps past. Equal ends give no runs.
Runs runsAlong(const QImage& image, QPoint from, QPoint to, QColor line) {
  // The sign of each difference, so a step moves one pixel at most per axis. From (100, 50) to
  // (40, 50) it is (-1, 0).
  const QPoint step((to.x() > from.x()) - (to.x() < from.x()),
                    (to.y() > from.y()) - (to.y() < from.y()));
  std::vector<std::pair<bool, int>> runs;
  for (QPoint at = from; at != to + step; at += step) {
    const QColor pixel = image.pixelColor(at);
    // Blended pixels at the end of a dash match neither colour, so each counts for the nearer one;
    // a tie counts as background.
    const bool dash = distance(pixel, line) < distance(pixel, QColor(kBackground));
    if (runs.empty() || runs.back().first != dash) {
      runs.emplace_back(dash, 0);
    }
    ++runs.back().second;
  }
  Runs found;
  // Written as i + 1 < size because size() - 1 would wrap round on an empty list. Of the runs dash
  // 5, gap 8, dash 14, gap 8, dash 3 the result keeps one dash of 14 and two gaps of 8.
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    (runs[i].first ? found.dashes : found.gaps).push_back(runs[i].second);
  }
  return found;
}

// Every item of that name under `root`, in paint order; Repeater delegates are no QObject
// children, so the item tree is walked.
void collectNamed(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
  // Appends to `found` without clearing it and does not test `root` itself. A match is followed by
  // matches among its own descendants, and tests rely on that order when they pick an item by
  // index.
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) {
      found.push_back(child);
    }
    collectNamed(child, name, found);
  }
}

class MapViewUiTest : public ::testing::Test {
 protected:
  // Runs after all members exist, the harness included. From here on each reported user error adds
  // its message to `notices`.
  MapViewUiTest() {
    device_.reset(QTest::createTouchDevice());
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices.push_back(report.message); });
  }

  // Called while ui_ is being initialised, so the environment variable is set before the harness
  // starts. Tile requests are aimed at the local machine instead of a public map server.
  uitest::UiHarness::Options options() {
    qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
    uitest::UiHarness::Options o;
    o.config.networkInterfaceIp = "";
    o.prepareContainer = [this](common::ProviderContainer& c) {
      c.overrideWith(terrainSectorsProvider, sectors_);
      // The drone's place, which the tests repeat as the literal {25.2, 55.3} when they move the
      // camera or measure from the drone.
      VehiclePositionData data;
      data.latDeg = 25.2;
      data.lonDeg = 55.3;
      c.overrideWithValue(vehiclePositionDataProvider, std::optional<VehiclePositionData>(data));
      c.overrideWith(homePointProvider, home_);
      c.overrideWithValue(vehicleArmedStatusProvider, true);
      c.overrideWithValue(vehicleOnGroundStatusProvider, true);
      c.overrideWith(droneOnlineProvider, online_);
      c.overrideWith(gotoTargetProvider, target_);
    };
    return o;
  }
  common::ProviderContainer& container() { return *ui_.runtime().container(); }
  // The result of the lookup is dereferenced at once, so the map must already be on screen.
  tilemap::TileMapItem& map() { return *qobject_cast<tilemap::TileMapItem*>(ui_.find("tileMap")); }
  // Rounds to whole pixels, so comparing two of these points allows for sub-pixel differences.
  QPoint screen(LatLng point) { return map().toScreen(point.latitude, point.longitude).toPoint(); }
  MapViewModel& state() {
    return *qobject_cast<MapViewModel*>(ui_.find("mapView")->property("state").value<QObject*>());
  }
  const tilemap::MapCamera& camera() { return state().controller()->camera(); }
  // Free gestures: the open panel stops the camera following the drone.
  void stopFollowing() {
    // This is a toggle: a second call in the same test would close the panel again.
    container().notifier(terrainPanelOpenProvider).toggle();
    ui_.step();
    ASSERT_FALSE(state().following());
  }
  // The window hands moves to the items at its next frame.
  void frame() {
    // The first step delivers pending input, the update request then stands in for the window's
    // next frame, and the last step lets the bindings react to what moved.
    ui_.step();
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&ui_.window(), &update);
    ui_.step();
  }
  std::vector<QString> labels() {
    std::vector<QQuickItem*> found;
    collectNamed(ui_.find("mapView"), QStringLiteral("mapLabel"), found);
    std::vector<QString> texts;
    for (QQuickItem* label : found) {
      // The text is read from the label's first child, so a label item must keep its text element
      // in that place.
      texts.push_back(label->childItems().front()->property("text").toString());
    }
    return texts;
  }
  void setSectors(std::vector<hovrin::TerrainSector> sectors) {
    // Reading builds the notifier and the step lets its own first load finish. Without them that
    // load could arrive after setData() and replace the given sectors.
    container().read(terrainSectorsProvider);
    ui_.step();
    container().notifier(terrainSectorsProvider).setData(std::move(sectors));
    ui_.step();
  }
  // Cached tiles of one colour for the layer's folder around the drone.
  void cacheTiles(const char* layer, QColor colour) {
    // Projected pixels at zoom 17 divided by the tile size give fractional tile numbers; their
    // whole part is the tile under the drone. The loops write 9 columns by 7 rows around it, 63
    // files named layer/17/column/row.jpg.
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
    // The cache service is in place before the first step, so the map finds it when it first asks
    // for tiles.
    ui_.services().mapTileCacheService =
        std::make_unique<MapTileCacheService>(tiles_.path().toStdString());
    ui_.step();
    const QSize size = ui_.window().size();
    // Taps the small map in the lower left corner to bring it to full size. The spot is 8 px in
    // from the edges plus a share of the window: in one of 1280 by 720 it is (136, 622). The step
    // after it gives the change a second to finish.
    ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
    ui_.step(1s);
  }

  // This provider and online_ capture nothing and can be shared by the tests. home_ and target_
  // capture the fixture, so each test has its own.
  static inline const common::NotifierProvider<TerrainSectorsNotifier> sectors_{
      [] { return std::make_unique<testing_support::FixedSectorsNotifier>(); }};
  static inline const common::StreamProvider<bool> online_{
      [](common::Ref&, common::StreamEmitter<bool> emitter) { emitter.add(true); }};
  QTemporaryDir tiles_;
  // target_ watches this value, so set() is enough to make whatever depends on the go-to target
  // update at the next step. homeValue_ and home_ work the same way.
  common::Observable<std::optional<GotoTargetRecord>> targetValue_{std::nullopt};
  const common::Provider<std::optional<GotoTargetRecord>> target_{
      [this](common::Ref& ref) { return ref.watch(targetValue_); }};
  common::Observable<std::optional<LatLng>> homeValue_{LatLng{25.19, 55.3}};
  const common::Provider<std::optional<LatLng>> home_{
      [this](common::Ref& ref) { return ref.watch(homeValue_); }};
  std::unique_ptr<QPointingDevice> device_;
  // Messages in the order reported; a test that checks several actions clears the list between
  // them.
  std::vector<std::string> notices;
  common::Subscription notices_;
  // Must stay the last member. options() hands the harness the providers and values above, so they
  // have to be built before it and outlive it.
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
  // No tiles were cached here, so the pixel must be the bare background exactly.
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
  // Thresholds instead of exact colours, since JPEG is lossy. The two layers are far apart: a
  // leftover satellite tile has green near 128 and would fail the limit of 60 below.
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

TEST_F(MapViewUiTest, LayersChangedAfterTheFirstFrameAreDrawnAndLeaveNoTraceWhenGone) {
  showMap();
  // Draws a frame while there are no sectors and no target, so everything set below has to update
  // a scene that has already been rendered.
  static_cast<void>(ui_.grab());
  // One shape in each quarter around the drone: complete to the north-west, downloading to the
  // north-east, selected to the south-west, and the selection, set below, to the south-east. None
  // overlap, so a sampled pixel shows a single fill.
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
    // The points are the middles of the areas, clear of their borders, except the last, which hits
    // the solid corner handle.
    const QColor pixel = image.pixelColor(screen(fill.point));
    EXPECT_TRUE(near(pixel, fill.colour, 4)) << fill.what << ": " << pixel.name().toStdString()
                                             << " for " << fill.colour.name().toStdString();
  }

  const QPoint drone = screen({25.2, 55.3});
  // The paths start 25 px from the drone and stop 15 px short of the target to keep the markers
  // out of the samples. Home lies due south, so its line runs down one column and is followed to
  // near the window's bottom edge.
  const struct {
    const char* what;
    QPoint from;
    QPoint to;
    QColor colour;
    int dash;
    int gap;
  } lines[] = {
      {"go-to", drone + QPoint(25, 0), screen({25.2, 55.303}) - QPoint(15, 0),
       QColor(0x66, 0xFF, 0x00), 14, 8},
      {"home", drone + QPoint(0, 25), QPoint(drone.x(), ui_.window().height() - 20),
       QColor(0xFF, 0xAA, 0x00), 10, 6},
  };
  for (const auto& line : lines) {
    const Runs runs = runsAlong(image, line.from, line.to, line.colour);
    // Without this count an undrawn line would pass, as the loops below would have nothing to
    // check. Eight whole go-to dashes with the gaps between them take 8 * 14 + 7 * 8 = 168 px.
    EXPECT_GE(runs.dashes.size(), 8u) << line.what;
    for (const int dash : runs.dashes) {
      // Two pixels of slack cover the blended ends of a dash.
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
  // Compared exactly: a faint remainder of the fill or the handle is a failure too.
  EXPECT_EQ(image.pixelColor(screen({25.1985, 55.303})), QColor(kBackground));
  EXPECT_EQ(image.pixelColor(screen({25.199, 55.302})), QColor(kBackground));
  EXPECT_TRUE(near(image.pixelColor(screen({25.2015, 55.297})), overBackground(0x40FFD700), 4));
  // The sector selected before must fall back to the plain fill while the other takes the gold
  // one.
  EXPECT_TRUE(near(image.pixelColor(screen({25.1985, 55.297})), overBackground(0x3000AA44), 4));
}

TEST_F(MapViewUiTest, ADoubleTapZoomsAndSetsNoCornerWhileASingleTapWaitsOutTheInterval) {
  showMap();
  stopFollowing();
  container().notifier(terrainSelectionProvider).startSelection();
  state().controller()->moveTo({25.2, 55.3}, 15);
  ui_.step();
  const QPointF at(500, 300);
  ui_.click(at);
  ui_.click(at);
  // Long enough for a single tap to be acted on, so a corner wrongly set by either tap would show
  // by now.
  ui_.step(1s);
  // Both taps together add one level, from 15 to 16.
  EXPECT_EQ(camera().zoom(), 16);
  EXPECT_FALSE(container().read(terrainSelectionProvider)->firstCorner);

  ui_.click(at);
  // Shorter than the wait for a possible second tap; the full second after it is longer.
  ui_.step(100ms);
  EXPECT_FALSE(container().read(terrainSelectionProvider)->firstCorner) << "still waiting";
  ui_.step(1s);
  const auto corner = container().read(terrainSelectionProvider)->firstCorner;
  ASSERT_TRUE(corner);
  EXPECT_EQ(screen(*corner), at.toPoint());
  EXPECT_EQ(camera().zoom(), 16);
}

TEST_F(MapViewUiTest, APinchZoomsAboutTheCentreWhileFollowingAndMovesTheMapOtherwise) {
  showMap();
  const struct {
    bool following;
    // The zoom expected after the pinch. The camera starts one level lower, and doubling the
    // fingers' distance from 200 to 400 px adds log2(2) = 1.
    double zoom;
  } cases[] = {{true, 16}, {false, 15}};
  for (const auto& c : cases) {
    // The following case has to come first, since nothing here turns following back on.
    if (!c.following) {
      stopFollowing();
    }
    ASSERT_EQ(state().following(), c.following);
    state().controller()->moveTo({25.2, 55.3}, c.zoom - 1);
    ui_.step();
    // Apart from 200 to 400 px, their middle 100 px right and 50 px down.
    QTest::touchEvent(&ui_.window(), device_.get())
        .press(0, QPoint(440, 300))
        .press(1, QPoint(640, 300));
    frame();
    QTest::touchEvent(&ui_.window(), device_.get())
        .move(0, QPoint(440, 350))
        .move(1, QPoint(840, 350));
    frame();
    QTest::touchEvent(&ui_.window(), device_.get())
        .release(0, QPoint(440, 350))
        .release(1, QPoint(840, 350));
    frame();
    EXPECT_NEAR(camera().zoom(), c.zoom, 1e-9) << c.following;
    if (c.following) {
      // While following, the 100 px and 50 px shift of the fingers must not move the centre off
      // the drone.
      EXPECT_NEAR(camera().centre().latitude, 25.2, 1e-9);
      EXPECT_NEAR(camera().centre().longitude, 55.3, 1e-9);
    } else {
      // The point under the fingers' middle stays under it.
      const LatLng held = state().controller()->screenToLatLng({640, 350});
      EXPECT_NE(camera().centre(), (LatLng{25.2, 55.3}));
      EXPECT_EQ(screen(held), QPoint(640, 350));
    }
  }
  EXPECT_FALSE(container().read(terrainSelectionProvider)) << "no tap came of the pinch";
}

TEST_F(MapViewUiTest, ACornerDragDoesNotPanAndSurvivesCrossingTheOppositeCorner) {
  showMap();
  stopFollowing();
  // The arguments are south, west, north, east: a square 0.001 degrees wide with the drone in its
  // middle.
  container().notifier(terrainSelectionProvider).setBounds(25.1995, 55.2995, 25.2005, 55.3005);
  ui_.step();
  const LatLng centre = camera().centre();
  std::vector<QQuickItem*> corners;
  collectNamed(ui_.find("mapView"), QStringLiteral("draggableCorner0"), corners);
  ASSERT_EQ(corners.size(), 1u);
  QQuickItem* const sw = corners.front();
  // The press must land on the handle itself, so its middle is mapped from item to window
  // coordinates.
  const QPoint from = sw->mapToScene(QPointF(sw->width() / 2, sw->height() / 2)).toPoint();
  const QPoint ne = screen({25.2005, 55.3005});
  QTest::mousePress(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from);
  ui_.step();
  // With a corner held the map accepts no gestures of its own, which is what keeps it from
  // panning; they return after the release.
  EXPECT_EQ(state().gestures(), 0u);
  // First a short move inside the selection, then one to 60 px beyond the opposite corner, so the
  // dragged corner changes sides on both axes.
  for (const QPoint to : {from + QPoint(30, -30), ne + QPoint(60, -60)}) {
    QTest::mouseMove(&ui_.window(), to);
    frame();
  }
  QTest::mouseRelease(&ui_.window(), Qt::LeftButton, Qt::NoModifier, ne + QPoint(60, -60));
  ui_.step();
  EXPECT_EQ(camera().centre(), centre);
  EXPECT_NE(state().gestures(), 0u);
  const auto bounds = container().read(terrainSelectionProvider)->bounds();
  ASSERT_TRUE(bounds);
  // After the crossing the old north-east corner is the south-west one, and the dragged point has
  // become north and east. The bounds stay ordered, south below north and west below east.
  EXPECT_NEAR(bounds->south, 25.2005, 1e-9);
  EXPECT_NEAR(bounds->west, 55.3005, 1e-9);
  EXPECT_EQ(screen({bounds->north, bounds->east}), ne + QPoint(60, -60));
  EXPECT_EQ(state().corners().size(), 4);
}

TEST_F(MapViewUiTest, LabelsShowPastFiveMetresToTheTargetAndAKilometreToHome) {
  showMap();
  const double metre = testing_support::kDegreesPerMetre;
  for (const auto& c : testing_support::kLabelCases) {
    GotoTargetRecord target;
    // Target due north and home due south, so each distance is a plain difference in latitude and
    // converts from metres with one factor.
    target.latitude = 25.2 + c.gotoMetres * metre;
    target.longitude = 55.3;
    target.altitude = 35.4;
    targetValue_.set(target);
    homeValue_.set(LatLng{25.2 - c.homeMetres * metre, 55.3});
    ui_.step();
    EXPECT_EQ(labels(), c.labels) << c.gotoMetres;
  }
}

TEST_F(MapViewUiTest, TheDistanceLabelSitsAboveItsPointAndMovesAsideOnlyZoomedOutToAnEnd) {
  showMap();
  const double metre = testing_support::kDegreesPerMetre;
  GotoTargetRecord target;
  target.latitude = 25.2 + 300 * metre;
  target.longitude = 55.3;
  target.altitude = 35.4;
  targetValue_.set(target);
  ui_.step();
  // Returns the item's rectangle in window coordinates. If the item is missing, the expectation
  // here reports it, because the empty rectangle returned intersects nothing and would pass the
  // overlap checks.
  const auto box = [this](const char* name, std::size_t index) {
    std::vector<QQuickItem*> found;
    collectNamed(ui_.find("mapView"), QString::fromLatin1(name), found);
    EXPECT_GT(found.size(), index) << name;
    QQuickItem* const item = found.size() > index ? found[index] : nullptr;
    return item != nullptr ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                           : QRectF();
  };
  const LatLng middle = pointBetween({25.2, 55.3}, target.point());
  // Zoomed in the line is long: the label 28 px above its point. Zoomed out the point is on the
  // target: the label beside the line, clear of it.
  for (const double zoom : {17.0, 8.0}) {
    // From zoom 17 to 8 the line shrinks by 2^9 = 512, which leaves almost nothing of its 300 m on
    // screen.
    SCOPED_TRACE(zoom);
    state().controller()->moveTo({25.2, 55.3}, zoom);
    frame();
    const QRectF distance = box("mapLabel", 1);
    const QPointF above = map().toScreen(middle.latitude, middle.longitude) + QPointF(0, -28);
    // An equality of two conditions: at zoom 17 the label's centre must be within 1 px of the spot
    // above the middle, and at zoom 8 it must not be.
    EXPECT_EQ(QLineF(distance.center(), above).length() < 1, zoom == 17.0);
    EXPECT_FALSE(distance.intersects(box("gotoTargetMarker", 0)));
    EXPECT_FALSE(distance.intersects(box("mapLabel", 0)));
  }
}

TEST_F(MapViewUiTest, TheOnGroundDialogCancelsOnCancelAndDismissalAndProceedsOnProceed) {
  showMap();
  // Covers the drone and its surroundings, 0.01 degrees to each side.
  setSectors({sector("around", 25.19, 55.29, 25.21, 55.31)});
  container().notifier(gotoModeActiveProvider).toggle();
  ui_.step();
  const struct {
    const char* answer;
    bool proceeds;
  } answers[] = {{"gotoCancel", false}, {"escape", false}, {"gotoProceed", true}};
  for (const auto& a : answers) {
    notices.clear();
    ui_.click(QPointF(700, 300));
    // The tap is acted on after the double-tap wait, so the dialog cannot be expected right after
    // the click.
    ui_.step(1s);
    ASSERT_TRUE(state().confirmingGoto()) << a.answer;
    if (QLatin1String(a.answer) == QLatin1String("escape")) {
      ui_.key(Qt::Key_Escape);
    } else {
      QQuickItem* const button = ui_.find(QString::fromLatin1(a.answer));
      ASSERT_NE(button, nullptr) << a.answer;
      ui_.click(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)));
    }
    ui_.step(1s);
    EXPECT_FALSE(state().confirmingGoto()) << a.answer;
    // Without a drone the go-to itself refuses, which shows that it was asked for.
    EXPECT_EQ(notices, a.proceeds ? std::vector<std::string>{"No drone registered"}
                                  : std::vector<std::string>{})
        << a.answer;
    // Go-to mode outlasts each answer, so the next round can tap the map without switching it on
    // again.
    EXPECT_TRUE(container().read(gotoModeActiveProvider));
  }
}

}  // namespace
}  // namespace lumvane::mapview
