#pragma once

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

#include "common/async/subscription.h"
#include "common/state/async_value.h"
#include "lumvane/app/qml/keyed_list_model.h"
#include "lumvane/app/widgets/settings/common/screen_model.h"

namespace lumvane::telemetry {

// One section of the All Telemetry panel: what it shows below its header ("loading", a
// "placeholder" text or its "content") and its label/value rows. It follows its providers for
// as long as it lives, open or closed, so an opened tile shows current values at once.
class TelemetrySectionModel : public ScreenModel {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY phaseChanged)
  // Each {key, label, value}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)

 public:
  using Rows = std::vector<std::pair<QString, QString>>;

  explicit TelemetrySectionModel(QObject* parent = nullptr);

  [[nodiscard]] const QString& phase() const noexcept { return phase_; }
  [[nodiscard]] const QString& placeholder() const noexcept { return placeholder_; }
  [[nodiscard]] KeyedListModel* rows() noexcept { return &rows_; }

 signals:
  void phaseChanged();

 protected:
  void attached() final;
  // Subscribes to the providers the section follows (with `follow`).
  virtual void subscribe() = 0;
  // Reads them and shows the result.
  virtual void update() = 0;

  template <typename P>
  void follow(const P& provider) {
    subscriptions_.push_back(
        container().listen(provider, [this](const auto&, const auto&) { update(); }));
  }

  void showLoading();
  void showPlaceholder(const QString& text);
  void showContent();
  // An asynchronous value the usual way: the loading indicator, `noData` on an error, else what
  // `show` makes of the data.
  template <typename T, typename Show>
  void present(const common::AsyncValue<T>& value, const QString& noData, Show show) {
    if (value.isLoading()) {
      showLoading();
    } else if (value.hasError()) {
      showPlaceholder(noData);
    } else {
      show(*value.valueOrNull());
    }
  }
  // Rows keyed by their label; only changed rows reach the view.
  void setRows(const Rows& rows);

 private:
  void setPhase(const QString& phase, const QString& placeholder);

  QString phase_ = QStringLiteral("loading");
  QString placeholder_;
  KeyedListModel rows_;
  std::vector<common::Subscription> subscriptions_;
};

// SIGNAL: the link quality both ways, "Waiting for data…" until one of them is known.
class TelemetrySectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

// BATTERY: the battery fields of the latest vehicle status.
class BatterySectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

// GNSS: fix, satellites, attitude mode, accuracy and correction age.
class GnssSectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

// MOTORS: the throttle and one row per motor.
class MotorsSectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

// SENSORS: one table row per described sensor with its four status dots; bits go by the
// sensor's position in the description.
class SensorsSectionState : public TelemetrySectionModel {
  Q_OBJECT
  // Each {key, name, online, warning, ready, calibrated}; a dot is its colour, "" for none.
  Q_PROPERTY(QObject* sensors READ sensors CONSTANT)

 public:
  explicit SensorsSectionState(QObject* parent = nullptr);
  [[nodiscard]] KeyedListModel* sensors() noexcept { return &sensors_; }

 protected:
  void subscribe() override;
  void update() override;

 private:
  KeyedListModel sensors_;
};

// DEVICES: the Jetson row, then the described devices and services with their online dots.
class DevicesSectionState : public TelemetrySectionModel {
  Q_OBJECT
  // Each {key, dot, name}.
  Q_PROPERTY(QObject* devices READ devices CONSTANT)
  Q_PROPERTY(QObject* services READ services CONSTANT)

 public:
  explicit DevicesSectionState(QObject* parent = nullptr);
  [[nodiscard]] KeyedListModel* devices() noexcept { return &devices_; }
  [[nodiscard]] KeyedListModel* services() noexcept { return &services_; }

 protected:
  void subscribe() override;
  void update() override;

 private:
  KeyedListModel devices_;
  KeyedListModel services_;
};

// NETWORK: one card per existing interface of the latest network status.
class NetworkSectionState : public TelemetrySectionModel {
  Q_OBJECT
  // Each {key, dot, type, addresses, radio}; the dot is green while linked, else red.
  Q_PROPERTY(QObject* interfaces READ interfaces CONSTANT)

 public:
  explicit NetworkSectionState(QObject* parent = nullptr);
  [[nodiscard]] KeyedListModel* interfaces() noexcept { return &interfaces_; }

 protected:
  void subscribe() override;
  void update() override;

 private:
  KeyedListModel interfaces_;
};

// TRAFFIC (English only): the drone link's UDP rates and totals.
class TrafficSectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

// VIDEO GATE: one card per registered video stream, active or not.
class VideoGateSectionState : public TelemetrySectionModel {
  Q_OBJECT
  // Each {key, dot, header, rows}: the dot green while active, else red; rows a list of
  // [label, value].
  Q_PROPERTY(QObject* streams READ streams CONSTANT)

 public:
  explicit VideoGateSectionState(QObject* parent = nullptr);
  [[nodiscard]] KeyedListModel* streams() noexcept { return &streams_; }

 protected:
  void subscribe() override;
  void update() override;

 private:
  KeyedListModel streams_;
};

// PEER STATS (English only): the eleven counters of the message link.
class PeerStatsSectionState : public TelemetrySectionModel {
  Q_OBJECT
 public:
  using TelemetrySectionModel::TelemetrySectionModel;

 protected:
  void subscribe() override;
  void update() override;
};

}  // namespace lumvane::telemetry
