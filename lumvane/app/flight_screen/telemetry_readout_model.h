/*
 * Turns values held by provider properties into text and flags that QML can bind to. The six
 * figures are formatted ahead and cached in one struct, so an update that leaves the text the same
 * can stay silent; the other getters work from the held inputs at the moment they are read. A
 * getter's NOTIFY signal must be the one its input's callback emits, or bindings keep showing the
 * old value.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <utility>

#include "common/async/scheduler.h"
#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/readout_rules.h"
#include "lumvane/app/providers/warning_levels.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

// What the read-out shows: six padded figures, the altitude source, the flight timer, the three
// status badges and the eight warning badges. Each group notifies only when its inputs change.
class TelemetryReadoutModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString speed READ speed NOTIFY figuresChanged)
  Q_PROPERTY(QString verticalSpeed READ verticalSpeed NOTIFY figuresChanged)
  Q_PROPERTY(QString battery READ battery NOTIFY figuresChanged)
  Q_PROPERTY(QString altitude READ altitude NOTIFY figuresChanged)
  Q_PROPERTY(QString batteryTemp READ batteryTemp NOTIFY figuresChanged)
  Q_PROPERTY(QString current READ current NOTIFY figuresChanged)
  Q_PROPERTY(QString altitudeSource READ altitudeSource NOTIFY figuresChanged)
  Q_PROPERTY(QString timer READ timer NOTIFY timerChanged)
  Q_PROPERTY(bool timerActive READ timerActive NOTIFY timerChanged)
  Q_PROPERTY(bool armed READ armed NOTIFY badgesChanged)
  Q_PROPERTY(bool airborne READ airborne NOTIFY badgesChanged)
  Q_PROPERTY(QString modeName READ modeName NOTIFY badgesChanged)
  Q_PROPERTY(bool modeActive READ modeActive NOTIFY badgesChanged)
  // Eight {code, level} maps in badge order; level is "none", "low", "mid" or "max".
  Q_PROPERTY(QVariantList warnings READ warnings NOTIFY warningsChanged)

 public:
  explicit TelemetryReadoutModel(common::ProviderContainer& container, QObject* parent = nullptr);

  // These six getters only convert cached text. Padding, rounding and the "--" for a missing value
  // are already in figures_, so a read costs no formatting and matches the last figuresChanged.
  [[nodiscard]] QString speed() const { return text(figures_.speed); }
  [[nodiscard]] QString verticalSpeed() const { return text(figures_.verticalSpeed); }
  [[nodiscard]] QString battery() const { return text(figures_.battery); }
  [[nodiscard]] QString altitude() const { return text(figures_.altitude); }
  [[nodiscard]] QString batteryTemp() const { return text(figures_.batteryTemp); }
  [[nodiscard]] QString current() const { return text(figures_.current); }
  [[nodiscard]] QString altitudeSource() const;
  [[nodiscard]] QString timer() const;
  // Tests for a duration being there, not for its length, so a flight at zero seconds already
  // counts as active.
  [[nodiscard]] bool timerActive() const { return elapsed_.value().has_value(); }
  [[nodiscard]] bool armed() const { return armed_.value(); }
  [[nodiscard]] bool airborne() const { return !onGround_.value(); }
  [[nodiscard]] QString modeName() const;
  // A status that itself reports kNoMode as its mode is inactive too, the same as having no
  // status.
  [[nodiscard]] bool modeActive() const { return mode_.value() != kNoMode; }
  [[nodiscard]] QVariantList warnings() const;

 signals:
  // Also covers altitudeSource, which is not part of the cached figures.
  void figuresChanged();
  void timerChanged();
  void badgesChanged();
  void warningsChanged();

 private:
  using Speeds = std::pair<std::optional<double>, std::optional<double>>;
  using Altitude = std::pair<std::optional<double>, AltSource>;

  static QString text(const std::string& value) { return QString::fromStdString(value); }
  // The altitude's source is shown beside the figures, so its change notifies them too.
  void updateFigures(bool sourceChanged);

  // Declared before the properties because their callbacks write to it: members are built in this
  // order and destroyed in reverse, so the cache exists for as long as any property does.
  TelemetryFigures figures_;
  // Stays empty while the online state is unknown, which is kept apart from a known false.
  ProviderProperty<std::optional<bool>> online_;
  ProviderProperty<std::optional<BatteryReading>> battery_;
  // Horizontal speed first, vertical second, both in metres per second. Both have the same type,
  // so swapping them would still compile.
  ProviderProperty<Speeds> speeds_;
  ProviderProperty<Altitude> altitude_;
  ProviderProperty<std::optional<common::Duration>> elapsed_;
  ProviderProperty<bool> armed_;
  ProviderProperty<bool> onGround_;
  ProviderProperty<std::int64_t> mode_;
  ProviderProperty<WarningLevels> warnings_;
};

}  // namespace lumvane
