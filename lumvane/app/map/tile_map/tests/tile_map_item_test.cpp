/*
 * Drives a TileMapItem with hand-made Qt events and checks what reaches its camera and handlers,
 * then checks the pixels of tiles that arrive after a first frame. The gesture and key tests share
 * a fixture that puts an item in a window and records taps and wheel zooms. The drawing test
 * builds its own scene and holds the tile callbacks back until one frame has been grabbed.
 */
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWheelEvent>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace lumvane::tilemap {
namespace {

class Map {
 public:
  Map() {
    item.setParentItem(window.contentItem());
    item.setSize({800, 600});
    item.controller().moveTo({25.2048, 55.2708}, 12);
    item.setTapHandler([this](LatLng point) { taps.push_back(point); });
    item.setWheelZoomHandler(
        [this](const MapCamera& camera) { wheelZooms.push_back(camera.zoom()); });
  }

  // The first button argument is the one that changed, the second those still held: a move changes
  // none but holds the left, a release changes the left and holds none. sendEvent delivers before
  // it returns, so results can be read at once.
  void mouse(QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &event);
  }
  void drag(QPointF from, QPointF to) {
    mouse(QEvent::MouseButtonPress, from);
    mouse(QEvent::MouseMove, (from + to) / 2);
    mouse(QEvent::MouseMove, to);
    mouse(QEvent::MouseButtonRelease, to);
  }
  // A Qt event starts out accepted, so false means it was turned down. Angles count eighths of a
  // degree, 120 to a usual wheel notch, so 240 is two notches.
  bool wheel(int angle) {
    QWheelEvent event({400, 300}, {400, 300}, {}, {0, angle}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&item, &event);
    return event.isAccepted();
  }
  bool key(Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &event);
    return event.isAccepted();
  }

  // Declared before the item and so destroyed after it: setParentItem gives the item a visual
  // parent, not an owner.
  QQuickWindow window;
  TileMapItem item;
  std::vector<LatLng> taps;
  std::vector<double> wheelZooms;
};

TEST(TileMapItemTest, GesturesFollowTheirSwitches) {
  struct Case {
    const char* name;
    bool interactive;
    unsigned gestures;
    bool pans;
    bool wheelZooms;
    bool taps;
  };
  // Taps depend on the interactive switch and not on the gesture mask: the row with no gestures
  // still expects one.
  const Case cases[] = {
      {"free", true, MapGesture::drag | MapGesture::wheelZoom, true, true, true},
      {"wheel only", true, static_cast<unsigned>(MapGesture::wheelZoom), false, true, true},
      {"none", true, static_cast<unsigned>(MapGesture::none), false, false, true},
      {"not interactive", false, MapGesture::drag | MapGesture::wheelZoom, false, false, false},
  };
  for (const Case& c : cases) {
    // A new map per row, so the records start empty and the zoom at 12, from which a wheel angle
    // of 240 must lead to 13.
    Map map;
    map.item.setInteractive(c.interactive);
    map.item.setGestures(c.gestures);
    const LatLng start = map.item.controller().camera().centre();
    map.drag({400, 300}, {300, 300});
    EXPECT_EQ(map.item.controller().camera().centre() != start, c.pans) << c.name;
    EXPECT_EQ(map.wheel(240), c.wheelZooms) << c.name;
    EXPECT_EQ(map.wheelZooms.size(), c.wheelZooms ? 1u : 0u) << c.name;
    if (c.wheelZooms) {
      EXPECT_DOUBLE_EQ(map.wheelZooms.front(), 13.0) << c.name;
    }
    // A release 2 pixels across and 1 down from the press still makes a tap, placed at the
    // release. The count below also covers the earlier drag, which must have added none.
    map.mouse(QEvent::MouseButtonPress, {200, 100});
    map.mouse(QEvent::MouseButtonRelease, {202, 101});
    ASSERT_EQ(map.taps.size(), c.taps ? 1u : 0u) << c.name << " (a drag is no tap)";
    if (c.taps) {
      const LatLng expected = map.item.controller().screenToLatLng({202, 101});
      EXPECT_DOUBLE_EQ(map.taps.front().latitude, expected.latitude) << c.name;
      EXPECT_DOUBLE_EQ(map.taps.front().longitude, expected.longitude) << c.name;
    }
  }
}

TEST(TileMapItemTest, ArrowKeysPanAndLettersPassOn) {
  Map map;
  map.item.setKeyPanStep(50);
  const LatLng start = map.item.controller().camera().centre();
  const QPointF before = map.item.controller().latLngToScreen(start);
  EXPECT_TRUE(map.key(Qt::Key_Right));
  EXPECT_TRUE(map.key(Qt::Key_Down));
  const QPointF after = map.item.controller().latLngToScreen(start);
  // The camera goes right and down, so a fixed place moves left and up on screen by the step of
  // 50.
  EXPECT_NEAR(after.x() - before.x(), -50, 1e-6);
  EXPECT_NEAR(after.y() - before.y(), -50, 1e-6);
  for (const Qt::Key letter : {Qt::Key_A, Qt::Key_W, Qt::Key_Space}) {
    EXPECT_FALSE(map.key(letter)) << letter;
  }
  map.item.setInteractive(false);
  EXPECT_FALSE(map.key(Qt::Key_Left));
}

class FixedProvider : public TileProvider {
 public:
  TileImageSource getImage(const MapTileCoordinates& /*coordinates*/,
                           const TileLayerOptions& /*options*/) const override {
    return {};
  }
};

// The software renderer places a subtree added after a frame by what it recorded for the
// subtree's parent. Tiles arrive after the map has been drawn, inside a moved and clipped parent
// (the flight screen's inset): they must land inside it, not at the window's corner.
TEST(TileMapItemTest, TilesThatArriveLaterDrawInsideTheirClippedParentInSoftware) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQuickWindow window;
  window.resize(640, 480);
  QQuickItem inset(window.contentItem());
  inset.setPosition({300, 250});
  inset.setSize({200, 150});
  inset.setClip(true);
  TileMapItem map(&inset);
  map.setSize(inset.size());
  map.setBackgroundColor(Qt::black);
  map.controller().moveTo({25.2048, 55.2708}, 12);
  std::vector<std::function<void(std::optional<QImage>)>> pending;
  TileLayerSettings settings;
  // Without a fade a tile is opaque in its first frame; a partly faded one would mix with the
  // black background and miss the exact red.
  settings.fadeIn = std::chrono::milliseconds(0);
  map.setTileLayer("red", std::make_shared<FixedProvider>(), {}, settings,
                   [&pending](const MapTileCoordinates&, const TileImageSource&,
                              std::function<void(std::optional<QImage>)> done) {
                     pending.push_back(std::move(done));
                   });
  window.show();
  const QImage before = window.grabWindow();
  ASSERT_FALSE(pending.empty());
  QImage red(256, 256, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // The list is taken out before the loop, so a request made while a callback runs goes into the
  // emptied vector and not into the one being walked.
  for (auto& done : std::exchange(pending, {})) {
    done(red);
  }
  const QImage after = window.grabWindow();

  EXPECT_EQ(before.pixelColor(400, 325), QColor(Qt::black));
  EXPECT_EQ(after.pixelColor(400, 325), QColor(Qt::red)) << "inside the inset";
  // The inset spans x 300 to 500 and y 250 to 400. The first two points lie in a block of its size
  // at the window's corner, where misplaced tiles would show; the other two lie just left of it
  // and beyond its lower right corner, where missing clipping would.
  for (const QPoint outside :
       {QPoint(10, 10), QPoint(150, 100), QPoint(290, 325), QPoint(560, 440)}) {
    EXPECT_NE(after.pixelColor(outside), QColor(Qt::red)) << outside.x() << "," << outside.y();
  }
}

}  // namespace
}  // namespace lumvane::tilemap
