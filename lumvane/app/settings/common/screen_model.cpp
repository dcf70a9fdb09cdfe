/*
 * Ties the page models created by QML to their engine's provider container and gives them common
 * helpers for notices, text direction and translated texts. `attachSettingsScreens` has to run
 * before the pages load: it registers page types and leaves the notices and the outliving scope on
 * the engine as properties, which `componentComplete` reads back for each page. A page without an
 * engine or a container is left unattached.
 */
#include "lumvane/app/settings/common/screen_model.h"

#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>

#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/settings/common/clipboard.h"
#include "lumvane/app/settings/common/local_notices.h"
#include "lumvane/app/settings/common/text_filter.h"
#include "lumvane/app/settings/config_editor/config_editor_model.h"
#include "lumvane/app/settings/registration/registration_model.h"
#include "lumvane/app/settings/settings_hub_model.h"
#include "lumvane/app/settings/ulg/ulg_screen_model.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/l10n/localization.h"

namespace lumvane {
namespace {

// Names of dynamic engine properties. The writer and the reader must use the same ones, as a
// misspelt name reads as an empty value and not as an error.
constexpr const char* kNoticesProperty = "lumvaneLocalNotices";
constexpr const char* kOutlivingWorkProperty = "lumvaneOutlivingWork";

// Work the pages start and do not await, ended with the engine.
class OutlivingWork : public QObject {
 public:
  using QObject::QObject;
  common::TaskScope scope;
};

void registerTypes() {
  // The initializer of a static runs once per process, so attaching a second engine does not
  // register the types again.
  static const bool registered = [] {
    qmlRegisterType<SettingsHubModel>("Lumvane.Settings", 1, 0, "SettingsHubModel");
    qmlRegisterType<ConfigEditorModel>("Lumvane.Settings", 1, 0, "ConfigEditorModel");
    qmlRegisterType<UlgScreenModel>("Lumvane.Settings", 1, 0, "UlgScreenModel");
    qmlRegisterType<RegistrationModel>("Lumvane.Settings", 1, 0, "RegistrationModel");
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace

ScreenModel::~ScreenModel() {
  // Bars and toasts are posted with `this`, so the notices must forget the page before the pointer
  // dangles.
  if (notices_ != nullptr) {
    notices_->forget(this);
  }
}

void ScreenModel::attach(common::ProviderContainer& container, LocalNotices* notices) {
  // Both pointers are set before the hook runs, so `attached` can already read providers and show
  // notices.
  container_ = &container;
  notices_ = notices;
  attached();
}

void ScreenModel::componentComplete() {
  const QQmlEngine* const engine = qmlEngine(this);
  if (engine == nullptr) {
    return;
  }
  common::ProviderContainer* const container = engineContainer(engine);
  // `OutlivingWork` has no Q_OBJECT macro, hence `dynamic_cast`. The scope is set before `attach`,
  // so it is there for `attached` too.
  if (auto* const work = dynamic_cast<OutlivingWork*>(
          engine->property(kOutlivingWorkProperty).value<QObject*>())) {
    outlivingScope_ = &work->scope;
  }
  if (container != nullptr) {
    attach(*container,
           qobject_cast<LocalNotices*>(engine->property(kNoticesProperty).value<QObject*>()));
  }
}

void ScreenModel::showBar(const QString& message, bool error) {
  // A page attached without notices drops its messages silently.
  if (notices_ != nullptr) {
    notices_->showBar(message, error, this);
  }
}

void ScreenModel::showBarAfterBusNotice(const QString& message, bool error) {
  if (notices_ != nullptr) {
    notices_->showBarAfterBusNotice(message, error, this);
  }
}

void ScreenModel::showToast(const QString& message) {
  if (notices_ != nullptr) {
    notices_->showToast(message, this);
  }
}

QString ScreenModel::leftToRight(const QString& text) const {
  if (QLocale(textLanguage_).textDirection() != Qt::RightToLeft) {
    return text;
  }
  return QChar(kLeftToRightIsolate) + text + QChar(kPopDirectionalIsolate);
}

const AppLocalizations& ScreenModel::texts() const {
  // A failed lookup is not reported here; `l10n` is handed null in that case.
  auto [found, error] = lookupAppLocalizations(AppLocale::fromLanguageCode(textLanguage_));
  return l10n(found.value_or(nullptr));
}

void attachSettingsScreens(QQmlEngine& engine, common::ProviderContainer& container) {
  registerTypes();
  // They belong to the engine, as children.
  QQmlContext* const context = engine.rootContext();
  // The "Notices" context property has to be set before this call, otherwise `bus` is null.
  const auto* const bus = qobject_cast<const NoticeModel*>(
      context->contextProperty(QStringLiteral("Notices")).value<QObject*>());
  auto* const notices = std::make_unique<LocalNotices>(container, bus, &engine).release();
  engine.setProperty(kNoticesProperty, QVariant::fromValue(static_cast<QObject*>(notices)));
  engine.setProperty(kOutlivingWorkProperty,
                     QVariant::fromValue(static_cast<QObject*>(
                         std::make_unique<OutlivingWork>(&engine).release())));
  context->setContextProperty(QStringLiteral("LocalNotices"), notices);
  context->setContextProperty(QStringLiteral("TextFilters"),
                              std::make_unique<TextFilters>(&engine).release());
  context->setContextProperty(QStringLiteral("Clipboard"),
                              std::make_unique<Clipboard>(&engine).release());
}

}  // namespace lumvane
