/*
 * Turns the latest provider values into what one telemetry section displays: label and value rows,
 * named lists, and a phase of loading, placeholder or content. A table pairs each Section with a
 * function that follows its providers, one that reads and shows them, and the lists it needs.
 * setSection picks the entry and builds its list models; attached then subscribes and runs the
 * first update, and update calls the entry's show function. The show functions fill rows or lists
 * first and switch to the content phase last, so the content is complete when it appears.
 */
#include "lumvane/app/telemetry/telemetry_section_model.h"

#include <array>
#include <optional>
#include <span>

#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/telemetry/network_interface_cards.h"
#include "lumvane/app/telemetry/telemetry_format.h"
#include "lumvane/app/telemetry/telemetry_helpers.h"

namespace lumvane::telemetry {

using Section = TelemetrySectionModel::Section;

// A list a section shows beside its rows.
struct ListDeclaration {
  // Serves both as the name list() searches for and as the key in the map that lists() returns, so
  // the show functions must use exactly this spelling.
  std::string_view name;
  // The first is the key.
  std::span<const char* const> roles;
};

// What one section follows and how it shows it.
struct SectionEntry {
  // Must equal the entry's index in kEntries, because setSection looks entries up by the enum's
  // number.
  Section section;
  // Follows the providers the section reads.
  void (*subscribe)(TelemetrySectionModel&);
  // Reads them and shows the result.
  void (*update)(TelemetrySectionModel&);
  // Empty for a section that shows only rows. The list models are created in this order, and
  // list() and lists() match them to their names by index.
  std::span<const ListDeclaration> lists;
};

namespace {

// Positions from this width on read as clear: a sensor at index 32 or later shows as offline
// whatever the mask holds.
constexpr std::size_t kSensorMaskWidth = 32;
// The same limit for devices and services: an item at index 8 or later gets a red dot.
constexpr std::size_t kDeviceMaskWidth = 8;

// fromStdString reads the bytes as UTF-8, so characters such as the degree sign need no special
// handling.
QString text(const std::string& value) { return QString::fromStdString(value); }
// QString::number ignores the locale, so counters show plain digits without group separators.
QString number(std::int64_t value) { return QString::number(value); }

// Each instantiation is an ordinary function with its providers fixed at compile time, which lets
// its address sit in the constexpr table. The fold calls follow once per provider, from left to
// right.
template <const auto&... Providers>
void follows(TelemetrySectionModel& section) {
  (section.follow(Providers), ...);
}

// SIGNAL: the link quality both ways, "Waiting for data…" until one of them is known.
void showSignal(TelemetrySectionModel& section) {
  // The two figures are independent: with 97.5 one way and nothing the other way, the rows read
  // "97.5 %" and "--". Only when both are missing does the placeholder take over.
  const TelemetryQualityStats stats = section.read(telemetryQualityProvider);
  if (!stats.telemetryQuality && !stats.linkQuality) {
    section.showPlaceholder(section.texts().waitingForData());
    return;
  }
  section.setRows({{section.texts().toDrone(), text(formatPercent(stats.telemetryQuality))},
                   {section.texts().fromDrone(), text(formatPercent(stats.linkQuality))}});
  section.showContent();
}

// BATTERY: the battery fields of the latest vehicle status.
void showBattery(TelemetrySectionModel& section) {
  section.present(section.read(vehicleStatusProvider), section.texts().noData(),
                  [&section](const korvesta::VehicleStatus& status) {
                    const AppLocalizations& t = section.texts();
                    TelemetrySectionModel::Rows rows{
                        {t.batteryLevel(), number(status.batLevel) + QStringLiteral(" %")},
                        {t.batteryVoltage(), text(formatVolts(status.batV))},
                        {t.batteryMinCellVoltage(), text(formatVolts(status.batVMin))},
                        {t.batteryCurrent(), text(formatAmperes(status.batC))},
                        {t.batteryRemaining(), number(status.batRem) + QStringLiteral(" mAh")},
                        {t.batteryTemp(), text(formatCelsius(status.batTemp))},
                        {t.batterySocketTemp(), text(formatCelsius(status.batSocketTemp))},
                    };
                    // The row is added only when a named flag is set, so the number of battery
                    // rows can change from one status to the next.
                    if (const auto flags = formatBatteryFlags(status.batFlags)) {
                      rows.emplace_back(t.batteryFlags(), text(*flags));
                    }
                    section.setRows(rows);
                    section.showContent();
                  });
}

// GNSS: fix, satellites, attitude mode, accuracy and correction age.
void showGnss(TelemetrySectionModel& section) {
  section.present(section.read(vehicleStatusProvider), section.texts().noData(),
                  [&section](const korvesta::VehicleStatus& status) {
                    const AppLocalizations& t = section.texts();
                    section.setRows({
                        {t.gnssFix(), text(korvesta::toString(status.gnssFix))},
                        {t.gnssSatellites(), number(status.gnssSats)},
                        {t.gnssAttitudeMode(), text(korvesta::toString(status.gnssAttMode))},
                        {t.gnssPositionAccuracy(), text(formatAccuracy(status.gnssPosAcc))},
                        {t.gnssCorrectionAge(), number(status.gnssCorrAge) + QStringLiteral(" s")},
                    });
                    section.showContent();
                  });
}

// MOTORS: the throttle and one row per motor.
void showMotors(TelemetrySectionModel& section) {
  section.present(section.read(vehicleStatusProvider), section.texts().noData(),
                  [&section](const korvesta::VehicleStatus& status) {
                    const AppLocalizations& t = section.texts();
                    TelemetrySectionModel::Rows rows{{t.throttle(), number(status.throttle)}};
                    for (std::size_t i = 0; i < status.motorsThrottle.size(); ++i) {
                      // Motors are numbered from 1 for the reader while the index starts at 0.
                      // Four throttle values therefore give five rows: the common throttle, then
                      // motors 1 to 4.
                      rows.emplace_back(t.motorNumber(number(static_cast<std::int64_t>(i) + 1)),
                                        number(status.motorsThrottle[i]));
                    }
                    section.setRows(rows);
                    section.showContent();
                  });
}

// SENSORS: one table row per described sensor with its four status dots; bits go by the
// sensor's position in the description.
void showSensors(TelemetrySectionModel& section) {
  // The status is optional here, since the description alone is enough to list the sensors. The
  // lambda below captures this local by reference, so it must run before showSensors returns.
  const std::optional<korvesta::VehicleDevicesStatus> status =
      section.read(vehicleDevicesStatusProvider).valueOrNull();
  section.present(
      section.read(vehicleDevicesDescriptionProvider), section.texts().noData(),
      [&section, &status](const korvesta::VehicleDevicesDescription& description) {
        // A description without sensors gets its own text, which tells it apart from having no
        // description at all.
        if (description.sensors.empty()) {
          section.showPlaceholder(section.texts().noSensorsReported());
          return;
        }
        // Takes the mask as a pointer to member so that one helper serves all four masks. Without
        // a status it returns false for every position, and the sensors then show as offline.
        const auto bit = [&status](std::int64_t korvesta::VehicleDevicesStatus::*mask,
                                   std::size_t i) {
          return status && maskBit((*status).*mask, i, kSensorMaskWidth);
        };
        std::vector<KeyedListModel::Row> rows;
        rows.reserve(description.sensors.size());
        for (std::size_t i = 0; i < description.sensors.size(); ++i) {
          const korvesta::VehicleSensorDescription& sensor = description.sensors[i];
          // sensorType is a raw number; the cast only gives toString the enum type it expects and
          // checks no range.
          const std::string type =
              korvesta::toString(static_cast<korvesta::SensorType>(sensor.sensorType));
          // A sensor named "A" whose type reads "B" is titled "A (B)"; without a name the title is
          // just "B".
          const QString name =
              sensor.name.empty() ? text(type) : text(sensor.name + " (" + type + ")");
          const bool online = bit(&korvesta::VehicleDevicesStatus::sensorsOnline, i);
          const bool warning = bit(&korvesta::VehicleDevicesStatus::sensorsWarning, i);
          const bool ready = bit(&korvesta::VehicleDevicesStatus::sensorsReady, i);
          const bool calibrated = bit(&korvesta::VehicleDevicesStatus::sensorsCalibrated, i);
          // The values follow the order of kSensorRoles. Warning and ready mean something only for
          // a sensor that is online, so an offline one leaves both dots blank. Calibration does
          // not depend on being online: its dot is blank only when the sensor needs no
          // calibration. A sensor that is online, has a warning, is ready and needs no calibration
          // gives green, amber, green, blank.
          rows.push_back({static_cast<int>(i), name, greenOrRed(online),
                          online ? (warning ? kStatusAmber : kStatusGreen) : QString(),
                          online ? (ready ? kStatusGreen : kStatusAmber) : QString(),
                          sensor.needsCalibration != 0 ? greenOrRed(calibrated) : QString()});
        }
        section.list("sensors")->setRows(std::move(rows));
        section.showContent();
      });
}

// DEVICES: the Jetson row, then the described devices and services with their online dots.
void showDevices(TelemetrySectionModel& section) {
  // Read apart from the description, so the names can be listed before any status is there; the
  // dots are then red and the Jetson row shows "--".
  const std::optional<korvesta::VehicleDevicesStatus> status =
      section.read(vehicleDevicesStatusProvider).valueOrNull();
  section.present(
      section.read(vehicleDevicesDescriptionProvider), section.texts().noData(),
      [&section, &status](const korvesta::VehicleDevicesDescription& description) {
        section.setRows(
            {{QStringLiteral("Jetson"), status ? number(status->jetson) : QStringLiteral("--")}});
        // Builds the rows for both lists, which share the same roles and differ only in their
        // source and mask. With a mask of 5, the items at index 0 and 2 are green and the one at
        // index 1 is red. An absent mask makes them all red.
        const auto items = [&section](const std::vector<korvesta::VehicleDeviceDescription>& list,
                                      std::optional<std::int64_t> mask) {
          std::vector<KeyedListModel::Row> rows;
          rows.reserve(list.size());
          for (std::size_t i = 0; i < list.size(); ++i) {
            const bool online = mask && maskBit(*mask, i, kDeviceMaskWidth);
            rows.push_back({static_cast<int>(i), greenOrRed(online),
                            list[i].name.empty() ? section.texts().unnamed() : text(list[i].name)});
          }
          return rows;
        };
        // The mask is wrapped only when there is a status, which keeps "no status yet" distinct
        // from a mask of 0 until the dot is chosen.
        section.list("devices")->setRows(items(
            description.devices, status ? std::optional(status->devicesOnline) : std::nullopt));
        section.list("services")
            ->setRows(items(description.services,
                            status ? std::optional(status->servicesOnline) : std::nullopt));
        section.showContent();
      });
}

// NETWORK: one card per existing interface of the latest network status.
void showNetwork(TelemetrySectionModel& section) {
  section.present(section.read(networkInterfaceCardsProvider), section.texts().noData(),
                  [&section](const std::vector<InterfaceCard>& cards) {
                    // The cards leave out interfaces that do not exist, so this also covers a
                    // status whose interfaces are all marked as absent.
                    if (cards.empty()) {
                      section.showPlaceholder(section.texts().noInterfacesReported());
                      return;
                    }
                    std::vector<KeyedListModel::Row> rows;
                    rows.reserve(cards.size());
                    for (std::size_t i = 0; i < cards.size(); ++i) {
                      const InterfaceCard& card = cards[i];
                      // The key is the card's place among the shown cards, not the interface's
                      // position in the message: if only interfaces 1 and 3 exist, their keys are
                      // 0 and 1.
                      rows.push_back({static_cast<int>(i), greenOrRed(card.linked), text(card.type),
                                      text(card.addresses), text(card.radio)});
                    }
                    section.list("interfaces")->setRows(std::move(rows));
                    section.showContent();
                  });
}

// TRAFFIC (English only): the drone link's UDP rates and totals.
void showTraffic(TelemetrySectionModel& section) {
  section.present(section.read(udpTrafficStatsProvider), QStringLiteral("No data"),
                  [&section](const pylox::UdpTrafficStats& stats) {
                    // formatRate ends in "KB", so "/s" is added here: 2048 bytes per second read
                    // "2.0 KB/s". The totals pick their own unit.
                    section.setRows({
                        {QStringLiteral("Inbound"), text(formatRate(stats.inRate) + "/s")},
                        {QStringLiteral("Outbound"), text(formatRate(stats.outRate) + "/s")},
                        {QStringLiteral("Total in"), text(formatTotal(stats.totalIn))},
                        {QStringLiteral("Total out"), text(formatTotal(stats.totalOut))},
                    });
                    section.showContent();
                  });
}

// VIDEO GATE: one card per registered video stream, active or not.
void showVideoGate(TelemetrySectionModel& section) {
  section.present(
      section.read(videoGateStatsProvider), section.texts().noData(),
      [&section](const std::vector<video_gate::VideoStreamStats>& streams) {
        if (streams.empty()) {
          section.showPlaceholder(section.texts().noActiveStreams());
          return;
        }
        const AppLocalizations& t = section.texts();
        std::vector<KeyedListModel::Row> cards;
        cards.reserve(streams.size());
        for (std::size_t i = 0; i < streams.size(); ++i) {
          const video_gate::VideoStreamStats& s = streams[i];
          // Each card carries its own small table as nested lists, one [label, value] pair per
          // inner list. The inner lists are spelled out as QVariantList so that each pair stays
          // one element of the outer list.
          const QVariantList rows{
              QVariantList{t.bitrate(), text(formatBitrate(s.bitrate))},
              QVariantList{t.rttMinMax(), text(formatRoundtrip(s.minRoundtrip) + " / " +
                                               formatRoundtrip(s.maxRoundtrip))},
              QVariantList{t.lostFrames(), number(s.lostFrames)},
              QVariantList{t.delayedFrames(), number(s.delayedFrames)},
              QVariantList{t.retransmits(), number(s.retransmits)},
              QVariantList{t.duplicates(), number(s.duplicates)},
          };
          // The header joins address and stream number: address 31 with stream 2 reads "0x0000001F
          // cam 2".
          cards.push_back(
              {static_cast<int>(i), greenOrRed(s.active),
               text(formatNodeAddr(s.manetAddress) + "  cam " + std::to_string(s.streamId)), rows});
        }
        section.list("streams")->setRows(std::move(cards));
        section.showContent();
      });
}

// PEER STATS (English only): the eleven counters of the message link.
void showPeerStats(TelemetrySectionModel& section) {
  section.present(section.read(peerStatsProvider), QStringLiteral("No data"),
                  [&section](const pylox::PeerStats& s) {
                    // The counters are shown as plain numbers, with no scaling and no "--" for
                    // zero, so a count of 0 reads "0".
                    section.setRows({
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
                    section.showContent();
                  });
}

// A dot is its colour, "" for none.
constexpr const char* kSensorRoles[] = {"key", "name", "online", "warning", "ready", "calibrated"};
// Used by both the devices and the services list. The row builder in showDevices must supply its
// values in this order.
constexpr const char* kDeviceRoles[] = {"key", "dot", "name"};
// The dot green while linked, else red.
constexpr const char* kInterfaceRoles[] = {"key", "dot", "type", "addresses", "radio"};
// The dot green while active, else red; rows a list of [label, value].
constexpr const char* kStreamRoles[] = {"key", "dot", "header", "rows"};

constexpr ListDeclaration kSensorLists[] = {{"sensors", kSensorRoles}};
// Two models are created for this section, in this order, although they share their roles.
constexpr ListDeclaration kDeviceLists[] = {{"devices", kDeviceRoles}, {"services", kDeviceRoles}};
constexpr ListDeclaration kInterfaceLists[] = {{"interfaces", kInterfaceRoles}};
constexpr ListDeclaration kStreamLists[] = {{"streams", kStreamRoles}};

// In the order of Section.
constexpr std::array<SectionEntry, 10> kEntries{{
    {Section::Signal, follows<telemetryQualityProvider>, showSignal, {}},
    {Section::Battery, follows<vehicleStatusProvider>, showBattery, {}},
    {Section::Gnss, follows<vehicleStatusProvider>, showGnss, {}},
    {Section::Motors, follows<vehicleStatusProvider>, showMotors, {}},
    {Section::Sensors, follows<vehicleDevicesDescriptionProvider, vehicleDevicesStatusProvider>,
     showSensors, kSensorLists},
    {Section::Devices, follows<vehicleDevicesDescriptionProvider, vehicleDevicesStatusProvider>,
     showDevices, kDeviceLists},
    {Section::Network, follows<networkInterfaceCardsProvider>, showNetwork, kInterfaceLists},
    {Section::Traffic, follows<udpTrafficStatsProvider>, showTraffic, {}},
    {Section::VideoGate, follows<videoGateStatsProvider>, showVideoGate, kStreamLists},
    {Section::PeerStats, follows<peerStatsProvider>, showPeerStats, {}},
}};

// Runs at compile time. Entries left out at the end of the array would be zeroed and carry Section
// 0, so they fail the comparison as well.
constexpr bool inSectionOrder() {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (kEntries[i].section != static_cast<Section>(i)) {
      return false;
    }
  }
  return true;
}
// Stops the build when the table and the enum disagree; otherwise setSection would silently show
// another section's data.
static_assert(inSectionOrder());

}  // namespace

// Starting on the first entry means entry_ is never null, even before setSection is called. That
// entry declares no lists, which agrees with the empty lists_.
TelemetrySectionModel::TelemetrySectionModel(QObject* parent)
    : ScreenModel(parent), entry_(&kEntries.front()), rows_({"key", "label", "value"}) {}

TelemetrySectionModel::Section TelemetrySectionModel::section() const noexcept {
  return entry_->section;
}

// Chooses what the model shows but neither subscribes nor updates, so it belongs before attached.
// A number beyond the table makes at() throw before anything is changed.
void TelemetrySectionModel::setSection(Section section) {
  entry_ = &kEntries.at(static_cast<std::size_t>(section));
  // Destroys the previous list models, so pointers obtained earlier from list() or lists() must
  // not be used after this. The new ones are created in the order of the entry's declarations and
  // start without rows from here.
  lists_.clear();
  for (const ListDeclaration& declaration : entry_->lists) {
    lists_.push_back(std::make_unique<KeyedListModel>(
        QByteArrayList(declaration.roles.begin(), declaration.roles.end())));
  }
  emit sectionChanged();
}

// Walks lists_ and the entry's declarations in step, which works because setSection builds one
// model per declaration. An unknown name gives null, and the show functions use the result
// unchecked, so a renamed list must be renamed in both places.
KeyedListModel* TelemetrySectionModel::list(std::string_view name) noexcept {
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    if (entry_->lists[i].name == name) {
      return lists_[i].get();
    }
  }
  return nullptr;
}

// The map holds plain pointers while lists_ keeps ownership, so it is valid only until the next
// setSection. Sections without lists give an empty map.
QVariantMap TelemetrySectionModel::lists() const {
  QVariantMap lists;
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    lists.insert(QString::fromLatin1(entry_->lists[i].name),
                 QVariant::fromValue<QObject*>(lists_[i].get()));
  }
  return lists;
}

// Subscribes for the entry chosen by then, and then updates once so the section shows its present
// state without waiting for the next change.
void TelemetrySectionModel::attached() {
  entry_->subscribe(*this);
  update();
}

void TelemetrySectionModel::update() { entry_->update(*this); }

void TelemetrySectionModel::showLoading() { setPhase(QStringLiteral("loading"), QString()); }

void TelemetrySectionModel::showPlaceholder(const QString& text) {
  setPhase(QStringLiteral("placeholder"), text);
}

void TelemetrySectionModel::showContent() { setPhase(QStringLiteral("content"), QString()); }

void TelemetrySectionModel::setPhase(const QString& phase, const QString& placeholder) {
  // Updates may arrive often while the phase stays the same, so an unchanged pair emits nothing.
  // Both parts are compared: going from one placeholder text to another still has to notify.
  if (phase == phase_ && placeholder == placeholder_) {
    return;
  }
  // Both fields are stored before the signal, so a handler never reads a new phase with an old
  // text.
  phase_ = phase;
  placeholder_ = placeholder;
  emit phaseChanged();
}

// Replaces the whole set of rows, so callers pass the complete list each time.
void TelemetrySectionModel::setRows(const Rows& rows) {
  std::vector<KeyedListModel::Row> shown;
  shown.reserve(rows.size());
  for (const auto& [label, value] : rows) {
    // The label doubles as the row's key: {"Resets", "3"} becomes {"Resets", "Resets", "3"}.
    // Labels must therefore differ within a section for a key to identify one row.
    shown.push_back({label, label, value});
  }
  rows_.setRows(std::move(shown));
}

}  // namespace lumvane::telemetry

#include "moc_telemetry_section_model.cpp"
