/*
 * Drives the map's view model the way the view does, with taps, corner drags and gestures, and
 * checks the camera, the markers and the shared provider state that result. Tests set vehicle and
 * terrain values through MapProviders, build the model with make(), act, and settle before they
 * read anything that depends on providers. Values set before make() test the starting state, and
 * values set afterwards test how the model reacts. Marker checks read the model's layers as plain
 * variant maps, and some compute screen positions from them.
 */
#include "lumvane/app/map/map_view_model.h"

#include <gtest/gtest.h>

#include <QLineF>
#include <QRectF>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "lumvane/app/map/tests/map_view_fixture.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/map/tile_map/map_gesture.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"

namespace lumvane::mapview {
namespace {

using namespace std::chrono_literals;
using testing_support::MapProviders;
using testing_support::sector;
using tilemap::MapGesture;

class MapViewModelTest : public ::testing::Test {
 protected:
  // Interactive and compact are set as opposites, both before attach(): the main map is
  // interactive, the inset is compact. A further call replaces the model, so references from an
  // earlier call are no longer valid.
  MapViewModel& make(bool interactive = true) {
    state_ = std::make_unique<MapViewModel>();
    state_->setInteractive(interactive);
    state_->setCompact(!interactive);
    state_->attach(p_.c);
    p_.settle();
    return *state_;
  }

  // The markers of every layer, by kind, in drawing order.
  std::vector<QVariantMap> markers(const QString& kind) const {
    // The walk keeps the order of layers and of items within them, which lets tests pick a label
    // by its index.
    std::vector<QVariantMap> found;
    for (const QVariant& layer : state_->layers()) {
      for (const QVariant& item : layer.toMap().value("items").toList()) {
        if (item.toMap().value("kind") == kind) {
          found.push_back(item.toMap());
        }
      }
    }
    return found;
  }
  std::vector<QString> labels() const {
    std::vector<QString> texts;
    for (const QVariantMap& label : markers("label")) {
      texts.push_back(label.value("text").toString());
    }
    return texts;
  }
  std::optional<TerrainSelection> selection() { return p_.c.read(terrainSelectionProvider); }
  std::optional<std::string> selectedSector() { return p_.c.read(terrainSelectedSectorIdProvider); }
  void gotoMode() {
    // This toggles, so a second call in the same test would switch go-to mode off again.
    p_.c.notifier(gotoModeActiveProvider).toggle();
    p_.settle();
  }

  // Declared before the model, so the model is destroyed while the container it is attached to
  // still exists.
  MapProviders p_;
  std::unique_ptr<MapViewModel> state_;
};

TEST_F(MapViewModelTest, WithoutAPositionTheMapOpensOnTheDefaultPointWithFreeGestures) {
  // With no position the model falls back to a fixed point, at the closest zoom the camera allows.
  MapViewModel& state = make();
  const tilemap::MapCamera& camera = state.controller()->camera();
  EXPECT_EQ(camera.centre(), (LatLng{25.2048, 55.2708}));
  EXPECT_EQ(camera.zoom(), 17);
  EXPECT_EQ(camera.minZoom(), 8);
  EXPECT_EQ(camera.maxZoom(), 17);
  EXPECT_TRUE(markers("drone").empty());
  EXPECT_TRUE(state.doubleTapZoom());
}

TEST_F(MapViewModelTest, GesturesFollowInputFollowingAndCornerDrag) {
  const unsigned free = MapGesture::drag | MapGesture::pinchMove | MapGesture::pinchZoom |
                        MapGesture::doubleTapZoom | MapGesture::doubleTapDragZoom |
                        MapGesture::wheelZoom;
  const struct {
    bool interactive;
    bool dragging;
    bool following;
    unsigned gestures;
  } cases[] = {
      {false, false, false, 0},
      {true, true, false, 0},
      {true, false, true, MapGesture::pinchZoom | MapGesture::wheelZoom},
      {true, false, false, free},
  };
  for (const auto& c : cases) {
    // A held corner or a map without input allows no gesture. Following keeps only pinch and wheel
    // zoom, since a pan would pull the centre off the drone.
    EXPECT_EQ(mapInteractionFlags(c.interactive, c.dragging, c.following), c.gestures);
  }
  // Following needs the drone online (no value is offline) and its position known.
  p_.setPosition(10, 20);
  // The position is known before the model is built, so the camera starts on it even though the
  // drone is not yet online.
  MapViewModel& state = make();
  EXPECT_EQ(state.controller()->camera().centre(), (LatLng{10, 20}));
  EXPECT_FALSE(state.following()) << "no online value yet";
  p_.setOnline(true);
  EXPECT_TRUE(state.following());
  EXPECT_FALSE(state.doubleTapZoom());
  p_.setOnline(false);
  EXPECT_EQ(state.gestures(), free);
}

// In the order of the station's start: the map is made, the first position comes while the drone
// is not online yet, and then the drone comes online standing still.
TEST(MapViewStartTest, TheCameraCentresOnTheDroneWhenItComesOnlineUnlessTheMapWasMoved) {
  // The model is built by hand here because the first position has to arrive after attach(), when
  // the camera already stands on the default point.
  const LatLng fallback{MapViewModel::kDefaultLatitude, MapViewModel::kDefaultLongitude};
  const LatLng drone{47.0, 8.0};
  const struct {
    const char* name;
    bool interactive;
    // What happens between the first position and online.
    std::function<void(MapProviders&, tilemap::MapController&)> meanwhile;
    bool centred;
  } cases[] = {
      {"the inset", false, [](MapProviders&, tilemap::MapController&) {}, true},
      {"the main map", true, [](MapProviders&, tilemap::MapController&) {}, true},
      {"panned by the operator", true,
       [](MapProviders&, tilemap::MapController& map) {
         map.panBy({120, -40});
       },
       false},
      {"zoomed by the operator", true,
       [](MapProviders&, tilemap::MapController& map) {
         map.zoomAround({10, 10}, -2);
       },
       false},
      {"the terrain panel open", true,
       [](MapProviders& p, tilemap::MapController&) {
         // The panel does not move the camera, but while it is open the map does not follow, so
         // coming online must not centre it.
         p.c.notifier(terrainPanelOpenProvider).toggle();
         p.settle();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapProviders p;
    MapViewModel state;
    state.setInteractive(c.interactive);
    state.setCompact(!c.interactive);
    state.attach(p.c);
    p.settle();
    p.setPosition(drone.latitude, drone.longitude);
    // Longer than the whole glide, so a camera that was going to move would have done so by now.
    p.scheduler.advance(1s);
    tilemap::MapController& map = *state.controller();
    ASSERT_EQ(map.camera().centre(), fallback) << "an offline drone moves no camera";
    c.meanwhile(p, map);
    // Taken after the operator's action, so the comparison below expects that pan or zoom to be
    // kept and not undone.
    const tilemap::MapCamera before = map.camera();
    // No new position comes with this, so the centring must use the one already known.
    p.setOnline(true);
    if (c.centred) {
      EXPECT_EQ(map.camera().centre(), drone);
      EXPECT_EQ(map.camera().zoom(), before.zoom());
    } else {
      EXPECT_EQ(map.camera(), before);
    }
    // The marker stands on the drone in every case; only the camera depends on what the operator
    // did.
    EXPECT_EQ(*state.marker().displayed(), drone);
  }
}

TEST_F(MapViewModelTest, TapsSetCornersThenGotoThenSelectSectors) {
  // The sectors overlap from 10.5 to 11 north and from 20.5 to 21 east. So 10.7, 20.7 lies in
  // both, 11.5, 21.5 only in b, and 30, 30 in neither.
  p_.setSectors({sector("a", 10, 20, 11, 21), sector("b", 10.5, 20.5, 12, 22)});
  MapViewModel& state = make();
  // The panel closed: any sector tap clears the selected sector.
  p_.c.notifier(terrainSelectedSectorIdProvider).select("b");
  state.tap(10.7, 20.7);
  EXPECT_EQ(selectedSector(), std::nullopt);
  p_.c.notifier(terrainPanelOpenProvider).toggle();
  p_.settle();
  state.tap(10.7, 20.7);
  EXPECT_EQ(selectedSector(), "a") << "the first in list order";
  state.tap(11.5, 21.5);
  EXPECT_EQ(selectedSector(), "b");
  state.tap(30, 30);
  EXPECT_EQ(selectedSector(), std::nullopt);

  // A selection takes taps before go-to mode.
  gotoMode();
  // Both modes are now on, so the taps below show which one gets them.
  p_.c.notifier(terrainSelectionProvider).startSelection();
  p_.settle();
  state.tap(10.1, 20.1);
  p_.settle();
  state.tap(10.3, 20.4);
  p_.settle();
  // Both corners are set by now, so this third tap must change neither of them.
  state.tap(10.6, 20.6);
  p_.settle();
  ASSERT_TRUE(selection());
  EXPECT_EQ(selection()->firstCorner, (LatLng{10.1, 20.1}));
  EXPECT_EQ(selection()->secondCorner, (LatLng{10.3, 20.4}));
  // The drone is not armed, so a tap that reached go-to would have left a refusal here.
  EXPECT_TRUE(p_.notices.empty());
  EXPECT_EQ(state_->corners().size(), 4);
  EXPECT_EQ(markers("selectionLabel").size(), 2u);
}

TEST_F(MapViewModelTest, GotoTapsAreRefusedInOrderAndAskOnTheGround) {
  p_.setSectors({sector("a", 10, 20, 11, 21)});
  MapViewModel& state = make();
  gotoMode();
  // The first row fails both checks and reports the terrain, which shows that it is tested before
  // arming. The last point lies inside sector a, so only arming is left to refuse it.
  const struct {
    LatLng point;
    bool armed;
    const char* notice;
  } refusals[] = {
      {{30, 30}, false, "Goto failed: Terrain not loaded for this area"},
      {{30, 30}, true, "Goto failed: Terrain not loaded for this area"},
      {{10.5, 20.5}, false, "Goto failed: Drone is not armed"},
  };
  for (const auto& r : refusals) {
    // Cleared on each pass so that the count of one covers this tap alone.
    p_.notices.clear();
    p_.armedValue.set(r.armed);
    p_.settle();
    state.tap(r.point.latitude, r.point.longitude);
    p_.settle();
    ASSERT_EQ(p_.notices.size(), 1u) << r.notice;
    EXPECT_EQ(p_.notices.front(), r.notice);
    EXPECT_TRUE(p_.c.read(gotoModeActiveProvider)) << "go-to mode stays on";
  }

  p_.armedValue.set(true);
  p_.onGroundValue.set(true);
  p_.settle();
  // Declining comes first: go-to mode must survive it, or the tap in the second pass would not ask
  // again.
  for (const bool proceed : {false, true}) {
    p_.notices.clear();
    state.tap(10.5, 20.5);
    p_.settle();
    ASSERT_TRUE(state.confirmingGoto());
    // Values may change while the dialog is open; the tapped point is kept.
    p_.onGroundValue.set(false);
    p_.settle();
    state.answerGotoConfirmation(proceed);
    p_.settle();
    EXPECT_FALSE(state.confirmingGoto());
    // With no drone connected the go-to itself refuses, which shows that it was called.
    EXPECT_EQ(p_.notices.empty(), !proceed) << proceed;
    // Back on the ground, so that the next tap asks for confirmation again.
    p_.onGroundValue.set(true);
    p_.settle();
  }
}

TEST_F(MapViewModelTest, LabelsAppearPastFiveMetresAndOneKilometre) {
  const double metre = testing_support::kDegreesPerMetre;
  for (const auto& c : testing_support::kLabelCases) {
    p_.setPosition(0, 0);
    GotoTargetRecord target;
    target.latitude = c.gotoMetres * metre;
    target.altitude = 35.4;
    p_.targetValue.set(target);
    // Home lies south and the target north of the drone, so the two distances are independent of
    // each other.
    p_.homeValue.set(LatLng{-c.homeMetres * metre, 0});
    p_.settle();
    make();
    EXPECT_EQ(labels(), c.labels) << c.gotoMetres;
    // The markers stay even at the distances where their labels are hidden.
    EXPECT_EQ(markers("gotoTarget").size(), 1u);
    EXPECT_EQ(markers("home").size(), 1u);
    EXPECT_EQ(markers("drone").size(), 1u);
  }
}

TEST_F(MapViewModelTest, TheTargetShowsItsHeightAboveTheTerrainThereElseAboveSeaLevel) {
  const double metre = testing_support::kDegreesPerMetre;
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const lumvane::testing_support::TerrainFixture terrain(folder.filePath("terrain").toStdString());
  // Hills 518 m high around the drone; none in memory a degree north.
  terrain.writeArea(-0.01, -0.01, 0.01, 0.01, 518.0F);
  // Put in place before make(), so each model finds the terrain in memory from its start.
  p_.services.terrainCacheService = terrain.load(-0.01, -0.01, 0.01, 0.01);
  // 548.4 is 30.4 m above the 518 m hills and shows as 30; 548.5 shows as 31. The last target is
  // exactly one degree north, outside the loaded area, so its own altitude is shown instead.
  const struct {
    const char* name;
    double northMetres;
    double altitude;
    QString label;
  } cases[] = {
      {"over the hills", 100, 548.4, "30 m GND"},
      {"the mission altitude rounds away from zero", 100, 548.5, "31 m GND"},
      {"no terrain in memory there", 111319.49, 548.4, "548 m AMSL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p_.setPosition(0, 0);
    GotoTargetRecord target;
    target.latitude = c.northMetres * metre;
    target.altitude = c.altitude;
    p_.targetValue.set(target);
    p_.settle();
    make();
    // No home is set, so there are just the height and the distance to the target.
    ASSERT_EQ(labels().size(), 2U);
    EXPECT_EQ(labels()[0], c.label);
  }
}

// The screen rectangle of a marker with the map at `zoom`, in world pixels, moved aside as the
// map item moves it.
QRectF screenBox(const QVariantMap& marker, double zoom) {
  const QPointF at = tilemap::project(
      {marker.value("latitude").toDouble(), marker.value("longitude").toDouble()}, zoom);
  const QSizeF size(marker.value("width").toDouble(), marker.value("height").toDouble());
  // The aside place holds strictly below the threshold zoom. A marker without that key keeps dx
  // and dy at every zoom.
  const bool aside =
      marker.contains("asideBelowZoom") && zoom < marker.value("asideBelowZoom").toDouble();
  const QPointF offset =
      aside ? QPointF(marker.value("asideDx").toDouble(), marker.value("asideDy").toDouble())
            : QPointF(marker.value("dx").toDouble(), marker.value("dy").toDouble());
  // The offset moves the centre of the box, not its top-left corner.
  return {at + offset - QPointF(size.width(), size.height()) / 2, size};
}

TEST_F(MapViewModelTest, TheGotoDistanceLabelSitsAboveItsPointUnlessItWouldCoverAnEndThere) {
  const double metre = testing_support::kDegreesPerMetre;
  for (const double bearing : {0, 10, 45, 80, 90, 135, 180, 225, 270, 315}) {
    p_.setPosition(0, 0);
    GotoTargetRecord target;
    // At the equator a degree of longitude is as long as one of latitude, so the same factor
    // serves both axes.
    target.latitude = 209 * std::cos(bearing * std::numbers::pi / 180) * metre;
    target.longitude = 209 * std::sin(bearing * std::numbers::pi / 180) * metre;
    target.altitude = 35;
    p_.targetValue.set(target);
    p_.settle();
    make();
    ASSERT_EQ(labels(), (std::vector<QString>{"35 m AMSL", "209 m"})) << bearing;
    const QVariantMap distance = markers("label")[1];
    QVariantMap atItsPoint = distance;
    // Without the threshold screenBox uses dx and dy at every zoom, which gives the place the
    // label would have if it never moved.
    atItsPoint.remove("asideBelowZoom");
    // From a line under a pixel long, where the midpoint is on the target, to one across the map.
    for (double zoom = 8; zoom <= 19; zoom += 0.25) {
      // The label must keep clear of three boxes: the target, the drone and the target's altitude
      // label.
      const QRectF ends[]{screenBox(markers("gotoTarget")[0], zoom),
                          screenBox(markers("drone")[0], zoom),
                          screenBox(markers("label")[0], zoom)};
      const auto coversAnEnd = [&ends](const QRectF& box) {
        return std::any_of(std::begin(ends), std::end(ends),
                           [&box](const QRectF& end) { return box.intersects(end); });
      };
      const QRectF label = screenBox(distance, zoom);
      const QRectF ownPlace = screenBox(atItsPoint, zoom);
      EXPECT_FALSE(coversAnEnd(label)) << bearing << " at zoom " << zoom;
      // This works both ways: a label that moves without need fails just like one that stays and
      // covers an end.
      EXPECT_EQ(label == ownPlace, !coversAnEnd(ownPlace))
          << bearing << " at zoom " << zoom << ": aside only where its own place covers an end";
      const QLineF line(tilemap::project(target.point(), zoom), tilemap::project({0, 0}, zoom));
      // The mean of the ends' latitudes sits a fraction of a pixel off the line's middle.
      EXPECT_LT(QLineF(ownPlace.center(), line.center() + QPointF(0, -28)).length(), 0.5)
          << "28 px above its point";
      if (label != ownPlace) {
        // Aside: every corner on one side of the line, so the dashes run clear of it.
        const auto side = [&line](QPointF corner) {
          // The cross product's sign tells the side. For a line from (0, 0) to (10, 0), the corner
          // (5, 3) gives 30 and (5, -3) gives -30. Two corners on the same side have a positive
          // product, and one on the line gives 0 and fails.
          const QPointF along = line.p2() - line.p1();
          const QPointF to = corner - line.p1();
          return along.x() * to.y() - along.y() * to.x();
        };
        const double first = side(label.topLeft());
        for (const QPointF corner : {label.topRight(), label.bottomLeft(), label.bottomRight()}) {
          EXPECT_GT(first * side(corner), 0) << bearing << " at zoom " << zoom;
        }
      }
      // Still the line's label: beside its midpoint, not drifted across the map.
      EXPECT_LT(QLineF(label.center(), line.center()).length(), 120) << bearing;
    }
  }
}

TEST_F(MapViewModelTest, ACornerDragMovesItsEdgesAndSurvivesCrossingTheOppositeCorner) {
  MapViewModel& state = make();
  state.controller()->setViewport({800, 600});
  state.controller()->moveTo({10, 20}, 15);
  auto& notifier = p_.c.notifier(terrainSelectionProvider);
  notifier.setBounds(10, 20, 10.01, 20.01);
  p_.settle();
  state.pressCorner();
  EXPECT_EQ(state.gestures(), 0u) << "the map does not pan under a held corner";
  const LatLng centre = state.controller()->camera().centre();
  // Drag the south-west corner far past the north-east one.
  const QPointF ne = state.controller()->latLngToScreen({10.01, 20.01});
  const QPointF sw = state.controller()->latLngToScreen({10, 20});
  // The offset carries the corner onto the north-east one and 50 px beyond it. Screen y grows
  // downwards, so -50 is further north.
  state.dragCorner(static_cast<int>(CornerType::sw), ne.x() - sw.x() + 50, ne.y() - sw.y() - 50);
  p_.settle();
  state.releaseCorner();
  EXPECT_EQ(state.controller()->camera().centre(), centre);
  const auto bounds = selection()->bounds();
  ASSERT_TRUE(bounds);
  // The corners have swapped roles: the old north-east corner, which did not move, is now the
  // south-west of the bounds.
  EXPECT_NEAR(bounds->south, 10.01, 1e-9);
  EXPECT_NEAR(bounds->west, 20.01, 1e-9);
  EXPECT_GT(bounds->north, 10.01);
  EXPECT_GT(bounds->east, 20.01);
  EXPECT_NE(state.gestures(), 0u);
}

TEST_F(MapViewModelTest, FocusFitsTheSectorThenConsumesIt) {
  MapViewModel& state = make();
  state.controller()->setViewport({800, 600});
  // About 110 m across, so fitting it to 800 by 600 would need a closer zoom than the camera
  // allows.
  p_.c.notifier(terrainFocusSectorProvider).focus(sector("a", 10, 20, 10.001, 20.001));
  p_.settle();
  EXPECT_EQ(state.controller()->camera().zoom(), 17) << "clamped to the native tiles";
  EXPECT_NEAR(state.controller()->camera().centre().latitude, 10.0005, 1e-6);
  EXPECT_EQ(p_.c.read(terrainFocusSectorProvider), std::nullopt);
  // Half the world wide, far more than fits at the lowest zoom, so the zoom stops at 8.
  p_.c.notifier(terrainFocusSectorProvider).focus(sector("b", -40, -80, 60, 100));
  p_.settle();
  EXPECT_EQ(state.controller()->camera().zoom(), 8);
}

TEST_F(MapViewModelTest, ThePanelStopsFollowingAndClosingItGlidesToTheLatestPosition) {
  p_.setPosition(10, 20);
  p_.setOnline(true);
  MapViewModel& state = make();
  auto& panel = p_.c.notifier(terrainPanelOpenProvider);
  // The panel starts closed, so this opens it.
  panel.toggle();
  p_.settle();
  EXPECT_FALSE(state.following());
  p_.setPosition(10.001, 20);
  p_.scheduler.advance(1s);
  EXPECT_EQ(state.controller()->camera().centre(), (LatLng{10, 20})) << "the camera stays";
  EXPECT_EQ(*state.marker().displayed(), (LatLng{10.001, 20}));
  panel.close();
  p_.settle();
  p_.scheduler.advance(1s);
  EXPECT_TRUE(state.following());
  // The marker already stands there: closing moves nothing until the next position.
  EXPECT_EQ(state.controller()->camera().centre(), (LatLng{10, 20}));
  // Following is on again, so this update takes the camera along with the marker.
  p_.setPosition(10.002, 20);
  p_.scheduler.advance(1s);
  EXPECT_EQ(state.controller()->camera().centre(), (LatLng{10.002, 20}));
}

TEST_F(MapViewModelTest, ALayerSwitchReplacesTheTileLayer) {
  MapViewModel& state = make();
  const QString before = state.tileLayerIdentity();
  EXPECT_TRUE(before.startsWith("local-first-satellite-"));
  EXPECT_TRUE(state.networkTemplate().endsWith("/World_Imagery/MapServer/tile/{z}/{y}/{x}"));
  // The identity contains the layer's name, so the switch changes it together with the address
  // template. The checks look only at the end of the template, where the row comes before the
  // column.
  p_.c.notifier(mapTileLayerProvider).setLayer(MapTileLayerType::openStreetMap);
  p_.settle();
  EXPECT_TRUE(state.tileLayerIdentity().startsWith("local-first-openStreetMap-"));
  EXPECT_TRUE(state.networkTemplate().endsWith("/World_Street_Map/MapServer/tile/{z}/{y}/{x}"));
}

}  // namespace
}  // namespace lumvane::mapview
