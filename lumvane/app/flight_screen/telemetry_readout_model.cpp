/*
 * Feeds the read-out from nine values watched in the provider container. For each one a selector
 * lambda cuts the provider's value down to the part shown, and a callback runs when that part
 * calls for an update. Online state, battery, speeds and altitude meet in updateFigures, which
 * formats them together and compares the result with the cached text before it signals. The other
 * five emit their signal directly, and their getters read the held value when asked.
 */
#include "lumvane/app/flight_screen/telemetry_readout_model.h"

#include <QVariantMap>

#include <array>

#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/vehicle_position_data.h"

namespace lumvane {
namespace {

// Gives the strings the warnings property promises. There is no default case: max breaks out to
// the last return, which also catches a value outside the four levels, so an unexpected level
// shows as the most severe.
QString levelName(WarnLevel level) {
  switch (level) {
    case WarnLevel::none:
      return QStringLiteral("none");
    case WarnLevel::low:
      return QStringLiteral("low");
    case WarnLevel::mid:
      return QStringLiteral("mid");
    case WarnLevel::max:
      break;
  }
  return QStringLiteral("max");
}

}  // namespace

// The status stream is watched twice, once for the battery and once for the mode, because the two
// belong to different signals: figuresChanged for the one, badgesChanged for the other.
TelemetryReadoutModel::TelemetryReadoutModel(common::ProviderContainer& container, QObject* parent)
    : QObject(parent),
      online_(
          container, droneOnlineProvider,
          [](const common::AsyncValue<bool>& online) { return online.valueOrNull(); },
          [this] { updateFigures(false); }),
      battery_(
          container, vehicleStatusProvider,
          [](const common::AsyncValue<korvesta::VehicleStatus>& value) {
            // After a stream error lastMessage gives none, so the battery, temperature and current
            // figures fall back to "--" instead of keeping old readings.
            const auto status = lastMessage(value);
            return status ? std::optional<BatteryReading>(BatteryReading{.current = status->batC,
                                                                         .level = status->batLevel,
                                                                         .temp = status->batTemp})
                          : std::nullopt;
          },
          [this] { updateFigures(false); }),
      speeds_(
          container, vehiclePositionDataProvider,
          [](const std::optional<VehiclePositionData>& data) {
            // Without position data both speeds are missing, which the formatting turns into "--"
            // rather than a zero that would look measured.
            return data ? Speeds(data->horizontalSpeedMs, data->verticalSpeedMs) : Speeds();
          },
          [this] { updateFigures(false); }),
      altitude_(
          container, vehicleAltProvider,
          [](const Alt& alt) { return Altitude(alt.value, alt.source); },
          [this] { updateFigures(/*sourceChanged=*/true); }),
      elapsed_(
          container, activeFlightElapsedProvider,
          [](const common::AsyncValue<std::optional<common::Duration>>& value) {
            // Flattens two layers of absence into one: no data yet, and data that holds no
            // duration, both end as nullopt, so timerActive needs a single test.
            return value.dataOnly().value_or(std::nullopt);
          },
          [this] { emit timerChanged(); }),
      armed_(
          container, vehicleArmedStatusProvider, [](bool armed) { return armed; },
          [this] { emit badgesChanged(); }),
      onGround_(
          container, vehicleOnGroundStatusProvider, [](bool onGround) { return onGround; },
          [this] { emit badgesChanged(); }),
      mode_(
          container, vehicleStatusProvider,
          [](const common::AsyncValue<korvesta::VehicleStatus>& value) {
            const auto status = lastMessage(value);
            // Before the first status and after a stream error the mode is the kNoMode sentinel,
            // which is what modeActive compares against.
            return status ? status->currentMode : kNoMode;
          },
          [this] { emit badgesChanged(); }),
      warnings_(
          container, warningLevelsProvider, [](const WarningLevels& levels) { return levels; },
          [this] { emit warningsChanged(); }) {
  // Runs in the body because it reads four properties that must be built first. It fills the cache
  // without a signal, and later updates are compared with this first result.
  figures_ = telemetryFiguresFor({.online = online_.value(),
                                  .battery = battery_.value(),
                                  .speedMs = speeds_.value().first,
                                  .verticalSpeedMs = speeds_.value().second,
                                  .altitude = altitude_.value().first});
}

void TelemetryReadoutModel::updateFigures(bool sourceChanged) {
  TelemetryFigures next = telemetryFiguresFor({.online = online_.value(),
                                               .battery = battery_.value(),
                                               .speedMs = speeds_.value().first,
                                               .verticalSpeedMs = speeds_.value().second,
                                               .altitude = altitude_.value().first});
  // Compares formatted text, not raw input. A horizontal speed going from 5.00 to 5.01 m/s reads
  // 18.0 both times, so nothing is emitted. The altitude callback passes true and gets past this
  // check, since a new source can come with six unchanged figures.
  if (next == figures_ && !sourceChanged) {
    return;
  }
  figures_ = std::move(next);
  emit figuresChanged();
}

// Reads the held altitude, not figures_, so a comparison of the cached figures can't notice a
// change here.
QString TelemetryReadoutModel::altitudeSource() const {
  return QString::fromStdString(altSourceLabel(altitude_.value().second));
}

QString TelemetryReadoutModel::timer() const {
  return QString::fromStdString(_formatFlightElapsed(elapsed_.value()));
}

// The qualified name is needed: inside the class, plain modeName finds this member, which hides
// the free function that takes the mode.
QString TelemetryReadoutModel::modeName() const {
  return QString::fromStdString(lumvane::modeName(mode_.value()));
}

QVariantList TelemetryReadoutModel::warnings() const {
  const WarningLevels& levels = warnings_.value();
  // The order here is the order of the badges on screen. The array's size is fixed, so a ninth
  // badge needs the count raised as well as a new row.
  const std::array<std::pair<const char*, WarnLevel>, 8> badges = {{{"BAT", levels.bat},
                                                                    {"SEN", levels.sen},
                                                                    {"CLB", levels.clb},
                                                                    {"DEV", levels.dev},
                                                                    {"GPS", levels.gps},
                                                                    {"COM", levels.com},
                                                                    {"ALT", levels.alt},
                                                                    {"MAN", levels.man}}};
  QVariantList list;
  for (const auto& [code, level] : badges) {
    // The keys and level strings are what the QML side reads by name, so a change to them must be
    // made there too.
    list.append(QVariantMap{{QStringLiteral("code"), QString::fromLatin1(code)},
                            {QStringLiteral("level"), levelName(level)}});
  }
  return list;
}

}  // namespace lumvane

#include "moc_telemetry_readout_model.cpp"
