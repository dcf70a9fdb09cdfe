#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/state/provider_container.h"
#include "lumvane/app/shell/engine_singleton.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {

// The operator notices of the application root: at most one on screen and none waiting behind
// it. A new report makes the one on screen leave with its exit animation and is shown as soon as
// it has left; each shown notice dismisses itself after four seconds. Reports reach it only while
// it exists (it listens to the notice bus through the container).
class NoticeModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Notices)
  QML_SINGLETON
  Q_PROPERTY(QString message READ message NOTIFY noticeChanged)
  Q_PROPERTY(bool error READ error NOTIFY noticeChanged)
  // True while the notice is on screen; false while it leaves and once it has gone.
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(int exitMilliseconds READ exitMilliseconds CONSTANT)

 public:
  static NoticeModel* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<NoticeModel>(*engine);
  }

  static constexpr std::chrono::milliseconds kShowDuration{4000};
  static constexpr std::chrono::milliseconds kExitDuration{250};

  explicit NoticeModel(common::ProviderContainer& container, QObject* parent = nullptr);

  [[nodiscard]] QString message() const { return message_; }
  [[nodiscard]] bool error() const { return error_; }
  [[nodiscard]] bool shown() const { return shown_; }
  [[nodiscard]] int exitMilliseconds() const { return static_cast<int>(kExitDuration.count()); }

  void show(const UserErrorReport& report);
  // Reports made before this model existed: shown one after the other, each for its time, until
  // a new report replaces them all.
  void showHeld(std::vector<UserErrorReport> reports);

 signals:
  void noticeChanged();
  void shownChanged();

 private:
  void leave();
  void showPending();

  QString message_;
  bool error_ = false;
  bool shown_ = false;
  bool leaving_ = false;
  std::optional<UserErrorReport> pending_;
  std::deque<UserErrorReport> held_;
  common::Timer timer_;
  common::Subscription subscription_;
};

}  // namespace lumvane
