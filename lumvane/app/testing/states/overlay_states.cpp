/*
 * Pictures the flight screen's overlays: the horizon, the compass with and without a home point,
 * and the virtual sticks. One set of feeds serves all states; the configure functions clear its
 * position and home and install it in the new container, and the acts then push values into it or
 * use the mouse.
 */
#include <QQuickItem>
#include <QTest>

#include <numbers>
#include <optional>

#include "lumvane/app/flight_screen/overlays/tests/overlay_feeds.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/geo/geo.h"

namespace lumvane::uitest {
namespace {

// The length of one degree of latitude, about 111 km; dividing metres by it gives a latitude
// offset, so 1250 m is about 0.0112 degrees.
constexpr double kMetresPerDegree = geo::kEarthRadiusMeters * std::numbers::pi / 180;
// A drone over a field; the home point 1250 m behind it when it heads north.
constexpr double kDroneLat = 47.3769;
constexpr double kDroneLon = 8.5417;

OverlayFeeds& feeds() {
  static OverlayFeeds feeds;
  return feeds;
}

void withFeeds(UiHarness::Options& options) {
  // The feeds outlive each harness, so without these two resets a home point from an earlier state
  // would show up in the next picture.
  feeds().position.set(std::nullopt);
  feeds().home.set(std::nullopt);
  // An address the machine has, so no banner covers the compass.
  options.config.networkInterfaceIp = "127.0.0.1";
  options.prepareContainer = [](common::ProviderContainer& c) { feeds().install(c); };
}

void withFeedsArabic(UiHarness::Options& options) {
  withFeeds(options);
  arabic(options);
}

void horizon(UiHarness& ui) {
  feeds().setAttitude(10, 30);
  loadOverlay(ui, QStringLiteral("ArtificialHorizonWidget"), true);
}

void headingAt(UiHarness& ui, double heading) {
  feeds().setDrone(kDroneLat, kDroneLon, heading);
  ui.step();
}

void homeBehind(UiHarness& ui) {
  feeds().home.set(LatLng{kDroneLat - 1250 / kMetresPerDegree, kDroneLon});
  headingAt(ui, 0);
}

void homeAhead(UiHarness& ui) {
  // 420 m north and, at this latitude, about 300 m east: a bearing near 36 degrees. With the
  // heading at 20, home appears some 16 degrees right of straight ahead.
  feeds().home.set(LatLng{kDroneLat + 420 / kMetresPerDegree, kDroneLon + 0.004});
  headingAt(ui, 20);
}

void withSticks(UiHarness::Options& options) {
  withFeeds(options);
  options.controlsMapping.virtualGamepadEnabled = true;
}

void withSticksArabic(UiHarness::Options& options) {
  withSticks(options);
  arabic(options);
}

void mapMain(UiHarness& ui) {
  const QSize size = ui.window().size();
  // The middle of the small map at the bottom left, (136, 622) at 1280x720.
  ui.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
}

// The map main and the left stick held up and to the right, past its travel.
void leftStickDeflected(UiHarness& ui) {
  mapMain(ui);
  QQuickItem* const stick = ui.find(QStringLiteral("leftJoystick"));
  if (stick == nullptr) {
    return;
  }
  const QPoint centre = stick->mapToScene(QPointF(65, 65)).toPoint();
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, centre);
  ui.step();
  // Screen y grows downwards, so -90 is up. The offset is about 108 pixels long, beyond the 65
  // from the stick's corner to its centre on either axis. The button isn't released, so the stick
  // is still deflected when the picture is taken.
  QTest::mouseMove(&ui.window(), centre + QPoint(60, -90));
  ui.step();
}

const ScreenshotStateGroup overlayStates({
    {"overlay-horizon", withFeeds, horizon},
    {"overlay-horizon-ar", withFeedsArabic, horizon},
    {"overlay-compass-0", withFeeds, [](UiHarness& ui) { headingAt(ui, 0); }},
    {"overlay-compass-350", withFeeds, [](UiHarness& ui) { headingAt(ui, 350); }},
    {"overlay-compass-350-ar", withFeedsArabic, [](UiHarness& ui) { headingAt(ui, 350); }},
    {"overlay-compass-home-behind", withFeeds, homeBehind},
    {"overlay-compass-home-ahead-ar", withFeedsArabic, homeAhead},
    {"overlay-sticks-rest", withSticks, mapMain},
    {"overlay-sticks-rest-ar", withSticksArabic, mapMain},
    {"overlay-sticks-deflected", withSticks, leftStickDeflected},
});

}  // namespace
}  // namespace lumvane::uitest
