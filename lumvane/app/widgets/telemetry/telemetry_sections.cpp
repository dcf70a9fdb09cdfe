/*
 * Turns vehicle, network and video data into the rows and phases of telemetry sections. On
 * attachment a section's subscribe() names the providers it follows, and its update() reads them
 * afresh, fills a list model and picks a phase: loading, placeholder or content. Simple sections
 * use the label and value rows of the base class; those with status dots or cards fill models of
 * their own. Models are filled before showContent(), so the content phase is announced with its
 * rows in place.
 */
#include "lumvane/app/widgets/telemetry/telemetry_sections.h"

#include <optional>

#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/widgets/telemetry/network_interface_cards.h"
#include "lumvane/app/widgets/telemetry/telemetry_format.h"
#include "lumvane/app/widgets/telemetry/telemetry_helpers.h"

namespace lumvane::telemetry {
namespace {

// The widths maskBit() is given: this one for the sensor masks, the next for both devices and
// services.
constexpr std::size_t kSensorMaskWidth = 32;
constexpr std::size_t kDeviceMaskWidth = 8;

QString text(const std::string& value) { return QString::fromStdString(value); }
QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

// The names give the column order, and setRows() has to list its values in that same order.
TelemetrySectionModel::TelemetrySectionModel(QObject* parent)
    : ScreenModel(parent), rows_({"key", "label", "value"}) {}

// The first update() is made by hand, so the section shows its state at once instead of waiting
// for a change.
void TelemetrySectionModel::attached() {
  subscribe();
  update();
}

void TelemetrySectionModel::showLoading() { setPhase(QStringLiteral("loading"), QString()); }

void TelemetrySectionModel::showPlaceholder(const QString& text) {
  setPhase(QStringLiteral("placeholder"), text);
}

void TelemetrySectionModel::showContent() { setPhase(QStringLiteral("content"), QString()); }

// Signals only a real change: repeated updates that stay on content are silent, while a
// placeholder with a different text is announced.
void TelemetrySectionModel::setPhase(const QString& phase, const QString& placeholder) {
  if (phase == phase_ && placeholder == placeholder_) {
    return;
  }
  phase_ = phase;
  placeholder_ = placeholder;
  emit phaseChanged();
}

void TelemetrySectionModel::setRows(const Rows& rows) {
  std::vector<KeyedListModel::Row> shown;
  shown.reserve(rows.size());
  for (const auto& [label, value] : rows) {
    // The label doubles as the row's key, so labels within one section have to differ.
    shown.push_back({label, label, value});
  }
  rows_.setRows(std::move(shown));
}

void TelemetrySectionState::subscribe() { follow(telemetryQualityProvider); }

void TelemetrySectionState::update() {
  const TelemetryQualityStats stats = container().read(telemetryQualityProvider);
  // One usable value is enough to show both rows; the placeholder is for when neither is there.
  if (!stats.telemetryQuality && !stats.linkQuality) {
    showPlaceholder(texts().waitingForData());
    return;
  }
  setRows({{texts().toDrone(), text(formatPercent(stats.telemetryQuality))},
           {texts().fromDrone(), text(formatPercent(stats.linkQuality))}});
  showContent();
}

void BatterySectionState::subscribe() { follow(vehicleStatusProvider); }

void BatterySectionState::update() {
  // The lambda handles only an actual status. present() also gets the provider's reading and the
  // text for having no data, so the other cases are not dealt with here. Most sections below
  // follow this pattern.
  present(container().read(vehicleStatusProvider), texts().noData(),
          [this](const korvesta::VehicleStatus& status) {
            const AppLocalizations& t = texts();
            Rows rows{
                {t.batteryLevel(), number(status.batLevel) + QStringLiteral(" %")},
                {t.batteryVoltage(), text(formatVolts(status.batV))},
                {t.batteryMinCellVoltage(), text(formatVolts(status.batVMin))},
                {t.batteryCurrent(), text(formatAmperes(status.batC))},
                {t.batteryRemaining(), number(status.batRem) + QStringLiteral(" mAh")},
                {t.batteryTemp(), text(formatCelsius(status.batTemp))},
                {t.batterySocketTemp(), text(formatCelsius(status.batSocketTemp))},
            };
            // The flags row exists only when the formatter returns a text, so the list has seven
            // or eight rows.
            if (const auto flags = formatBatteryFlags(status.batFlags)) {
              rows.emplace_back(t.batteryFlags(), text(*flags));
            }
            setRows(rows);
            showContent();
          });
}

void GnssSectionState::subscribe() { follow(vehicleStatusProvider); }

void GnssSectionState::update() {
  present(container().read(vehicleStatusProvider), texts().noData(),
          [this](const korvesta::VehicleStatus& status) {
            const AppLocalizations& t = texts();
            // The five labels, and with them the keys, stay the same from one status to the next;
            // only the values change.
            setRows({
                {t.gnssFix(), text(korvesta::toString(status.gnssFix))},
                {t.gnssSatellites(), number(status.gnssSats)},
                {t.gnssAttitudeMode(), text(korvesta::toString(status.gnssAttMode))},
                {t.gnssPositionAccuracy(), text(formatAccuracy(status.gnssPosAcc))},
                {t.gnssCorrectionAge(), number(status.gnssCorrAge) + QStringLiteral(" s")},
            });
            showContent();
          });
}

void MotorsSectionState::subscribe() { follow(vehicleStatusProvider); }

void MotorsSectionState::update() {
  present(container().read(vehicleStatusProvider), texts().noData(),
          [this](const korvesta::VehicleStatus& status) {
            const AppLocalizations& t = texts();
            Rows rows{{t.throttle(), number(status.throttle)}};
            // Motors are numbered from 1: index 0 becomes motor 1. Four entries give five rows
            // with the throttle row, and the number in the label keeps the keys apart.
            for (std::size_t i = 0; i < status.motorsThrottle.size(); ++i) {
              rows.emplace_back(t.motorNumber(number(static_cast<std::int64_t>(i) + 1)),
                                number(status.motorsThrottle[i]));
            }
            setRows(rows);
            showContent();
          });
}

// Sensors need more columns than label and value, so they get their own model. update() fills its
// rows in this column order.
SensorsSectionState::SensorsSectionState(QObject* parent)
    : TelemetrySectionModel(parent),
      sensors_({"key", "name", "online", "warning", "ready", "calibrated"}) {}

void SensorsSectionState::subscribe() {
  // The description supplies the list of sensors and the status their flags. Both are followed,
  // since either can change without the other.
  follow(vehicleDevicesDescriptionProvider);
  follow(vehicleDevicesStatusProvider);
}

void SensorsSectionState::update() {
  // Read apart from the description and allowed to be missing: the sensors are then still listed,
  // with every flag taken as false.
  const std::optional<korvesta::VehicleDevicesStatus> status =
      container().read(vehicleDevicesStatusProvider).valueOrNull();
  present(container().read(vehicleDevicesDescriptionProvider), texts().noData(),
          [this, &status](const korvesta::VehicleDevicesDescription& description) {
            // An empty list is an answer rather than missing data, so it has a text of its own.
            if (description.sensors.empty()) {
              showPlaceholder(texts().noSensorsReported());
              return;
            }
            // The member pointer lets one helper read the four masks. Index i is both the sensor's
            // place in the description and its place in the mask, so sorting or filtering the list
            // beforehand would pair sensors with the wrong flags.
            const auto bit = [&status](std::int64_t korvesta::VehicleDevicesStatus::*mask,
                                       std::size_t i) {
              return status && maskBit((*status).*mask, i, kSensorMaskWidth);
            };
            std::vector<KeyedListModel::Row> rows;
            rows.reserve(description.sensors.size());
            for (std::size_t i = 0; i < description.sensors.size(); ++i) {
              const korvesta::VehicleSensorDescription& sensor = description.sensors[i];
              const std::string type =
                  korvesta::toString(static_cast<korvesta::SensorType>(sensor.sensorType));
              // A sensor named "front" whose type reads "Lidar" shows as "front (Lidar)"; without
              // a name only the type is shown.
              const QString name =
                  sensor.name.empty() ? text(type) : text(sensor.name + " (" + type + ")");
              const bool online = bit(&korvesta::VehicleDevicesStatus::sensorsOnline, i);
              const bool warning = bit(&korvesta::VehicleDevicesStatus::sensorsWarning, i);
              const bool ready = bit(&korvesta::VehicleDevicesStatus::sensorsReady, i);
              const bool calibrated = bit(&korvesta::VehicleDevicesStatus::sensorsCalibrated, i);
              // Warning and ready stay blank for an offline sensor, and calibration is blank for
              // one that needs none. An online sensor with a warning that is not ready gets amber
              // in both columns. Calibration does not depend on being online.
              rows.push_back({static_cast<int>(i), name, greenOrRed(online),
                              online ? (warning ? kStatusAmber : kStatusGreen) : QString(),
                              online ? (ready ? kStatusGreen : kStatusAmber) : QString(),
                              sensor.needsCalibration != 0 ? greenOrRed(calibrated) : QString()});
            }
            sensors_.setRows(std::move(rows));
            showContent();
          });
}

// Three lists make up this section: the inherited rows hold the single Jetson line, and devices
// and services each have a model with the same columns.
DevicesSectionState::DevicesSectionState(QObject* parent)
    : TelemetrySectionModel(parent),
      devices_({"key", "dot", "name"}),
      services_({"key", "dot", "name"}) {}

void DevicesSectionState::subscribe() {
  follow(vehicleDevicesDescriptionProvider);
  follow(vehicleDevicesStatusProvider);
}

void DevicesSectionState::update() {
  // As with the sensors, a missing status does not hide the lists.
  const std::optional<korvesta::VehicleDevicesStatus> status =
      container().read(vehicleDevicesStatusProvider).valueOrNull();
  present(container().read(vehicleDevicesDescriptionProvider), texts().noData(),
          [this, &status](const korvesta::VehicleDevicesDescription& description) {
            // The line stays in place without a status and shows dashes instead of a value.
            setRows({{QStringLiteral("Jetson"),
                      status ? number(status->jetson) : QStringLiteral("--")}});
            // Builds the rows of both lists. Without a mask each entry counts as offline; with
            // one, entry i is looked up at place i, so the list has to keep the order of the
            // description.
            const auto items = [this](const std::vector<korvesta::VehicleDeviceDescription>& list,
                                      std::optional<std::int64_t> mask) {
              std::vector<KeyedListModel::Row> rows;
              rows.reserve(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                const bool online = mask && maskBit(*mask, i, kDeviceMaskWidth);
                rows.push_back({static_cast<int>(i), greenOrRed(online),
                                list[i].name.empty() ? texts().unnamed() : text(list[i].name)});
              }
              return rows;
            };
            devices_.setRows(items(description.devices,
                                   status ? std::optional(status->devicesOnline) : std::nullopt));
            services_.setRows(items(description.services,
                                    status ? std::optional(status->servicesOnline) : std::nullopt));
            // There is no placeholder for empty lists here, because the Jetson line is shown in
            // any case.
            showContent();
          });
}

NetworkSectionState::NetworkSectionState(QObject* parent)
    : TelemetrySectionModel(parent), interfaces_({"key", "dot", "type", "addresses", "radio"}) {}

void NetworkSectionState::subscribe() { follow(networkInterfaceCardsProvider); }

void NetworkSectionState::update() {
  present(container().read(networkInterfaceCardsProvider), texts().noData(),
          [this](const std::vector<InterfaceCard>& cards) {
            if (cards.empty()) {
              showPlaceholder(texts().noInterfacesReported());
              return;
            }
            std::vector<KeyedListModel::Row> rows;
            rows.reserve(cards.size());
            for (std::size_t i = 0; i < cards.size(); ++i) {
              const InterfaceCard& card = cards[i];
              // The key is the position, not the interface: if the first card goes away, the
              // second takes over key 0.
              rows.push_back({static_cast<int>(i), greenOrRed(card.linked), text(card.type),
                              text(card.addresses), text(card.radio)});
            }
            interfaces_.setRows(std::move(rows));
            showContent();
          });
}

void TrafficSectionState::subscribe() { follow(udpTrafficStatsProvider); }

void TrafficSectionState::update() {
  present(container().read(udpTrafficStatsProvider), QStringLiteral("No data"),
          [this](const pylox::UdpTrafficStats& stats) {
            // The formatter's text gets "/s" appended here, so formatRate() must not add a time
            // unit itself. The totals are shown as formatted.
            setRows({
                {QStringLiteral("Inbound"), text(formatRate(stats.inRate) + "/s")},
                {QStringLiteral("Outbound"), text(formatRate(stats.outRate) + "/s")},
                {QStringLiteral("Total in"), text(formatTotal(stats.totalIn))},
                {QStringLiteral("Total out"), text(formatTotal(stats.totalOut))},
            });
            showContent();
          });
}

// Each stream is a card, and its "rows" column holds a nested list of label and value pairs.
VideoGateSectionState::VideoGateSectionState(QObject* parent)
    : TelemetrySectionModel(parent), streams_({"key", "dot", "header", "rows"}) {}

void VideoGateSectionState::subscribe() { follow(videoGateStatsProvider); }

void VideoGateSectionState::update() {
  present(
      container().read(videoGateStatsProvider), texts().noData(),
      [this](const std::vector<video_gate::VideoStreamStats>& streams) {
        if (streams.empty()) {
          showPlaceholder(texts().noActiveStreams());
          return;
        }
        const AppLocalizations& t = texts();
        std::vector<KeyedListModel::Row> cards;
        cards.reserve(streams.size());
        for (std::size_t i = 0; i < streams.size(); ++i) {
          const video_gate::VideoStreamStats& s = streams[i];
          // Each inner list is one line of the card, label first; the order here is the order in
          // the list. The shortest and longest round trip share a line, joined by a slash.
          const QVariantList rows{
              QVariantList{t.bitrate(), text(formatBitrate(s.bitrate))},
              QVariantList{t.rttMinMax(), text(formatRoundtrip(s.minRoundtrip) + " / " +
                                               formatRoundtrip(s.maxRoundtrip))},
              QVariantList{t.lostFrames(), number(s.lostFrames)},
              QVariantList{t.delayedFrames(), number(s.delayedFrames)},
              QVariantList{t.retransmits(), number(s.retransmits)},
              QVariantList{t.duplicates(), number(s.duplicates)},
          };
          // The header joins address and stream number, ending in "cam 2" for stream 2. Keys are
          // positions again: when the first of three streams ends, the others move from keys 1 and
          // 2 to 0 and 1.
          cards.push_back(
              {static_cast<int>(i), greenOrRed(s.active),
               text(formatNodeAddr(s.manetAddress) + "  cam " + std::to_string(s.streamId)), rows});
        }
        streams_.setRows(std::move(cards));
        showContent();
      });
}

void PeerStatsSectionState::subscribe() { follow(peerStatsProvider); }

void PeerStatsSectionState::update() {
  present(container().read(peerStatsProvider), QStringLiteral("No data"),
          [this](const pylox::PeerStats& s) {
            // Plain counters, shown without units or scaling. The eleven labels are fixed and
            // distinct, as they serve as keys too.
            setRows({
                {QStringLiteral("Data sent"), number(s.dataSent)},
                {QStringLiteral("Data recv"), number(s.dataReceived)},
                {QStringLiteral("Data dup"), number(s.dataDuplicates)},
                {QStringLiteral("Data order"), number(s.dataOutOfOrder)},
                {QStringLiteral("Data lost"), number(s.dataLost)},
                {QStringLiteral("Req sent"), number(s.requestsSent)},
                {QStringLiteral("Req recv"), number(s.requestsReceived)},
                {QStringLiteral("Req retry"), number(s.requestRetries)},
                {QStringLiteral("Req failed"), number(s.requestsFailed)},
                {QStringLiteral("Resp retry"), number(s.responseRetries)},
                {QStringLiteral("Resets"), number(s.resets)},
            });
            showContent();
          });
}

}  // namespace lumvane::telemetry
