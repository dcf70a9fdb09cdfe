/*
 * Lists the screenshot states of the telemetry panel, with and without a drone. For a drone, the
 * options store a function that installs fake feeds in the provider container and fills them with
 * one fixed set of values. Without one, the action puts a real video gate service into the
 * harness's services instead. The actions then work the panel through a driver: open it, open
 * sections, let time pass and scroll. The feeds are one object shared by all states that have a
 * drone.
 */
#include <QMetaObject>
#include <QQuickItem>

#include <memory>

#include "lumvane/app/telemetry/tests/telemetry_feeds.h"
#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"
#include "lumvane/app/testing/screenshot_states.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_gate_service.h"

namespace lumvane::uitest {
namespace {

using telemetry::testing_support::networkInterface;
using telemetry::testing_support::PanelDriver;
using telemetry::testing_support::TelemetryFeeds;

// Built on the first call and kept until the process ends. Values have to be added to the same
// object that was installed in the container, so take it from here and do not make a second one.
TelemetryFeeds& telemetryFeeds() {
  static TelemetryFeeds feeds;
  return feeds;
}

korvesta::VehicleSensorDescription sensor(std::int64_t type, std::string name, bool calibrate) {
  korvesta::VehicleSensorDescription made;
  made.sensorType = type;
  made.name = std::move(name);
  made.needsCalibration = calibrate ? 1 : 0;
  return made;
}

korvesta::VehicleDeviceDescription device(std::string name) {
  korvesta::VehicleDeviceDescription made;
  made.name = std::move(name);
  return made;
}

// The buffer gets its full size before the message is written into it, because serialize fills
// existing bytes. The result of serialize is dropped.
std::vector<std::uint8_t> bytesOf(const zaddle::Serializable& message) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(message.serializedSize()));
  static_cast<void>(message.serialize(bytes));
  return bytes;
}

video_gate::VideoStreamStats stream(std::int64_t id, bool active, std::int64_t bitrate) {
  video_gate::VideoStreamStats made;
  // The same address under which noDrone registers its stream.
  made.manetAddress = 0x0A00001F;
  made.streamId = id;
  made.active = active;
  made.bitrate = bitrate;
  // An inactive stream has zeros in its roundtrip and loss fields. Its bitrate still comes from
  // the caller, so pass 0 there as well for a row without traffic.
  made.minRoundtrip = active ? 4200 : 0;
  made.maxRoundtrip = active ? 38900 : 0;
  made.lostFrames = active ? 3 : 0;
  made.delayedFrames = active ? 12 : 0;
  made.retransmits = active ? 41 : 0;
  return made;
}

// A drone in flight with every kind of row: flags, motors, a sensor table with every dot, two
// network cards (one without link), two streams and the link counters.
void droneData(common::ProviderContainer& c) {
  TelemetryFeeds& f = telemetryFeeds();
  // The feeds go into the container before the first value is added. This runs for each container
  // it is given, so the whole set of values is added again each time.
  f.install(c);
  korvesta::VehicleStatus status;
  status.batV = 16420;
  status.batVMin = 3980;
  status.batC = 1240;
  status.batRem = 3870;
  status.batTemp = 3150;
  status.batSocketTemp = 2875;
  status.batLevel = 76;
  status.batFlags = korvesta::BatteryFlagsBrief(33);
  status.gnssFix = korvesta::GnssSolutionType::kRtkFix;
  status.gnssSats = 17;
  status.gnssAttMode = korvesta::GnssAttMode::kFix;
  status.gnssPosAcc = 250;
  status.gnssCorrAge = 1;
  status.throttle = 54;
  status.motorsThrottle = {52, 55, 53, 56};
  f.status.add(status);

  // The lists and the masks below belong together: six sensors and six binary digits, three
  // devices and three, two services and two. Change both when an entry is added. Empty names are
  // there on purpose, to show a row that has no name.
  korvesta::VehicleDevicesDescription description;
  description.sensors = {
      sensor(1, "IMU1", true), sensor(2, "IMU1", true), sensor(3, "COMPASS_EXTERNAL_MAST", true),
      sensor(4, "", false),    sensor(7, "F9P", false), sensor(6, "LIDAR", false)};
  description.devices = {device("gimbal"), device("rc_link"), device("")};
  description.services = {device("video_encoder"), device("mission_runner")};
  f.description.set(DevicesDescriptionValue::data(description));
  korvesta::VehicleDevicesStatus devices;
  devices.jetson = 1;
  devices.sensorsOnline = 0b011111;
  devices.sensorsWarning = 0b000100;
  devices.sensorsReady = 0b011011;
  // Three sensors ask for calibration and two bits are set, so at least one of the three is left
  // uncalibrated.
  devices.sensorsCalibrated = 0b000011;
  devices.devicesOnline = 0b011;
  devices.servicesOnline = 0b01;
  f.devicesStatus.add(devices);

  korvesta::WifiStats wifi;
  wifi.snr = 31;
  wifi.rssi = -57;
  wifi.frequency = 5'180'000'000.0;
  korvesta::LteStats lte;
  lte.snr = 9;
  lte.rssi = -88;
  lte.activeBand = "B20";
  korvesta::NetworkStatus network;
  // The last argument is the card's own statistics as serialized bytes, so the message type has to
  // match the interface type: WifiStats for kWifi, LteStats for kLte. An address is a list of four
  // bytes for IPv4 or sixteen for IPv6, and the LTE card has one of each.
  network.interfaces = {
      networkInterface(korvesta::NetworkInterfaceType::kWifi, true, {{10, 0, 0, 5}}, bytesOf(wifi)),
      networkInterface(
          korvesta::NetworkInterfaceType::kLte, false,
          {{100, 64, 12, 9},
           {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e}},
          bytesOf(lte))};
  f.network.add(network);
  f.traffic.add({12800, 3300, 48'234'112, 1'893'004});
  f.videoGate.add({stream(0, true, 4'300'000), stream(1, false, 0)});
  pylox::PeerStats peers;
  peers.dataSent = 18231;
  peers.dataReceived = 90412;
  peers.dataDuplicates = 12;
  peers.dataOutOfOrder = 4;
  peers.dataLost = 31;
  peers.requestsSent = 212;
  peers.requestsReceived = 3;
  peers.requestRetries = 7;
  peers.requestsFailed = 1;
  peers.resets = 0;
  f.peers.add(peers);
  TelemetryQualityStats quality;
  quality.telemetryQuality = 98.5;
  quality.linkQuality = 93.2;
  // The quality is not one of the feeds. It is written straight into the notifier of this
  // container.
  c.notifier(telemetryQualityProvider).setState(quality);
}

void withDrone(UiHarness::Options& options) {
  // The loopback address exists on any machine, so the picture does not depend on the network
  // cards of the host.
  options.config.networkInterfaceIp = "127.0.0.1";
  options.prepareContainer = droneData;
}

void withDroneArabic(UiHarness::Options& options) {
  withDrone(options);
  arabic(options);
}

void withoutDrone(UiHarness::Options& options) { options.config.networkInterfaceIp = "127.0.0.1"; }

void firstOpen(UiHarness& ui) { PanelDriver(ui).togglePanel(); }

// Every section open, scrolled to the sensor table.
void allOpen(UiHarness& ui) {
  PanelDriver panel(ui);
  // Opening sections moves what lies below them, so the scroll comes last, after 300 ms for the
  // panel to settle.
  panel.togglePanel();
  panel.openAll();
  ui.step(std::chrono::milliseconds(300));
  panel.scrollTo(QStringLiteral("SensorsSection"));
}

// No drone connected; the video gate has its stream registered.
void noDrone(UiHarness& ui) {
  StationServices& services = ui.services();
  // The notifier comes first because the service is built on a reference to it, and it has to stay
  // alive as long as the service does. Both are in place before the panel opens.
  services.cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  services.videoGateService =
      std::make_unique<video_gate::VideoGateService>(*services.cameraStateNotifier);
  // The round brackets make a vector of sixteen bytes, each with the value 7. Braces would make
  // one of two bytes, 16 and 7.
  static_cast<void>(services.videoGateService->addStream(common::NodeAddress(0x0A00001F), 0,
                                                         std::vector<std::uint8_t>(16, 7)));
  PanelDriver panel(ui);
  panel.togglePanel();
  // Each call flips a section, so a name listed twice would end as it began.
  for (const char* name :
       {"NetworkSection", "TrafficSection", "VideoGateSection", "PeerStatsSection"}) {
    panel.toggleSection(QString::fromLatin1(name));
  }
  ui.step(std::chrono::seconds(1));
  panel.scrollTo(QStringLiteral("GnssSection"));
}

// An Arabic entry has the same action as its plain twin and differs in the options alone. The
// state without a drone leaves prepareContainer untouched, so droneData does not run for it.
const ScreenshotStateGroup telemetryStates({
    {"telemetry-panel", withDrone, firstOpen},
    {"telemetry-panel-ar", withDroneArabic, firstOpen},
    {"telemetry-panel-all-open", withDrone, allOpen},
    {"telemetry-panel-all-open-ar", withDroneArabic, allOpen},
    {"telemetry-panel-no-drone", withoutDrone, noDrone},
});

}  // namespace
}  // namespace lumvane::uitest
