/*
 * Pins down the arithmetic under the map: projection from degrees to world pixels, the way back
 * through a camera, the limits on zoom and latitude, fitting a box, and the controller that
 * reports moves. The camera cases share one helper, so they work in an 800 x 600 view with zoom
 * held between 8 and 17. Most expectations compare pixels and not degrees, since a pixel error
 * means the same at every zoom.
 */
#include "lumvane/app/map/tile_map/map_camera.h"

#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

namespace lumvane::tilemap {
namespace {

constexpr double kDegreeTolerance = 1e-9;

// The camera is built at zoom 0, below its own minimum of 8, and only moveTo gives it the place
// under test. A zoom outside 8 to 17 may be passed on purpose: it comes back clamped.
MapCamera cameraAt(LatLng centre, double zoom, QSizeF viewport = {800, 600}) {
  MapCamera camera({0, 0}, 0, 8, 17);
  camera.setViewport(viewport);
  camera.moveTo(centre, zoom);
  return camera;
}

TEST(MapCameraTest, ProjectsKnownPixelsAtSeveralZooms) {
  struct Case {
    LatLng point;
    double zoom;
    QPointF pixel;
  };
  // The world is 256 * 2^zoom pixels square with its origin at the north-west corner, so y grows
  // southwards. At zoom 3 it is 2048 wide and longitude 0 falls at 1024; longitude 90 lies at (90
  // + 180) / 360 = 0.75 of the width.
  const Case cases[] = {
      {{0, 0}, 0, {128, 128}},
      {{0, -180}, 1, {0, 256}},
      {{kMaxLatitude, 180}, 2, {1024, 0}},
      {{-kMaxLatitude, 0}, 3, {1024, 2048}},
      // Beyond the mercator limit the latitude is clamped, not extrapolated.
      {{89.9, 0}, 3, {1024, 0}},
      {{-90, 0}, 3, {1024, 2048}},
      // Fractional zoom scales the world continuously.
      {{0, 90}, 0.5, {256 * std::sqrt(2.0) * 0.75, 256 * std::sqrt(2.0) * 0.5}},
  };
  for (const Case& c : cases) {
    const QPointF pixel = project(c.point, c.zoom);
    EXPECT_NEAR(pixel.x(), c.pixel.x(), 1e-6) << c.point.latitude << "," << c.zoom;
    EXPECT_NEAR(pixel.y(), c.pixel.y(), 1e-6) << c.point.latitude << "," << c.zoom;
  }
}

TEST(MapCameraTest, ScreenAndLatLngRoundTripWithTheCurrentCamera) {
  const LatLng dubai{25.2048, 55.2708};
  for (const double zoom : {8.0, 12.5, 17.0}) {
    const MapCamera camera = cameraAt(dubai, zoom);
    const QPointF centre = camera.latLngToScreen(dubai);
    EXPECT_NEAR(centre.x(), 400, 1e-6);
    EXPECT_NEAR(centre.y(), 300, 1e-6);
    for (const QPointF screen : {QPointF(0, 0), QPointF(799, 13), QPointF(250.5, 599)}) {
      // Starting from a screen point exercises the inverse first, then the forward projection, at
      // a corner and near two edges where an offset error would show.
      const QPointF back = camera.latLngToScreen(camera.screenToLatLng(screen));
      EXPECT_NEAR(back.x(), screen.x(), 1e-6) << zoom;
      EXPECT_NEAR(back.y(), screen.y(), 1e-6) << zoom;
    }
    // One tile width east is 256 pixels to the right whatever the zoom.
    const double tileDegrees = 360.0 / std::exp2(zoom);
    const QPointF east = camera.latLngToScreen({dubai.latitude, dubai.longitude + tileDegrees});
    EXPECT_NEAR(east.x() - centre.x(), 256, 1e-6);
  }
}

TEST(MapCameraTest, MoveToClampsZoomAndLatitudeAtOnce) {
  struct Case {
    LatLng centre;
    double zoom;
    LatLng expectedCentre;
    double expectedZoom;
  };
  const Case cases[] = {
      {{10, 20}, 12.25, {10, 20}, 12.25},     {{10, 20}, 3, {10, 20}, 8},
      {{10, 20}, 19, {10, 20}, 17},           {{88, 20}, 9, {kMaxLatitude, 20}, 9},
      {{-88, 20}, 9, {-kMaxLatitude, 20}, 9},
  };
  for (const Case& c : cases) {
    const MapCamera camera = cameraAt(c.centre, c.zoom);
    EXPECT_NEAR(camera.centre().latitude, c.expectedCentre.latitude, kDegreeTolerance);
    EXPECT_NEAR(camera.centre().longitude, c.expectedCentre.longitude, kDegreeTolerance);
    EXPECT_DOUBLE_EQ(camera.zoom(), c.expectedZoom);
  }
}

TEST(MapCameraTest, FitBoundsIsUnsnappedAndClampedToTheLimits) {
  struct Case {
    const char* name;
    LatLng southWest;
    LatLng northEast;
    double expectedZoom;
  };
  // 800 x 600 less 32 px on every side leaves 736 x 536.
  const double width = 736.0;
  const double span = 0.05;
  // At zoom 0 a pixel covers 360 / 256 degrees, so 0.05 degrees is about 0.0356 px; filling 736 px
  // takes a scale of 20700, which is zoom 14.34.
  const double fitted = std::log2(width / (span / 360.0 * 256.0));
  const Case cases[] = {
      {"fractional", {0, 0}, {0.0001, span}, fitted},
      {"whole world clamps to 8", {-80, -180}, {80, 180}, 8},
      {"a point clamps to 17", {1, 1}, {1, 1}, 17},
      {"tiny box clamps to 17", {1, 1}, {1.00001, 1.00001}, 17},
  };
  for (const Case& c : cases) {
    MapCamera camera = cameraAt({50, 50}, 10);
    camera.fitBounds(c.southWest, c.northEast, 32);
    EXPECT_NEAR(camera.zoom(), c.expectedZoom, 1e-9) << c.name;
    const QPointF centre = camera.latLngToScreen(camera.centre());
    const QPointF sw = camera.latLngToScreen(c.southWest);
    const QPointF ne = camera.latLngToScreen(c.northEast);
    // The box is centred by its middle in pixels. The mean of two latitudes would be off, because
    // mercator stretches towards the poles.
    EXPECT_NEAR((sw.x() + ne.x()) / 2, centre.x(), 1e-6) << c.name;
    EXPECT_NEAR((sw.y() + ne.y()) / 2, centre.y(), 1e-6) << c.name;
  }
  // The tall box fits the height instead, and its edges touch the padding exactly.
  MapCamera camera = cameraAt({50, 50}, 10);
  // 0.1 degrees of latitude against 0.001 of longitude makes the 536 px of height the tighter
  // limit.
  camera.fitBounds({24.9, 55.0}, {25.0, 55.001}, 32);
  EXPECT_NEAR(camera.latLngToScreen({24.9, 55.0}).y(), 600 - 32, 1e-6);
  EXPECT_NEAR(camera.latLngToScreen({25.0, 55.0}).y(), 32, 1e-6);
  EXPECT_NE(camera.zoom(), std::round(camera.zoom()));
}

TEST(MapControllerTest, SignalsOnlyRealChangesAndZoomsAroundTheAnchor) {
  MapController controller(MapCamera({25, 55}, 12, 8, 17));
  controller.setViewport({800, 600});
  // Attached after setViewport, so only the moves below are counted.
  const QSignalSpy changes(&controller, &MapController::cameraChanged);
  controller.moveTo({25, 55}, 12);
  controller.moveTo({25, 55}, 30);
  // Zoom 30 was already clamped to 17 and 40 clamps to 17 as well, so the camera stays equal and
  // no second signal comes.
  controller.moveTo({25, 55}, 40);
  EXPECT_EQ(changes.count(), 1);

  controller.moveTo({25, 55}, 12);
  const QPointF anchor(100, 450);
  const LatLng under = controller.screenToLatLng(anchor);
  controller.zoomAround(anchor, 1.5);
  EXPECT_DOUBLE_EQ(controller.camera().zoom(), 13.5);
  const QPointF after = controller.latLngToScreen(under);
  EXPECT_NEAR(after.x(), anchor.x(), 1e-6);
  EXPECT_NEAR(after.y(), anchor.y(), 1e-6);

  const LatLng before = controller.screenToLatLng({400, 300});
  // A negative x pulls the map left: the point at the centre, x = 400, ends at 144.
  controller.panBy({-256, 0});
  EXPECT_NEAR(controller.latLngToScreen(before).x(), 400 - 256, 1e-6);
}

}  // namespace
}  // namespace lumvane::tilemap
