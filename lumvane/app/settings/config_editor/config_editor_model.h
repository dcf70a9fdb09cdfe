#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/async/subscription.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/storage/entities/app_config.h"

namespace lumvane {

// The editor's form as typed.
struct ConfigForm {
  QString manetAddress;
  QString networkInterfaceIp;
  QString telemetryListenPort;
  QString registratorTimeout;
  QString firmwareUpdaterUrl;
  QString registratorUdpPort;
  QString videoGatePort;
  bool debugLogsEnabled = false;
};

// The changes a valid form makes to the stored record, or the text of its first failing check.
// Numbers read as signed 64-bit decimals; only the registrator timeout is held to a range (a
// port's failure is its socket's). The MANET address reads as eight hex digits, unsigned.
[[nodiscard]] std::variant<AppConfigChanges, QString> checkConfigForm(
    const ConfigForm& form, const AppLocalizations& texts);

// The App Config editor: a working copy of the network and service settings, stored on "Save"
// over the newest record, so a language or developer-mode change made meanwhile is kept.
class ConfigEditorModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  // "loading", "error", "empty" or "list": what the interface control shows.
  Q_PROPERTY(QString interfacesState READ interfacesState NOTIFY interfacesStateChanged)
  Q_PROPERTY(QString interfacesError READ interfacesError NOTIFY interfacesStateChanged)
  // Changes only when the listed addresses do, so an open menu stays open.
  Q_PROPERTY(QStringList interfaces READ interfaces NOTIFY interfacesChanged)
  Q_PROPERTY(QString selectedInterface READ selectedInterface NOTIFY selectedInterfaceChanged)
  // The selection's place in the list, or -1 (the hint shows).
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedInterfaceChanged)
  Q_PROPERTY(bool debugLogs READ debugLogs WRITE setDebugLogs NOTIFY debugLogsChanged)
  // The stored address the lost-interface banner names; empty while no banner shows.
  Q_PROPERTY(QString lostInterface READ lostInterface NOTIFY lostInterfaceChanged)

 public:
  using ScreenModel::ScreenModel;
  ~ConfigEditorModel() override;

  [[nodiscard]] QString interfacesState() const;
  [[nodiscard]] QString interfacesError() const { return interfacesError_; }
  [[nodiscard]] QStringList interfaces() const { return interfaces_; }
  [[nodiscard]] QString selectedInterface() const { return selected_; }
  [[nodiscard]] int selectedIndex() const;
  [[nodiscard]] bool debugLogs() const { return debugLogs_; }
  void setDebugLogs(bool enabled);
  [[nodiscard]] QString lostInterface() const { return lostInterface_; }

  // The field texts of the record the form was last filled from.
  Q_INVOKABLE QVariantMap fieldTexts() const;
  Q_INVOKABLE void chooseInterface(const QString& address);
  Q_INVOKABLE void save(const QString& manetAddress, const QString& telemetryListenPort,
                        const QString& registratorTimeout, const QString& firmwareUpdaterUrl,
                        const QString& registratorUdpPort, const QString& videoGatePort);
  Q_INVOKABLE void resetToDefaults();

 signals:
  void interfacesStateChanged();
  void interfacesChanged();
  void selectedInterfaceChanged();
  void debugLogsChanged();
  void lostInterfaceChanged();
  // The fields take `fieldTexts` again.
  void refilled();
  // Saved: the page closes.
  void closeRequested();

 protected:
  void attached() override;

 private:
  enum class ListState { loading, error, list };

  void fill(const AppConfig& config);
  void takeInterfaces(const common::AsyncValue<std::vector<std::string>>& state);
  void updateLostInterface();
  void select(const QString& address);
  common::Task<void> store(AppConfigChanges changes);
  common::Task<void> storeDefaults();

  AppConfig filledFrom_;
  ListState listState_ = ListState::loading;
  QString interfacesError_;
  QStringList interfaces_;
  QString selected_;
  bool debugLogs_ = false;
  QString lostInterface_;
  common::Subscription interfacesSub_;
  common::Subscription configSub_;
  common::Subscription developerModeSub_;
};

}  // namespace lumvane
