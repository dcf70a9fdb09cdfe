// The flight screen over a fake drone: warning badges as drawn, telemetry at 50 Hz that leaves
// the frame alone, and overlays that keep taps from the view under them.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"
#include "lumvane/app/testing/flight_screen_fakes.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using telemetry::testing_support::findItem;
using uitest::FlightScreenFakes;
using uitest::UiHarness;

// The harness over `fakes`, with an address of this machine unless `address` says otherwise.
UiHarness::Options over(FlightScreenFakes& fakes, std::string address = "127.0.0.1") {
  // The default address belongs to this machine, which keeps both interface banners away. An empty
  // one brings up the selection banner, an unknown one the lost banner.
  UiHarness::Options options;
  options.config.networkInterfaceIp = std::move(address);
  // Holds the fakes by reference, so they must outlive the harness. The tests declare them before
  // it, which makes them the last to be destroyed.
  options.prepareContainer = [&fakes](common::ProviderContainer& container) {
    fakes.install(container);
  };
  return options;
}

// Asks for the top page's content afresh on each call, so comparing the result with an earlier
// pointer shows whether the screen was replaced.
QQuickItem* droneScreen(UiHarness& ui) { return UiHarness::pageContent(ui.topPage()); }

// The result is in logical scene units. Clicks take it as it is, but pixels of a grabbed image
// need it multiplied by the device pixel ratio.
QRectF sceneRect(const QQuickItem& item) {
  return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

// `over` with `fill` at `opacity` on top.
QColor blended(const QColor& fill, double opacity, const QColor& over) {
  // The cast cuts off the fraction, so 0.5 is added to round. A channel of 101 at opacity 0.5 over
  // 30 gives 50.5 + 15 + 0.5 = 66.
  const auto mix = [opacity](int top, int bottom) {
    return static_cast<int>(top * opacity + bottom * (1 - opacity) + 0.5);
  };
  return QColor(mix(fill.red(), over.red()), mix(fill.green(), over.green()),
                mix(fill.blue(), over.blue()));
}

// Adds up the differences of the three channels, from 0 for equal colours to 765 for black against
// white. Alpha is not compared.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// Gives four badges one level each, so one grabbed image covers all four levels. Colours are
// checked against what lies behind the badge, because the badge without a warning is half
// transparent.
TEST(WarningBadges, FillTextAndOpacityFollowTheLevel) {
  struct Case {
    const char* code;
    QColor fill;
    QColor text;
    double opacity;
  };
  const std::vector<Case> cases = {
      {"BAT", QColor(0x65, 0x65, 0x65), Qt::white, 0.5},
      {"SEN", QColor(0xE1, 0xDA, 0x3D), Qt::black, 1.0},
      {"CLB", QColor(0xFF, 0x9F, 0x57), Qt::white, 1.0},
      {"DEV", QColor(0xE8, 0x53, 0x53), Qt::white, 1.0},
  };
  FlightScreenFakes fakes;
  fakes.warnings.set(WarningLevels{
      .bat = WarnLevel::none, .sen = WarnLevel::low, .clb = WarnLevel::mid, .dev = WarnLevel::max});
  UiHarness ui(over(fakes));
  const QImage image = ui.grab();
  // The image is in device pixels while item boxes are in logical units. At a ratio of 2, a badge
  // starting at x = 100 has its fill sampled at x = 204 and its background at x = 196.
  const qreal ratio = image.devicePixelRatio();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    QQuickItem* const badge =
        findItem(ui.window().contentItem(), QStringLiteral("warning_") + QLatin1String(c.code));
    ASSERT_NE(badge, nullptr);
    const QRectF rect = sceneRect(*badge);
    // The panel just left of the badge (the gap between badges, or the panel's margin).
    const QColor behind =
        image.pixelColor(QPointF((rect.left() - 2) * ratio, rect.center().y() * ratio).toPoint());
    // Two units inside the left edge at mid height, where the check counts on finding plain fill
    // and no text.
    const QColor edge =
        image.pixelColor(QPointF((rect.left() + 2) * ratio, rect.center().y() * ratio).toPoint());
    // The limit is a sum over three channels, so 12 allows about 4 for each.
    EXPECT_LE(distance(edge, blended(c.fill, c.opacity, behind)), 12)
        << edge.name().toStdString() << " over " << behind.name().toStdString();
    // The text: the pixel inside farthest from the fill is the text colour at full coverage.
    const QColor fill = blended(c.fill, c.opacity, behind);
    // Starting from the fill makes a badge without text fail. In these cases the text colour is at
    // least 231 away from the fill, well over the limit of 60 below.
    QColor farthest = fill;
    // The two-pixel inset on each side keeps out the outline, where smoothing mixes in the panel
    // behind and could pass for text.
    for (int y = static_cast<int>(rect.top() * ratio) + 2; y < rect.bottom() * ratio - 2; ++y) {
      for (int x = static_cast<int>(rect.left() * ratio) + 2; x < rect.right() * ratio - 2; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (distance(pixel, fill) > distance(farthest, fill)) {
          farthest = pixel;
        }
      }
    }
    // Looser than the fill check, since thin smoothed strokes may have no pixel that is wholly the
    // text colour.
    EXPECT_LE(distance(farthest, blended(c.text, c.opacity, behind)), 60)
        << farthest.name().toStdString();
  }
}

// Sends position samples at 50 Hz and checks two sides: each sample changes the speed shown, while
// the frame and button facades stay silent and no item is rebuilt.
TEST(DroneScreenTelemetry, FiftyHertzChangesTheFiguresAndNotTheFrame) {
  FlightScreenFakes fakes;
  fakes.flightTime = std::chrono::duration_cast<common::Duration>(12min + 34s);
  UiHarness ui(over(fakes));
  QQuickItem* const screen = droneScreen(ui);
  ASSERT_NE(screen, nullptr);
  QObject* const frame = screen->property("frame").value<QObject*>();
  QObject* const buttons = screen->property("buttons").value<QObject*>();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(buttons, nullptr);
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (QObject* const facade : {frame, buttons}) {
    const QMetaObject* const meta = facade->metaObject();
    // Starts at methodOffset to take the signals the facade's own class declares and leave out
    // inherited ones, such as those of QObject. The spies are attached after the harness is built,
    // so signals sent during start-up don't count.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      if (meta->method(i).methodType() == QMetaMethod::Signal) {
        spies.push_back(std::make_unique<QSignalSpy>(facade, meta->method(i)));
      }
    }
  }
  // Without a single spy, the loop that expects zero signals would pass and prove nothing.
  ASSERT_FALSE(spies.empty());
  QObject* const telemetry = screen->property("telemetry").value<QObject*>();
  ASSERT_NE(telemetry, nullptr);
  EXPECT_EQ(telemetry->property("timer").toString(), QStringLiteral("12:34"));
  // Armed in POS, a manual mode.
  EXPECT_EQ(buttons->property("buttons").toStringList(),
            QStringList({QStringLiteral("F"), QStringLiteral("land"), QStringLiteral("rth")}));
  QQuickItem* const readOut = ui.find(QStringLiteral("telemetry"));
  QQuickItem* const speed = ui.find(QStringLiteral("speedFigure"));
  ASSERT_NE(readOut, nullptr);
  ASSERT_NE(speed, nullptr);

  QStringList shown;
  // Fifty steps of 20 ms make one second. The horizontal speed climbs from 1.0 to 5.9 m/s, and the
  // vertical speed stays the same, so only one figure moves from sample to sample.
  for (int sample = 0; sample < 50; ++sample) {
    VehiclePositionData position;
    position.horizontalSpeedMs = 1.0 + sample * 0.1;
    position.verticalSpeedMs = 0.5;
    fakes.position.set(position);
    ui.step(20ms);
    shown.append(speed->property("value").toString());
  }
  // Each sample adds 0.1 m/s, or 0.36 km/h, which is more than the one decimal shown, so no two
  // texts may be equal. The last one is 5.9 * 3.6 = 21.24, shown as 21.2 and padded to five
  // characters.
  shown.removeDuplicates();
  EXPECT_EQ(shown.size(), 50) << "every sample reached the read-out";
  EXPECT_EQ(shown.back(), QStringLiteral(" 21.2"));
  for (const auto& spy : spies) {
    EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
  }
  // Equal pointers mean the page and the read-out are still the same items, not new ones that
  // happen to look alike.
  EXPECT_EQ(droneScreen(ui), screen);
  EXPECT_EQ(ui.find(QStringLiteral("telemetry")), readOut);
}

// What the main view shows in these tests: a full-size item counting the presses it gets.
constexpr const char* kStandIn = R"(import QtQuick
Item {
    objectName: "standIn"
    property int presses: 0
    MouseArea {
        anchors.fill: parent
        onPressed: parent.presses++
        onWheel: wheel => parent.presses++
    }
}
)";

// Runs the same steps under three system languages and expects the English word each time, so
// translating this label would fail the test.
TEST(DroneScreenTray, TheOpenTrayToggleSaysHideInEveryLanguage) {
  for (const char16_t* language : {u"en", u"es", u"ar"}) {
    SCOPED_TRACE(QString::fromUtf16(language).toStdString());
    FlightScreenFakes fakes;
    fakes.notifications.set({{.key = "geofence", .text = "Geofence reached"}});
    UiHarness::Options options = over(fakes);
    options.systemLocales = {AppLocale::fromLanguageCode(language)};
    UiHarness ui(std::move(options));
    ui.step();
    QQuickItem* const toggle = ui.find(QStringLiteral("trayToggle"));
    ASSERT_NE(toggle, nullptr);
    // The label is read only after this click has toggled the tray and another step has let the
    // change through.
    ui.click(sceneRect(*toggle).center());
    ui.step();
    EXPECT_EQ(ui.find(QStringLiteral("trayToggleText"))->property("text").toString(), "Hide");
  }
}

TEST(DroneScreenOverlays, ATapOnEachReachesNoViewBelow) {
  // Lives at test level because each case loads the QML file from it, and the folder is deleted
  // when this object goes.
  const QTemporaryDir folder;
  QFile file(folder.filePath(QStringLiteral("StandIn.qml")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kStandIn);
  // Closing flushes the text to disk before the first case loads it by its URL.
  file.close();
  struct Case {
    std::string address;
    std::vector<const char*> overlays;
    bool blocks;
  };
  // The banners (no address; one the machine does not have) take presses on their chip alone:
  // a tap on the message reaches the view, as nothing of the flight screen lies under it.
  const std::vector<Case> cases = {
      {"127.0.0.1",
       {"telemetry", "flightButtons", "cameraButtons", "pilotTray", "menuButton",
        "allTelemetryButton"},
       true},
      {"", {"interfaceSelectionBanner"}, false},
      {"10.99.0.1", {"interfaceLostBanner"}, false},
  };
  for (const Case& c : cases) {
    FlightScreenFakes fakes;
    fakes.notifications.set({{.key = "geofence", .text = "Geofence reached"}});
    UiHarness ui(over(fakes, c.address));
    ui.find(QStringLiteral("mainView"))
        ->setProperty("source", QUrl::fromLocalFile(file.fileName()));
    ui.step();
    // A QPointer turns null when its item is destroyed. If a tap caused the screen to be rebuilt,
    // the check after the click reports it before the count is read through a dead pointer.
    const QPointer<QQuickItem> standIn = ui.find(QStringLiteral("standIn"));
    ASSERT_NE(standIn, nullptr);
    const auto presses = [&standIn] { return standIn->property("presses").toInt(); };
    ui.click(QPointF(ui.window().width() / 2.0, ui.window().height() / 2.0));
    ASSERT_EQ(presses(), 1) << "the stand-in takes a tap on open ground";

    int expected = 1;
    for (const char* name : c.overlays) {
      SCOPED_TRACE(name);
      QQuickItem* const overlay = ui.find(QLatin1String(name));
      ASSERT_NE(overlay, nullptr);
      ASSERT_TRUE(overlay->isVisible());
      const QRectF box = sceneRect(*overlay);
      // The middle, and just inside the corners that lie on no button of the banner.
      for (const QPointF point :
           {box.center(), box.topLeft() + QPointF(3, 3), box.bottomLeft() + QPointF(3, -3)}) {
        ui.click(point);
        ASSERT_NE(standIn, nullptr)
            << "the screen was rebuilt at " << point.x() << "," << point.y();
        // The count runs on across overlays and points. Three taps on a banner take it from 1 to
        // 4, while the 18 taps on the six blocking overlays leave it at 1.
        expected += c.blocks ? 0 : 1;
        EXPECT_EQ(presses(), expected) << "at " << point.x() << "," << point.y();
      }
    }
  }
}

}  // namespace
}  // namespace lumvane
