// The All Telemetry panel in the application root: its tiles on virtual time, the sections
// without a drone, the dots as drawn and the panel's height with every section open.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/testing/log_file.h"
#include "lumvane/app/telemetry/section_tile_model.h"
#include "lumvane/app/telemetry/tests/telemetry_feeds.h"
#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_gate_service.h"

namespace lumvane::telemetry {
namespace {

using namespace std::chrono_literals;
using testing_support::findAll;
using testing_support::findItem;
using testing_support::kSections;
using testing_support::PanelDriver;
using testing_support::TelemetryFeeds;
using uitest::UiHarness;

// Sum of the channel differences, from 0 to 765, ignoring alpha. The closest two status colours
// used below, red and amber, are 0 + 102 + 68 = 170 apart, so a tolerance of 12 allows for
// blending without confusing them.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

class TelemetryPanelTest : public testing::Test {
 protected:
  // Calling options() here is sound only because feeds_ is declared before ui_ and so already
  // exists when the harness is built.
  explicit TelemetryPanelTest(bool fakeDrone = true) : ui_(options(fakeDrone)) {}

  UiHarness::Options options(bool fakeDrone) {
    UiHarness::Options options;
    options.config.networkInterfaceIp = "127.0.0.1";
    if (fakeDrone) {
      // Overrides the panel's providers with the feeds. Without this step the sections follow the
      // application's own providers.
      options.prepareContainer = [this](common::ProviderContainer& c) { feeds_.install(c); };
    }
    return options;
  }
  void togglePanel() { panel_.togglePanel(); }
  QQuickItem* panel() { return panel_.panel(); }
  QQuickItem* list() { return panel_.list(); }
  QQuickItem* section(const QString& name) { return panel_.section(name); }
  bool expanded(const QString& name) { return panel_.expanded(name); }
  QQuickItem* content(const QString& name) { return panel_.content(name); }
  void toggleSection(const QString& name) { panel_.toggleSection(name); }
  void settle(common::Duration duration = common::Duration::zero()) { panel_.settle(duration); }
  // A missing item counts as not shown, so a false result does not tell a hidden item from one
  // that was never built.
  bool shows(QQuickItem* root, const QString& name) {
    QQuickItem* const item = findItem(root, name);
    return item != nullptr && item->isVisible();
  }

  // Declared before the harness so that it is destroyed after it: the container in ui_ holds
  // providers whose callbacks point into these feeds.
  TelemetryFeeds feeds_;
  UiHarness ui_;
  PanelDriver panel_{ui_};
};

TEST_F(TelemetryPanelTest, FirstOpenShowsTheFirstThreeSectionsOpen) {
  togglePanel();
  ASSERT_NE(panel(), nullptr);
  std::vector<bool> open;
  for (const QString& name : kSections) {
    // Closed sections have a tile too; only their content is left out.
    ASSERT_NE(section(name), nullptr) << name.toStdString();
    open.push_back(expanded(name));
  }
  EXPECT_EQ(open,
            (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
  EXPECT_EQ(content("SensorsSection"), nullptr) << "a closed section builds no rows";
  // No feed has been given a value yet. The signal section words its wait as a placeholder text,
  // while the battery section shows the loading indicator.
  QQuickItem* const signal = findItem(content("TelemetrySection"), "placeholderText");
  ASSERT_NE(signal, nullptr);
  EXPECT_TRUE(signal->isVisible());
  EXPECT_EQ(signal->property("text").toString(), QString::fromUtf8("Waiting for data\u2026"));
  EXPECT_TRUE(shows(content("BatterySection"), "loadingPlaceholder"));

  for (const char* name : {"TelemetrySection", "BatterySection", "GnssSection"}) {
    toggleSection(name);
  }
  // Longer than the 200 ms a closing tile keeps its content, so the height is measured at rest: 36
  // + 1 + 260 + 9 = 306.
  settle(300ms);
  // The title, its divider, ten headers and nine dividers.
  EXPECT_EQ(panel()->height(), 36 + 1 + 10 * 26 + 9);

  // A new panel starts again as the table says.
  togglePanel();
  // The toggle before this one closed the panel. Battery was closed by hand earlier, so finding it
  // open shows that the choice is not carried over to a new panel.
  togglePanel();
  EXPECT_TRUE(expanded("BatterySection"));
  EXPECT_FALSE(expanded("SensorsSection"));
}

TEST_F(TelemetryPanelTest, ATileKeepsItsContentWhenReopenedWithin200ms) {
  togglePanel();
  // A QPointer turns null when the item is deleted, so the later comparisons never rely on a
  // dangling pointer.
  const QPointer<QQuickItem> first = content("BatterySection");
  ASSERT_FALSE(first.isNull());

  toggleSection("BatterySection");
  settle(100ms);
  EXPECT_EQ(content("BatterySection"), first.data()) << "still there while closing";
  toggleSection("BatterySection");
  // Runs to 400 ms after the first close, well past the 200 ms mark, so a drop that reopening had
  // failed to cancel would show here.
  settle(300ms);
  EXPECT_EQ(content("BatterySection"), first.data()) << "reopened at 100 ms keeps it";

  toggleSection("BatterySection");
  settle(300ms);
  EXPECT_EQ(content("BatterySection"), nullptr) << "dropped 200 ms after closing";
  toggleSection("BatterySection");
  settle(300ms);
  QQuickItem* const rebuilt = content("BatterySection");
  ASSERT_NE(rebuilt, nullptr);
  // Deleting the old item may let the new one take the same address, but then the QPointer is
  // null. If the old item still lives, the two must differ.
  EXPECT_TRUE(first.isNull() || first.data() != rebuilt) << "reopened at 300 ms rebuilds it";
}

TEST_F(TelemetryPanelTest, ClosingThePanelWhileATileClosesLeavesNoPendingDrop) {
  togglePanel();
  toggleSection("GnssSection");
  settle(100ms);
  const QPointer<SectionTileModel> tile = section("GnssSection")->findChild<SectionTileModel*>();
  ASSERT_FALSE(tile.isNull());
  // Attached 100 ms into the closing, so it counts only changes from here on. The spy keeps its
  // count after the tile is gone.
  QSignalSpy drops(tile.data(), &SectionTileModel::buildChildrenChanged);
  togglePanel();
  // Passes the moment the drop was due, 200 ms after the tile began to close, with the panel
  // already gone.
  settle(300ms);
  settle();
  EXPECT_EQ(panel(), nullptr);
  EXPECT_TRUE(tile.isNull());
  EXPECT_EQ(drops.count(), 0);
}

TEST_F(TelemetryPanelTest, DotsAreDrawnInTheirStatusColours) {
  korvesta::VehicleDevicesDescription description;
  korvesta::VehicleSensorDescription gyro;
  gyro.sensorType = 1;
  gyro.needsCalibration = 1;
  description.sensors = {gyro, gyro};
  // Both inputs are set before the panel opens: the observable holds its value and the feed
  // replays its latest one to a provider built later.
  feeds_.description.set(DevicesDescriptionValue::data(description));
  korvesta::VehicleDevicesStatus status;
  // Bit i belongs to row i. Row 0 is online with a warning and lacks its calibration; row 1 is
  // offline.
  status.sensorsOnline = 0b01;
  status.sensorsWarning = 0b01;
  status.sensorsCalibrated = 0b00;
  feeds_.devicesStatus.add(status);
  togglePanel();
  toggleSection("SensorsSection");
  settle(300ms);

  const std::vector<QQuickItem*> rows = findAll(content("SensorsSection"), "sensorRow");
  ASSERT_EQ(rows.size(), 2u);
  const QImage image = ui_.grab();
  const auto colourAt = [&](QQuickItem* row, int column) {
    // Columns 36 px wide at the end of the row; the dot in each one's middle.
    const QPointF centre(row->width() - (4 - column) * 36 + 18, row->height() / 2);
    // Scene coordinates are in window units while the grabbed image may have more pixels, so the
    // point is scaled: at a ratio of 2, x = 100 samples pixel 200. Column 0 is centred 126 px from
    // the row's right end and column 3 at 18 px.
    const QPoint at = row->mapToScene(centre).toPoint();
    return image.pixelColor(at.x() * image.width() / ui_.window().width(),
                            at.y() * image.height() / ui_.window().height());
  };
  const QColor green(0xFF00AA44);
  const QColor red(0xFFFF4444);
  const QColor amber(0xFFFFAA00);
  const QColor online = colourAt(rows[0], 0);
  EXPECT_LT(distance(online, green), 12) << online.name().toStdString();
  EXPECT_LT(distance(colourAt(rows[0], 1), amber), 12);
  EXPECT_LT(distance(colourAt(rows[0], 2), amber), 12) << "online, not ready";
  EXPECT_LT(distance(colourAt(rows[0], 3), red), 12);
  EXPECT_LT(distance(colourAt(rows[1], 0), red), 12);
  const QColor emptyWarning = colourAt(rows[1], 1);
  // Checks that neither colour is there instead of naming the background, so a change of theme
  // does not break the test.
  EXPECT_GT(distance(emptyWarning, amber), 100) << "no warning dot for an offline sensor";
  EXPECT_GT(distance(emptyWarning, green), 100);
}

TEST_F(TelemetryPanelTest, EverySectionOpenFillsTheMaximumHeightAndScrolls) {
  korvesta::VehicleDevicesDescription description;
  // The counts come back below: 33 sensor rows, and 9 devices plus 2 services make 11 device
  // lines.
  description.sensors.resize(33);
  description.devices.resize(9);
  description.services.resize(2);
  feeds_.description.set(DevicesDescriptionValue::data(description));
  korvesta::VehicleStatus status;
  status.motorsThrottle = {1, 2, 3, 4};
  feeds_.status.add(status);
  korvesta::NetworkInterface wifi;
  wifi.interfaceType = korvesta::NetworkInterfaceType::kWifi;
  wifi.exists = 1;
  // Nine bytes are too few for a WiFi block, so each status sent below carries radio data that
  // fails to decode.
  wifi.specificData = std::vector<std::uint8_t>(9, 0);
  korvesta::NetworkStatus network;
  network.interfaces = {wifi};
  togglePanel();
  panel_.openAll();
  // Remembers where the log ends now, so the search below sees only what the repeated statuses
  // add.
  const std::size_t logged = common::readWholeFile(ui_.logPath()).size();
  // The same bad block arrives 30 times over 600 ms, but may be logged only once.
  for (int i = 0; i < 30; ++i) {
    feeds_.network.add(network);
    settle(20ms);
  }
  settle(300ms);
  // At most 520, and here (1280x720) less: the panel ends 8 above the read-out.
  QQuickItem* const readout = findItem(ui_.runtime().root(), "telemetry");
  ASSERT_NE(readout, nullptr);
  const double room = readout->mapToScene(QPointF()).y() - 8 - panel()->mapToScene(QPointF()).y();
  // Makes sure the read-out, not the 520 limit, decides the height in this window; otherwise the
  // next check would test the wrong bound.
  ASSERT_LT(room, 520);
  EXPECT_DOUBLE_EQ(panel()->height(), room);
  EXPECT_GT(list()->property("contentHeight").toDouble(), list()->height());

  const std::string log = common::readWholeFile(ui_.logPath()).substr(logged);
  // First and last match being equal means at most one entry. It also holds when there is none, so
  // the next check is needed as well.
  EXPECT_EQ(log.find("does not decode"), log.rfind("does not decode")) << log;
  EXPECT_NE(log.find("does not decode"), std::string::npos) << log;

  // The list makes tiles as they come near the view, and content() needs the tile to exist.
  // Devices comes right after Sensors in the panel's order.
  panel_.scrollTo("SensorsSection");
  EXPECT_EQ(findAll(content("SensorsSection"), "sensorRow").size(), 33u);
  EXPECT_EQ(findAll(content("DevicesSection"), "deviceLine").size(), 11u);

  QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
  settle();
  // Later movement is measured from this value, since a list view's content need not start at 0.
  const double top = list()->property("contentY").toDouble();
  // A drag upwards over the list.
  const QPoint from = panel()->mapToScene(QPointF(170, 450)).toPoint();
  QTest::mousePress(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from);
  // Fifteen moves of 20 px, 16 ms apart, make a 240 ms gesture instead of one jump. The release
  // uses the last move's position, 300 px up.
  for (int dy = 20; dy <= 300; dy += 20) {
    QTest::mouseMove(&ui_.window(), from - QPoint(0, dy));
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&ui_.window(), &update);
    settle(16ms);
  }
  QTest::mouseRelease(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 300));
  // Lets any movement left after the release run out before the position is read.
  settle(1s);
  EXPECT_GT(list()->property("contentY").toDouble(), top + 100) << "a drag scrolls the list";
}

class TelemetryPanelWithoutDroneTest : public TelemetryPanelTest {
 protected:
  // Passing false leaves the feeds uninstalled. The services are put in place after the harness is
  // built but before a test opens the panel. The notifier comes first because the service is
  // constructed with a reference to it.
  TelemetryPanelWithoutDroneTest() : TelemetryPanelTest(false) {
    ui_.services().cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
    ui_.services().videoGateService =
        std::make_unique<video_gate::VideoGateService>(*ui_.services().cameraStateNotifier);
    const std::vector<std::uint8_t> key(16, 7);
    // A null result means the stream was accepted. Its node address and camera number return in
    // the header text checked below, "0x0000001F  cam 1".
    EXPECT_EQ(ui_.services().videoGateService->addStream(common::NodeAddress(0x1F), 1, key),
              nullptr);
  }
};

TEST_F(TelemetryPanelWithoutDroneTest, LinkSectionsWaitAndTheVideoGateListsItsStreams) {
  togglePanel();
  for (const char* name :
       {"NetworkSection", "TrafficSection", "VideoGateSection", "PeerStatsSection"}) {
    toggleSection(name);
  }
  // Even after two seconds the link sections must still be waiting, while the video gate already
  // lists its stream from the local service, with no drone connected.
  settle(2s);
  for (const char* name : {"NetworkSection", "TrafficSection", "PeerStatsSection"}) {
    EXPECT_TRUE(shows(content(name), "loadingPlaceholder")) << name;
    EXPECT_FALSE(shows(content(name), "sectionRows")) << name;
  }
  QQuickItem* const gate = content("VideoGateSection");
  EXPECT_FALSE(shows(gate, "loadingPlaceholder"));
  QQuickItem* const header = findItem(gate, "streamHeader");
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->isVisible());
  EXPECT_EQ(header->property("text").toString(), "0x0000001F  cam 1");
}

}  // namespace
}  // namespace lumvane::telemetry
