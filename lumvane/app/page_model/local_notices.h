#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/state/provider_container.h"
#include "lumvane/app/shell/engine_singleton.h"

namespace lumvane {

class NoticeModel;

// The marks that keep a run of text in one direction inside a line of the other; "Copy" leaves
// them out.
inline constexpr char16_t kLeftToRightIsolate = 0x2066;
inline constexpr char16_t kPopDirectionalIsolate = 0x2069;

// The pages' own notices in the page frame, beside the notice bus: persistent bars, each closed
// by its "Copy" action (which copies the whole line) or a swipe; and short toasts. One shows at a
// time and a newer one replaces it, so the newest outcome is always the one on screen. Each
// belongs to the page that raised it and goes when that page closes. A bus notice clears every
// local one, shown or waiting, and none shows while a bus notice is on screen. The settings
// module declares it to QML, as the singleton "LocalNotices" each engine is given.
class LocalNotices : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY noticeChanged)
  Q_PROPERTY(QString message READ message NOTIFY noticeChanged)
  Q_PROPERTY(bool error READ error NOTIFY noticeChanged)
  Q_PROPERTY(bool toast READ toast NOTIFY noticeChanged)

 public:
  static LocalNotices* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<LocalNotices>(*engine);
  }

  static constexpr std::chrono::milliseconds kToastDuration{2000};

  // Without `bus`, nothing clears or holds back the local notices.
  LocalNotices(common::ProviderContainer& container, const NoticeModel* bus,
               QObject* parent = nullptr);

  [[nodiscard]] bool shown() const { return current_.has_value(); }
  [[nodiscard]] QString message() const { return current_ ? current_->message : QString(); }
  [[nodiscard]] bool error() const { return current_ && current_->error; }
  [[nodiscard]] bool toast() const { return current_ && current_->toast; }
  // Whether a notice waits for the bus notice on screen to leave.
  [[nodiscard]] bool waiting() const { return waiting_.has_value(); }

  // A persistent bar of `page` in place of the notice shown or waiting.
  void showBar(const QString& message, bool error, const QObject* page = nullptr);
  // A bar that follows a bus report published just before: it waits for that report's notice,
  // which would otherwise clear it, and shows once that notice has left.
  void showBarAfterBusNotice(const QString& message, bool error, const QObject* page = nullptr);
  // Shows `message` for two seconds in place of every other local notice.
  void showToast(const QString& message, const QObject* page = nullptr);
  // `page` has closed: its notices go with it.
  void forget(const QObject* page);

  // The bar's "Copy": its whole text, without direction marks, to the clipboard; then it closes.
  Q_INVOKABLE void copy();
  // Swiped away (or a toast's end).
  Q_INVOKABLE void dismiss();

 signals:
  void noticeChanged();

 private:
  struct Notice {
    QString message;
    bool error = false;
    bool toast = false;
    const QObject* page = nullptr;
  };

  void busReported();
  void replace(Notice notice);
  void showWaiting();
  void clearCurrent();
  [[nodiscard]] bool busShown() const;

  QPointer<const NoticeModel> bus_;
  std::optional<Notice> current_;
  std::optional<Notice> waiting_;
  std::optional<Notice> afterBus_;
  common::Timer toastTimer_;
  common::Subscription busReports_;
};

}  // namespace lumvane
