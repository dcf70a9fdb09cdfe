/*
 * Ties a page to the objects its QML engine holds. attachPages() puts the local notices and the
 * scope for outliving work on the engine, so it has to run before pages complete.
 * componentComplete() looks them up and hands container and notices to attach(), which then calls
 * the derived model's attached(). Notices are raised with `this` as their page, the key by which
 * the destructor removes them.
 */
#include "lumvane/app/page_model/screen_model.h"

#include <QLocale>
#include <QQmlEngine>

#include <memory>

#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/shell/engine_singleton.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/l10n/localization.h"

namespace lumvane {
namespace {

constexpr const char* kOutlivingWorkProperty = "lumvaneOutlivingWork";

// Work the pages start and do not await, ended with the engine.
class OutlivingWork : public QObject {
 public:
  using QObject::QObject;
  common::TaskScope scope;
};

}  // namespace

ScreenModel::~ScreenModel() {
  // notices_ is a QPointer, so it also reads as null when the notices were destroyed before this
  // page.
  if (notices_ != nullptr) {
    notices_->forget(this);
  }
}

void ScreenModel::attach(common::ProviderContainer& container, LocalNotices* notices) {
  container_ = &container;
  notices_ = notices;
  // Comes last because the derived model may already use container() and notices() in it.
  attached();
}

void ScreenModel::componentComplete() {
  const QQmlEngine* const engine = qmlEngine(this);
  if (engine == nullptr) {
    return;
  }
  common::ProviderContainer* const container = engineContainer(engine);
  // Without the property the cast gives null and outlivingScope() falls back to the page's own
  // scope. This runs before attach(), so attached() can already start outliving work.
  if (auto* const work = dynamic_cast<OutlivingWork*>(
          engine->property(kOutlivingWorkProperty).value<QObject*>())) {
    outlivingScope_ = &work->scope;
  }
  if (container != nullptr) {
    attach(*container, engineSingleton<LocalNotices>(*engine));
  }
}

void ScreenModel::showBar(const QString& message, bool error) {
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
  // With "ar", "/a/b" comes back as U+2066, "/a/b", U+2069; with "en" it is returned unchanged.
  return QChar(kLeftToRightIsolate) + text + QChar(kPopDirectionalIsolate);
}

const AppLocalizations& ScreenModel::texts() const { return textsIn(textLanguage_); }

void attachPages(QQmlEngine& engine, common::ProviderContainer& container) {
  // They belong to the engine, as children.
  auto* const notices =
      std::make_unique<LocalNotices>(container, engineSingleton<NoticeModel>(engine), &engine)
          .release();
  provideEngineSingleton(engine, *notices);
  // Stored as a plain QObject*, the type componentComplete() asks the property for before casting
  // down.
  engine.setProperty(kOutlivingWorkProperty,
                     QVariant::fromValue(static_cast<QObject*>(
                         std::make_unique<OutlivingWork>(&engine).release())));
}

}  // namespace lumvane

#include "moc_screen_model.cpp"
