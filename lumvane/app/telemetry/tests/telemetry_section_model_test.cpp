/*
 * Feeds made-up drone messages into a provider container and checks the texts and status colours
 * that the telemetry sections show for them. A test attaches its sections, adds a message to a
 * feed, runs the fake scheduler until idle, then compares phase, placeholder or list rows with
 * plain string tables. The sections of one test share the fixture's scheduler, feeds and
 * container, so one message can reach several of them. The last two tests drive the expandable
 * tile alone, in virtual time.
 */
#include "lumvane/app/telemetry/telemetry_section_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/app/telemetry/section_tile_model.h"
#include "lumvane/app/telemetry/telemetry_helpers.h"
#include "lumvane/app/telemetry/tests/telemetry_feeds.h"

namespace lumvane::telemetry {
namespace {

using namespace std::chrono_literals;
using testing_support::TelemetryFeeds;
using Section = TelemetrySectionModel::Section;
using Table = std::vector<std::vector<std::string>>;

// Every row of a list model as texts, the key left out.
Table tableOf(const KeyedListModel& model) {
  // Cells are read from Qt::UserRole + 1 upwards, so a model with four roles gives three cells a
  // row. A role that holds a list has no text form and comes out as "", so nested rows must be
  // read from the model directly.
  Table table;
  const int roles = static_cast<int>(model.roleNames().size());
  for (int row = 0; row < model.rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int role = 1; role < roles; ++role) {
      cells.push_back(model.data(model.index(row), Qt::UserRole + role).toString().toStdString());
    }
    table.push_back(std::move(cells));
  }
  return table;
}

Table rowsOf(TelemetrySectionModel& section) { return tableOf(*section.rows()); }

// Held as std::string so that they compare directly with the cells of a Table.
const std::string kGreen = kStatusGreen.toStdString();
const std::string kRed = kStatusRed.toStdString();
const std::string kAmber = kStatusAmber.toStdString();

// The feeds go into the container before a section attaches. The destructor body disposes the
// container while the feeds and the scheduler still exist.
class TelemetrySectionsTest : public testing::Test {
 protected:
  TelemetrySectionsTest() { feeds.install(container); }
  ~TelemetrySectionsTest() override { container.dispose(); }

  // The section is chosen before it attaches, and the scheduler is drained before the model is
  // returned, so the caller can check its first phase at once.
  std::unique_ptr<TelemetrySectionModel> make(Section shown) {
    auto section = std::make_unique<TelemetrySectionModel>();
    section->setSection(shown);
    section->attach(container);
    settle();
    return section;
  }
  void settle() { scheduler.runUntilIdle(); }
  // Sets the whole description, in place of any earlier one, and lets attached sections catch up
  // before the caller checks them.
  void describe(korvesta::VehicleDevicesDescription description) {
    feeds.description.set(DevicesDescriptionValue::data(std::move(description)));
    settle();
  }

  // Members are destroyed in reverse order, so the scheduler stays first to outlive the feeds and
  // the container.
  common::FakeScheduler scheduler;
  TelemetryFeeds feeds;
  common::ProviderContainer container;
};

TEST_F(TelemetrySectionsTest, VehicleStatusSectionsLoadThenShowTheirRowsAndNoDataOnAnError) {
  auto battery = make(Section::Battery);
  auto gnss = make(Section::Gnss);
  auto motors = make(Section::Motors);
  for (TelemetrySectionModel* section :
       std::vector<TelemetrySectionModel*>{battery.get(), gnss.get(), motors.get()}) {
    EXPECT_EQ(section->phase(), "loading");
  }

  // The raw figures sit on sign and rounding edges. 4005 reads "4.00 V", -5 hundredths is -0.05
  // and reads "-0.1 °C", and a position accuracy of 999 is 99.9 cm and reads "100 cm". A level of
  // 0 has to show as a reading, not as a missing value.
  korvesta::VehicleStatus status;
  status.batLevel = 0;
  status.batV = 16800;
  status.batVMin = 4005;
  status.batC = -150;
  status.batRem = 3200;
  status.batTemp = 2550;
  status.batSocketTemp = -5;
  // The cast gives a fix type that has no name, so the row must fall back to the number,
  // "unknown(2)".
  status.gnssFix = static_cast<korvesta::GnssSolutionType>(2);
  status.gnssSats = 14;
  status.gnssAttMode = korvesta::GnssAttMode::kFix;
  status.gnssPosAcc = 999;
  status.gnssCorrAge = 3;
  status.throttle = 40;
  feeds.status.add(status);
  settle();
  EXPECT_EQ(battery->phase(), "content");
  EXPECT_EQ(rowsOf(*battery), (Table{{"Level", "0 %"},
                                     {"Voltage", "16.80 V"},
                                     {"V min cell", "4.00 V"},
                                     {"Current", "-1.50 A"},
                                     {"Remaining", "3200 mAh"},
                                     {"Temp", "25.5 \u00B0C"},
                                     {"Socket temp", "-0.1 \u00B0C"}}))
      << "no Flags row without a named flag";
  EXPECT_EQ(rowsOf(*gnss), (Table{{"Fix", "unknown(2)"},
                                  {"Satellites", "14"},
                                  {"Attitude mode", "fix"},
                                  {"Position accuracy", "100 cm"},
                                  {"Correction age", "3 s"}}));
  EXPECT_EQ(rowsOf(*motors), (Table{{"Throttle", "40"}})) << "an empty motor list";

  // 33 is 32 + 1, so bits 0 and 5 are set and the Flags row joins two names. It comes last, after
  // the seven rows that were there before.
  status.batFlags = korvesta::BatteryFlagsBrief(33);
  status.motorsThrottle = {10, 20, 30};
  // The spy starts after the first message, so it counts only what the second one changes. That
  // message alters the battery flags and the motors but no GNSS field.
  QSignalSpy gnssChanges(gnss->rows(), &QAbstractItemModel::dataChanged);
  feeds.status.add(status);
  settle();
  EXPECT_EQ(rowsOf(*battery).back(), (std::vector<std::string>{"Flags", "{hot | warning}"}));
  EXPECT_EQ(rowsOf(*motors),
            (Table{{"Throttle", "40"}, {"Motor 1", "10"}, {"Motor 2", "20"}, {"Motor 3", "30"}}));
  EXPECT_EQ(gnssChanges.count(), 0) << "a message that leaves its fields alone changes no row";

  // An error after good messages must replace the rows; the last figures may not stay on screen as
  // if they were current.
  feeds.status.fail("link dropped");
  settle();
  EXPECT_EQ(battery->phase(), "placeholder");
  EXPECT_EQ(battery->placeholder(), "No data");
}

TEST_F(TelemetrySectionsTest, SignalWaitsForEitherQualityThenShowsDashesForTheOther) {
  auto signal = make(Section::Signal);
  // Unlike the status sections, this one starts with a waiting placeholder and not in "loading".
  EXPECT_EQ(signal->phase(), "placeholder");
  EXPECT_EQ(signal->placeholder(), QString::fromUtf8("Waiting for data\u2026"));

  TelemetryQualityStats stats;
  // Only one of the two qualities is set. That is enough to leave the placeholder, and the unset
  // one reads "--".
  stats.linkQuality = 97.5;
  container.notifier(telemetryQualityProvider).setState(stats);
  settle();
  EXPECT_EQ(signal->phase(), "content");
  EXPECT_EQ(rowsOf(*signal), (Table{{"To drone", "--"}, {"From drone", "97.5 %"}}));
}

TEST_F(TelemetrySectionsTest, SensorAndDeviceBitsGoByListPositionWithinTheMaskWidth) {
  auto sensors = make(Section::Sensors);
  auto devices = make(Section::Devices);
  // The sensor masks have 32 bits set and the device masks 8, so a clear reading further on can
  // come only from a position beyond the mask. The warning mask has bit 0 alone, which turns one
  // cell of the first sensor amber.
  korvesta::VehicleDevicesStatus allSet;
  allSet.jetson = 2;
  allSet.sensorsOnline = allSet.sensorsReady = allSet.sensorsCalibrated = 0xFFFFFFFF;
  allSet.sensorsWarning = 0x1;
  allSet.devicesOnline = allSet.servicesOnline = 0xFF;
  // The status goes in before the description on purpose: bits without a list of sensors or
  // devices have nothing to be shown against.
  feeds.devicesStatus.add(allSet);
  settle();
  EXPECT_EQ(sensors->phase(), "loading") << "statuses alone do not end the loading";
  EXPECT_EQ(devices->phase(), "loading");

  korvesta::VehicleDevicesDescription description;
  // 33 sensors are one more than a 32-bit mask can cover. Positions 0 and 31 test its two ends and
  // position 32 the first one past it, where a plain 32-bit shift would be undefined.
  for (int i = 0; i < 33; ++i) {
    korvesta::VehicleSensorDescription sensor;
    sensor.sensorType = i == 0 ? 1 : 9;
    sensor.id = 100 - i;  // not the bit position
    sensor.name = i == 0 ? "IMU1" : "";
    sensor.needsCalibration = 1;
    description.sensors.push_back(sensor);
  }
  // The same edge for an 8-bit mask: position 7 is its last bit and position 8 is past it.
  // Position 1 has no name, to bring up "(unnamed)".
  for (int i = 0; i < 9; ++i) {
    korvesta::VehicleDeviceDescription device;
    device.name = i == 1 ? "" : "dev" + std::to_string(i);
    description.devices.push_back(device);
  }
  describe(description);

  const Table table = tableOf(*sensors->list("sensors"));
  ASSERT_EQ(table.size(), 33u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"IMU1 (gyro)", kGreen, kAmber, kGreen, kGreen}));
  EXPECT_EQ(table[31], (std::vector<std::string>{"unknown(9)", kGreen, kGreen, kGreen, kGreen}));
  EXPECT_EQ(table[32], (std::vector<std::string>{"unknown(9)", kRed, "", "", kRed}))
      << "position 32 reads clear";
  EXPECT_EQ(rowsOf(*devices), (Table{{"Jetson", "2"}}));
  const Table deviceLines = tableOf(*devices->list("devices"));
  ASSERT_EQ(deviceLines.size(), 9u);
  EXPECT_EQ(deviceLines[1], (std::vector<std::string>{kGreen, "(unnamed)"}));
  EXPECT_EQ(deviceLines[7][0], kGreen);
  EXPECT_EQ(deviceLines[8][0], kRed) << "position 8 of a u8 mask reads clear";
  // All service bits are set, yet no service is described, so no line appears: the description
  // decides which lines exist, the status only their colour.
  EXPECT_EQ(devices->list("services")->count(), 0);
}

TEST_F(TelemetrySectionsTest, WithoutAnyDevicesStatusEverythingReadsOffline) {
  auto sensors = make(Section::Sensors);
  auto devices = make(Section::Devices);
  // No devices status is sent in this test, so the description alone must end the loading and each
  // entry counts as offline.
  korvesta::VehicleDevicesDescription description;
  korvesta::VehicleSensorDescription baro;
  baro.sensorType = 4;
  korvesta::VehicleSensorDescription mag = baro;
  mag.sensorType = 3;
  // Only mag needs calibration, so its last cell is red while that of baro stays empty.
  mag.needsCalibration = 1;
  description.sensors = {baro, mag};
  korvesta::VehicleDeviceDescription service;
  // The markup must reach the model unchanged, as plain characters of the name.
  service.name = "<b>cam</b>";
  description.services = {service};
  describe(description);
  EXPECT_EQ(tableOf(*sensors->list("sensors")),
            (Table{{"baro", kRed, "", "", ""}, {"mag", kRed, "", "", kRed}}));
  EXPECT_EQ(rowsOf(*devices), (Table{{"Jetson", "--"}}));
  EXPECT_EQ(tableOf(*devices->list("services")), (Table{{kRed, "<b>cam</b>"}}));

  // An empty description leaves the sensors section with nothing but its placeholder, while the
  // devices section keeps its Jetson row and so stays in "content".
  describe(korvesta::VehicleDevicesDescription());
  EXPECT_EQ(sensors->placeholder(), "No sensors reported");
  EXPECT_EQ(devices->phase(), "content");
  EXPECT_EQ(rowsOf(*devices), (Table{{"Jetson", "--"}}));
  EXPECT_EQ(devices->list("devices")->count() + devices->list("services")->count(), 0);
}

TEST_F(TelemetrySectionsTest, LinkSectionsShowTheirFiguresInTheirOrder) {
  auto traffic = make(Section::Traffic);
  auto peers = make(Section::PeerStats);
  auto gate = make(Section::VideoGate);
  // Units step by 1024: 12800 / 1024 is 12.5 KB/s and 1023 bytes round to "1.0 KB". 2^51 bytes are
  // 2^11 TB, which shows that TB is the largest unit and the number grows beyond 1024 there.
  feeds.traffic.add({12800, 512, 1023, std::int64_t{1} << 51});
  pylox::PeerStats stats;
  // Each counter gets a number of its own, so two swapped rows would show up in the table. The
  // rows follow the display order, which is why the expected numbers run 9, 7, 6, 10, 8 near the
  // end.
  stats.dataSent = 1;
  stats.dataReceived = 2;
  stats.dataDuplicates = 3;
  stats.dataOutOfOrder = 4;
  stats.dataLost = 5;
  stats.requestRetries = 6;
  stats.requestsReceived = 7;
  stats.responseRetries = 8;
  stats.requestsSent = 9;
  stats.requestsFailed = 10;
  stats.resets = 11;
  feeds.peers.add(stats);
  // An empty list is a valid message: it ends the loading and gives the placeholder for no
  // streams.
  feeds.videoGate.add({});
  settle();
  EXPECT_EQ(rowsOf(*traffic), (Table{{"Inbound", "12.5 KB/s"},
                                     {"Outbound", "0.5 KB/s"},
                                     {"Total in", "1.0 KB"},
                                     {"Total out", "2048.0 TB"}}));
  EXPECT_EQ(rowsOf(*peers), (Table{{"Data sent", "1"},
                                   {"Data recv", "2"},
                                   {"Data dup", "3"},
                                   {"Data order", "4"},
                                   {"Data lost", "5"},
                                   {"Req sent", "9"},
                                   {"Req recv", "7"},
                                   {"Req retry", "6"},
                                   {"Req failed", "10"},
                                   {"Resp retry", "8"},
                                   {"Resets", "11"}}));
  EXPECT_EQ(gate->placeholder(), "No active streams");

  // The address is padded to eight hex digits, 999999 bit/s rounds to "1000 kbit/s", and a minimum
  // round trip of 1 is too small for one decimal and reads "0.0 ms". The maximum is left unset and
  // reads "--".
  video_gate::VideoStreamStats stream;
  stream.manetAddress = 0x1F;
  stream.streamId = 2;
  stream.bitrate = 999999;
  stream.minRoundtrip = 1;
  stream.lostFrames = 4;
  video_gate::VideoStreamStats idle;
  idle.manetAddress = 0xABCDEF12;
  stream.active = true;
  feeds.videoGate.add({stream, idle});
  settle();
  const KeyedListModel& streams = *gate->list("streams");
  const Table cards = tableOf(streams);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0][0], kGreen);
  EXPECT_EQ(cards[0][1], "0x0000001F  cam 2");
  EXPECT_EQ(cards[1][0], kRed);
  // The third role holds the card's own rows as a list, which tableOf would flatten to "", so it
  // is read from the model here.
  const QVariantList rows = streams.data(streams.index(0), Qt::UserRole + 3).toList();
  ASSERT_EQ(rows.size(), 6);
  EXPECT_EQ(rows[0].toStringList(), (QStringList{"Bitrate", "1000 kbit/s"}));
  EXPECT_EQ(rows[1].toStringList(), (QStringList{"RTT min/max", "0.0 ms / --"}));
  EXPECT_EQ(rows[2].toStringList(), (QStringList{"Lost frames", "4"}));

  feeds.traffic.fail("gone");
  settle();
  EXPECT_EQ(traffic->placeholder(), "No data");
}

// An interface that is reported but marked as not existing; the section has to leave it out.
korvesta::NetworkInterface missing(korvesta::NetworkInterfaceType type) {
  korvesta::NetworkInterface interface = testing_support::networkInterface(type, true);
  interface.exists = 0;
  return interface;
}

// Sends the log to a file in a temporary folder so that a test can count lines in it. The logger
// is shut down in the destructor body, before the folder is removed with the members.
class NetworkSectionTest : public TelemetrySectionsTest {
 protected:
  NetworkSectionTest() { common::initLogger(logPath_); }
  ~NetworkSectionTest() override { common::shutdownLogger(); }

  // Counts how often the phrase occurs in the whole log so far, so results add up over a test and
  // are compared as running totals.
  std::size_t decodeLines() {
    const std::string log = common::readWholeFile(logPath_);
    std::size_t count = 0;
    for (std::size_t at = log.find("does not decode"); at != std::string::npos;
         at = log.find("does not decode", at + 1)) {
      ++count;
    }
    return count;
  }
  void send(std::vector<korvesta::NetworkInterface> interfaces) {
    korvesta::NetworkStatus status;
    status.interfaces = std::move(interfaces);
    feeds.network.add(status);
    settle();
  }

 private:
  QTemporaryDir folder_;
  // Built from folder_, so it must stay declared after it.
  std::string logPath_ = folder_.filePath("app.log").toStdString();
};

TEST_F(NetworkSectionTest, HidesMissingInterfacesAndLogsAnUndecodableBlockOnce) {
  auto network = make(Section::Network);
  EXPECT_EQ(network->phase(), "loading");
  send({missing(korvesta::NetworkInterfaceType::kEth)});
  EXPECT_EQ(network->placeholder(), "No interfaces reported");

  // The nine bytes at the end are a block that does not decode for Wi-Fi. The sixteen zero bytes
  // are an IPv6 address, expected written out in full and not shortened to "::".
  const korvesta::NetworkInterface wifi = testing_support::networkInterface(
      korvesta::NetworkInterfaceType::kWifi, false,
      {{10, 0, 0, 5}, std::vector<std::uint8_t>(16, 0), {0x00, 0x1b, 0x2c, 0xab, 0x0f, 0xff}},
      std::vector<std::uint8_t>(9, 1));
  korvesta::NetworkInterface vpn =
      testing_support::networkInterface(static_cast<korvesta::NetworkInterfaceType>(7), true);
  // Twenty equal messages must leave one log line, or a steady stream would flood the log.
  for (int i = 0; i < 20; ++i) {
    send({missing(korvesta::NetworkInterfaceType::kEth), wifi, vpn});
  }
  EXPECT_EQ(tableOf(*network->list("interfaces")),
            (Table{{kRed, "WIFI", "10.0.0.5, 0:0:0:0:0:0:0:0, 00:1b:2c:ab:0f:ff", ""},
                   {kGreen, "UNKNOWN(7)", "", ""}}));
  EXPECT_EQ(decodeLines(), 1u) << "logged once over many messages";

  // Without the block there is nothing left to fail, so the outcome changes. When the bad block
  // returns, the total goes from 1 to 2.
  korvesta::NetworkInterface decodable = wifi;
  decodable.specificData.clear();
  send({missing(korvesta::NetworkInterfaceType::kEth), decodable, vpn});
  send({missing(korvesta::NetworkInterfaceType::kEth), wifi, vpn});
  EXPECT_EQ(decodeLines(), 2u) << "a changed outcome logs again";
}

TEST(SectionTileModelTest, ClosingDropsTheContentAfter200msUnlessReopened) {
  struct Case {
    common::Duration reopenAfter;
    bool dropped;
  };
  // The two cases lie on either side of the 200 ms delay: reopening after 100 ms cancels the drop,
  // while after 300 ms the content is gone and must be built again.
  for (const Case c : {Case{100ms, false}, Case{300ms, true}}) {
    SCOPED_TRACE(c.reopenAfter.count());
    common::FakeScheduler scheduler;
    SectionTileModel tile;
    tile.setInitiallyExpanded(true);
    QSignalSpy builds(&tile, &SectionTileModel::buildChildrenChanged);
    tile.onExpansionChanged(false);
    EXPECT_FALSE(tile.expanded());
    EXPECT_TRUE(tile.buildChildren()) << "kept while the closing animation runs";
    scheduler.advance(c.reopenAfter);
    EXPECT_EQ(tile.buildChildren(), !c.dropped);
    tile.onExpansionChanged(true);
    EXPECT_TRUE(tile.buildChildren());
    // A drop gives two changes, to false and back to true on reopening. A tile reopened in time
    // never changes, so the count is 0.
    EXPECT_EQ(builds.count(), c.dropped ? 2 : 0);
    // Runs well past the delay to show that no drop from the earlier closing is still pending.
    scheduler.advance(1s);
    EXPECT_TRUE(tile.buildChildren()) << "an open tile keeps its content";
  }
}

TEST(SectionTileModelTest, ADisposedTileIgnoresItsPendingDrop) {
  common::FakeScheduler scheduler;
  SectionTileModel tile;
  tile.setInitiallyExpanded(true);
  tile.onExpansionChanged(false);
  // Stops halfway through the 200 ms, so the drop is still pending when the tile is disposed.
  scheduler.advance(100ms);
  tile.dispose();
  QSignalSpy builds(&tile, &SectionTileModel::buildChildrenChanged);
  scheduler.advance(1s);
  EXPECT_TRUE(tile.disposed());
  EXPECT_EQ(builds.count(), 0);
}

}  // namespace
}  // namespace lumvane::telemetry
