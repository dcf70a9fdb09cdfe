/*
 * Fills a form from the stored config, checks what was typed and writes the changes back. The text
 * fields live in QML, which takes them from `fieldTexts` on `refilled` and hands them to `save`,
 * while the interface choice and the debug switch live in the model. `save` reports the first
 * failing check or spawns `store`, which closes the page only on success. Changes of the interface
 * list, the stored config and the developer mode all lead to `updateLostInterface`, which keeps
 * the banner current.
 */
#include "lumvane/app/settings/config_editor/config_editor_model.h"

#include <QRegularExpression>

#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/settings/common/text_filter.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane {
namespace {

std::optional<std::int64_t> parseNumber(const QString& text) {
  // `parseWholeNumber` refuses blanks, so a pasted " 8080 " would fail without the trimming.
  return parseWholeNumber(text.trimmed());
}

QStringList toStringList(const std::vector<std::string>& addresses) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(addresses.size()));
  for (const std::string& address : addresses) {
    list.append(QString::fromStdString(address));
  }
  return list;
}

}  // namespace

std::variant<AppConfigChanges, QString> checkConfigForm(const ConfigForm& form,
                                                        const AppLocalizations& texts) {
  // The parse at the end is dereferenced unchecked and relies on this pattern: "1A2B3C4D" passes,
  // while "1A2B", "0x1A2B3C" and anything with a sign do not. Trimming first also matters because
  // `$` would accept a trailing line break.
  static const QRegularExpression manetPattern(QStringLiteral("^[0-9a-fA-F]{8}$"));
  const QString manet = form.manetAddress.trimmed();
  if (!manetPattern.match(manet).hasMatch()) {
    return texts.invalidManetAddress();
  }
  // Checks only that something is chosen. An address missing from a loaded list has already been
  // cleared by `takeInterfaces`, so that case ends here as well.
  if (form.networkInterfaceIp.isEmpty()) {
    return texts.selectNetworkInterface();
  }
  const std::optional<std::int64_t> listenPort = parseNumber(form.telemetryListenPort);
  if (!listenPort) {
    return texts.invalidTelemetryListenPort();
  }
  const std::optional<std::int64_t> timeout = parseNumber(form.registratorTimeout);
  if (!timeout) {
    return texts.invalidRegistratorTimeout();
  }
  // Both limits are themselves allowed values.
  if (*timeout < AppConfig::kMinRegistratorTimeout ||
      *timeout > AppConfig::kMaxRegistratorTimeout) {
    return texts.registratorTimeoutOutOfRange();
  }
  const std::optional<std::int64_t> udpPort = parseNumber(form.registratorUdpPort);
  if (!udpPort) {
    return texts.invalidRegistratorUdpPort();
  }
  const std::optional<std::int64_t> videoGatePort = parseNumber(form.videoGatePort);
  if (!videoGatePort) {
    return texts.invalidVideoGatePort();
  }
  // Filled only after the last check, so a failing form never yields partial changes.
  AppConfigChanges changes;
  // Eight hex digits always fit: 0 to 0xFFFFFFFF, never negative.
  changes.manetAddress = *parseWholeNumber(manet, 16);
  changes.networkInterfaceIp = form.networkInterfaceIp.toStdString();
  changes.telemetryListenPort = *listenPort;
  changes.registratorDefaultTimeout = *timeout;
  // The URL has no check of its own: blanks around it are removed and an empty one is accepted.
  changes.registratorFirmwareUpdaterUrl = form.firmwareUpdaterUrl.trimmed().toStdString();
  changes.registratorUdpPort = *udpPort;
  changes.videoGatePort = *videoGatePort;
  changes.debugLogsEnabled = form.debugLogsEnabled;
  return changes;
}

ConfigEditorModel::~ConfigEditorModel() = default;

void ConfigEditorModel::attached() {
  // The form is filled before the list is taken, so the stored address is checked against the
  // list. The other way round, an address that is no longer there would stay selected.
  fill(container().read(appConfigNotifierProvider));
  takeInterfaces(container().read(networkInterfacesProvider));
  interfacesSub_ = container().listen(
      networkInterfacesProvider,
      [this](const common::AsyncValue<std::vector<std::string>>&,
             const common::AsyncValue<std::vector<std::string>>& next) { takeInterfaces(next); });
  // A config change from elsewhere updates only the banner. Refilling the form here would wipe out
  // what the operator has typed.
  configSub_ =
      container().listen(appConfigNotifierProvider,
                         [this](const AppConfig&, const AppConfig&) { updateLostInterface(); });
  developerModeSub_ =
      container().listen(developerModeProvider, [this](bool, bool) { updateLostInterface(); });
  updateLostInterface();
}

QString ConfigEditorModel::interfacesState() const {
  switch (listState_) {
    case ListState::loading:
      return QStringLiteral("loading");
    case ListState::error:
      return QStringLiteral("error");
    default:
      // "empty" is not a state of its own but a loaded list without addresses, so it can change
      // while `listState_` stays the same.
      return interfaces_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
  }
}

int ConfigEditorModel::selectedIndex() const {
  // `indexOf` also gives -1 for an address that is not listed, as when the stored address is
  // selected and the list is still loading.
  return selected_.isEmpty() ? -1 : static_cast<int>(interfaces_.indexOf(selected_));
}

void ConfigEditorModel::setDebugLogs(bool enabled) {
  if (enabled == debugLogs_) {
    return;
  }
  debugLogs_ = enabled;
  emit debugLogsChanged();
}

// The keys are what the QML side looks up. The interface and the debug switch are left out because
// they have properties of their own.
QVariantMap ConfigEditorModel::fieldTexts() const {
  return {
      {QStringLiteral("manetAddress"), QString::fromStdString(filledFrom_.manetAddressHex())},
      {QStringLiteral("telemetryListenPort"), QString::number(filledFrom_.telemetryListenPort)},
      {QStringLiteral("registratorTimeout"),
       QString::number(filledFrom_.registratorDefaultTimeout)},
      {QStringLiteral("firmwareUpdaterUrl"),
       QString::fromStdString(filledFrom_.registratorFirmwareUpdaterUrl)},
      {QStringLiteral("registratorUdpPort"), QString::number(filledFrom_.registratorUdpPort)},
      {QStringLiteral("videoGatePort"), QString::number(filledFrom_.videoGatePort)},
  };
}

void ConfigEditorModel::fill(const AppConfig& config) {
  // Set before `refilled` is emitted, because the fields answer that signal by reading
  // `fieldTexts`, which draws on this record.
  filledFrom_ = config;
  select(QString::fromStdString(config.networkInterfaceIp));
  setDebugLogs(config.debugLogsEnabled);
  emit refilled();
}

void ConfigEditorModel::select(const QString& address) {
  if (address == selected_) {
    return;
  }
  selected_ = address;
  emit selectedInterfaceChanged();
}

void ConfigEditorModel::chooseInterface(const QString& address) { select(address); }

void ConfigEditorModel::takeInterfaces(const common::AsyncValue<std::vector<std::string>>& state) {
  const ListState before = listState_;
  const QString errorBefore = interfacesError_;
  // The shown state is compared besides `listState_` because going from one address to none keeps
  // `ListState::list` but turns "list" into "empty".
  const QString shownBefore = interfacesState();
  if (const auto addresses = state.dataOnly()) {
    listState_ = ListState::list;
    const QStringList list = toStringList(*addresses);
    if (list != interfaces_) {
      interfaces_ = list;
      emit interfacesChanged();
      // `selectedIndex` shares this signal, and the same address may now stand at another place in
      // the list.
      emit selectedInterfaceChanged();
    }
    if (!selected_.isEmpty() && !interfaces_.contains(selected_)) {
      select(QString());
    }
  } else if (state.hasError()) {
    listState_ = ListState::error;
    interfacesError_ = QString::fromStdString(state.error()->toString());
  } else {
    listState_ = ListState::loading;
  }
  if (listState_ != before || interfacesError_ != errorBefore || interfacesState() != shownBefore) {
    emit interfacesStateChanged();
  }
  updateLostInterface();
}

void ConfigEditorModel::updateLostInterface() {
  const AppConfig& stored = container().read(appConfigNotifierProvider);
  const QString address = QString::fromStdString(stored.networkInterfaceIp);
  const bool lost = container().read(developerModeProvider) && !address.isEmpty() &&
                    listState_ == ListState::list && !interfaces_.contains(address);
  const QString next = lost ? address : QString();
  if (next != lostInterface_) {
    lostInterface_ = next;
    emit lostInterfaceChanged();
  }
}

void ConfigEditorModel::save(const QString& manetAddress, const QString& telemetryListenPort,
                             const QString& registratorTimeout, const QString& firmwareUpdaterUrl,
                             const QString& registratorUdpPort, const QString& videoGatePort) {
  const ConfigForm form{manetAddress,       selected_,          telemetryListenPort,
                        registratorTimeout, firmwareUpdaterUrl, registratorUdpPort,
                        videoGatePort,      debugLogs_};
  auto checked = checkConfigForm(form, texts());
  // A failed check leaves the form as typed, so the operator can correct the field and save again.
  if (const auto* failure = std::get_if<QString>(&checked)) {
    reportUserErrorStr(failure->toStdString());
    return;
  }
  scope().spawn(store(std::get<AppConfigChanges>(std::move(checked))));
}

common::Task<void> ConfigEditorModel::store(AppConfigChanges changes) {
  // Fetched before the await, so the message is in the language in force when saving began.
  const std::string failed = texts().saveConfigFailed().toStdString();
  auto save = container().notifier(appConfigNotifierProvider).applyChanges(std::move(changes));
  const common::QxErrorPtr error = co_await save;
  // After a failed write the page stays open with what was typed, as `closeRequested` is not
  // emitted.
  if (error) {
    reportUserError(common::UserError::create(failed, error));
    co_return;
  }
  emit closeRequested();
}

void ConfigEditorModel::resetToDefaults() { scope().spawn(storeDefaults()); }

common::Task<void> ConfigEditorModel::storeDefaults() {
  const std::string failed = texts().saveConfigFailed().toStdString();
  auto reset = container().notifier(appConfigNotifierProvider).resetToDefaults();
  const common::QxErrorPtr error = co_await reset;
  if (error) {
    reportUserError(common::UserError::create(failed, error));
    co_return;
  }
  // The config listener refreshes only the banner, so the form has to be filled with the defaults
  // here. Unlike after a save, the page stays open.
  fill(container().read(appConfigNotifierProvider));
}

}  // namespace lumvane

#include "moc_config_editor_model.cpp"
