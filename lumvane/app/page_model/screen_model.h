#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/l10n/app_localizations.h"

class QQmlEngine;

namespace lumvane {

// The C++ side of one page, made by its QML file. It takes the application's state
// container when the page completes (tests attach one directly) and dies with the page: its
// scope cancels every unfinished operation, so no completion touches a closed screen. Models
// derive from it as lumvane::ScreenModel, in full: Qt 6.4's QML type tools find a base class only
// by the name as written.
class ScreenModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // The resolved language ("ar", "en", "es") of the texts this model publishes.
  Q_PROPERTY(QString textLanguage READ textLanguage WRITE setTextLanguage)

 public:
  using QObject::QObject;
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;
  // Its page has closed: so have the page's notices.
  ~ScreenModel() override;

  // `notices`: the page frame's local notices; without them a page's notices are dropped.
  void attach(common::ProviderContainer& container, LocalNotices* notices = nullptr);

  void classBegin() override {}
  void componentComplete() override;

  [[nodiscard]] QString textLanguage() const { return textLanguage_; }
  void setTextLanguage(const QString& code) { textLanguage_ = code; }

 protected:
  virtual void attached() = 0;
  [[nodiscard]] common::ProviderContainer& container() const { return *container_; }
  [[nodiscard]] const AppLocalizations& texts() const;
  // A path or an address for a line of texts(): kept left to right inside a right-to-left line,
  // where a leading "/" would otherwise move to its far end.
  [[nodiscard]] QString leftToRight(const QString& text) const;
  [[nodiscard]] common::TaskScope& scope() { return scope_; }
  // For work not awaited that must not stop when the page closes (it ends with the engine);
  // the page's own scope where the page has no engine.
  [[nodiscard]] common::TaskScope& outlivingScope() {
    return outlivingScope_ != nullptr ? *outlivingScope_ : scope_;
  }
  // Local notices of this page, which close with it.
  void showBar(const QString& message, bool error);
  // A bar behind the bus notice of a report published just before (see LocalNotices).
  void showBarAfterBusNotice(const QString& message, bool error);
  void showToast(const QString& message);
  [[nodiscard]] LocalNotices* notices() const { return notices_; }

 private:
  common::ProviderContainer* container_ = nullptr;
  QPointer<LocalNotices> notices_;
  common::TaskScope* outlivingScope_ = nullptr;
  QString textLanguage_ = QStringLiteral("en");
  common::TaskScope scope_;
};

// Gives the pages of `engine` the local notices ("LocalNotices") over `container`, which give way
// to the bus notices of "Notices" when the engine has them, and the work that outlives a page. The
// pages take the engine's state container (setEngineContainer).
void attachPages(QQmlEngine& engine, common::ProviderContainer& container);

}  // namespace lumvane
